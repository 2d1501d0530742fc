// SPDX-License-Identifier: Apache-2.0
// The two pieces of common/ that stand between a program and the signals
// and processes around it: the spawner refuses a child it cannot wire up
// rather than start one with its streams unconnected, and a wait after a
// stop request keeps its time limit however many more stop signals come.
#include "child_process.h"
#include "stop_request.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Far beyond any wait below; only a wait that never ends reaches it.
constexpr auto kEndedBound = std::chrono::seconds(20);

} // namespace

TEST(SpawnChild, DescriptorsThatCannotBePlacedStartNoChild) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    struct Case {
        const char* what;
        std::pair<int, int> placement; // {number in the child, caller's descriptor}
    };
    for (const Case& c : {Case{"negative number", {-1, readEnd.get()}},
                          Case{"number past every limit", {1 << 30, readEnd.get()}},
                          Case{"caller's descriptor closed", {5, 1 << 20}}}) {
        ph::Child child;
        std::string error;
        const bool started = ph::spawnChild(
            {.argv = {"/bin/true"}, .streams = {.extra = {c.placement}}}, child, error);
        EXPECT_FALSE(started) << c.what;
        EXPECT_FALSE(child.process.running()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// SIGUSR1 stands for the stop signal, sent again and again to the thread
// that waits after the stop: each interrupts its poll, and each restart
// must count the time already spent.
TEST(StopRequest, WaitAfterAStopEndsInTimeWhileStopSignalsKeepComing) {
    ASSERT_TRUE(installStopRequest(SIGUSR1));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    std::atomic<bool> waiting{true};
    std::promise<pthread_t> waiterThread;
    auto waiter = std::async(std::launch::async, [&] {
        waiterThread.set_value(pthread_self());
        const WaitOutcome outcome = waitIgnoringStop(readEnd.get(), POLLIN, 300);
        waiting = false;
        return outcome;
    });
    const pthread_t target = waiterThread.get_future().get();
    const auto deadline = std::chrono::steady_clock::now() + kEndedBound;
    while (waiting && std::chrono::steady_clock::now() < deadline) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(waiting) << "the wait never ended";
    EXPECT_EQ(waiter.get(), WaitOutcome::TimedOut);
    EXPECT_NE(stopRequested, 0);
    EXPECT_EQ(waitUnlessStopped(readEnd.get(), POLLIN, -1), WaitOutcome::Stopped);
}
