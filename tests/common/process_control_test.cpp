// SPDX-License-Identifier: Apache-2.0
// The pieces of common/ that stand between a program and the signals and
// processes around it: the spawner refuses a child it cannot wire up rather
// than start one with its streams unconnected, a wait after a stop request
// keeps its time limit however many more stop signals come, and under the
// waits a signal ends a poll early only when its caller calls it a stop.
#include "child_process.h"
#include "poll_wait.h"
#include "stop_request.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <utility>

namespace {

// Far beyond any wait below; only a wait that never ends reaches it.
constexpr auto kEndedBound = std::chrono::seconds(20);

template <typename Result> struct SignalledWait {
    bool endedAlone; // false: it was still waiting at kEndedBound
    Result result;
};

// Runs `wait` in a thread of its own and sends that thread `signalNumber`
// every 20 ms while it lasts. A wait still going at kEndedBound is released
// by a byte on `releaseFd` (the write end of the pipe it waits on), so a
// wait that never ends fails the test rather than hangs it.
template <typename Wait> auto waitUnderSignals(int signalNumber, int releaseFd, Wait wait) {
    std::atomic<bool> waiting{true};
    std::promise<pthread_t> waiterThread;
    auto waiter = std::async(std::launch::async, [&] {
        waiterThread.set_value(pthread_self());
        auto result = wait();
        waiting = false;
        return result;
    });
    const pthread_t target = waiterThread.get_future().get();
    const auto deadline = std::chrono::steady_clock::now() + kEndedBound;
    while (waiting && std::chrono::steady_clock::now() < deadline) {
        pthread_kill(target, signalNumber);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool endedAlone = !waiting;
    if (!endedAlone) {
        (void)!write(releaseFd, "x", 1);
    }
    return SignalledWait<decltype(waiter.get())>{endedAlone, waiter.get()};
}

volatile std::sig_atomic_t signalArrived = 0;

extern "C" void noteSignal(int) {
    signalArrived = 1;
}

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
    const auto waited = waitUnderSignals(
        SIGUSR1, writeEnd.get(), [&] { return waitIgnoringStop(readEnd.get(), POLLIN, 300); });
    ASSERT_TRUE(waited.endedAlone) << "the wait never ended";
    EXPECT_EQ(waited.result, WaitOutcome::TimedOut);
    EXPECT_NE(stopRequested, 0);
    EXPECT_EQ(waitUnlessStopped(readEnd.get(), POLLIN, -1), WaitOutcome::Stopped);
}

// SIGUSR2's handler only marks that it ran, as a stop handler would. A
// signal the caller's check calls a stop ends even a wait without a time
// limit; one it does not is ridden out, and the wait still ends at its time.
TEST(PollWait, TheCallersCheckDecidesWhetherASignalEndsTheWait) {
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
    struct Case {
        const char* what;
        PollStopCheck stopNow;
        int timeoutMs;
        std::pair<int, int> expected; // {what pollWait returns, errno when -1}
    };
    for (const Case& c :
         {Case{"a stop ends it at once", [] { return signalArrived != 0; }, -1, {-1, EINTR}},
          Case{"another signal does not", [] { return false; }, 300, {0, 0}}}) {
        signalArrived = 0;
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const UniqueFd readEnd(ends[0]);
        const UniqueFd writeEnd(ends[1]);
        const auto waited = waitUnderSignals(SIGUSR2, writeEnd.get(), [&] {
            pollfd watched = {readEnd.get(), POLLIN, 0};
            const int ready = pollWait(&watched, 1, c.timeoutMs, c.stopNow);
            return std::pair(ready, ready < 0 ? errno : 0);
        });
        EXPECT_TRUE(waited.endedAlone) << c.what << ": the wait never ended";
        EXPECT_EQ(waited.result, c.expected) << c.what;
    }
}
