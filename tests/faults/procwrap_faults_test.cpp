// SPDX-License-Identifier: Apache-2.0
// procwrap under injected faults: one full conversation (new request, two
// items, finish, exchange with an echoing device, two items read back,
// release) is replayed with the Nth allocation failing, and with the Nth read
// of the command pipe or write of the result pipe cut short or interrupted.
#include "fault_support.h"
#include "procwrap_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef PH_PROCWRAP
#error "PH_PROCWRAP must name the procwrap binary"
#endif
#ifndef PH_ECHO_ROOT
#error "PH_ECHO_ROOT must name the echoing fixture driver root"
#endif

namespace {

using faults::TempDir;
using procwrap_client::Bytes;
using procwrap_client::Payload;
using procwrap_client::Reply;
using procwrap_client::Worker;
namespace pc = procwrap_client;

struct Request {
    int16_t commandId;
    Bytes payload;
};

std::vector<Request> conversation() {
    const std::string root = PH_ECHO_ROOT;
    std::vector<Request> requests;
    requests.push_back({pc::WriterNew, Bytes(root.begin(), root.end())});
    requests.push_back(
        {pc::WriterSet,
         Payload().int32(pc::Long).int32(0).bytes(pc::le64(42)).text("count").absentText().data()});
    requests.push_back(
        {pc::WriterSet,
         Payload().int32(pc::String).int32(0).text("hello").text("name").text("text").data()});
    requests.push_back({pc::WriterFinish, {}});
    requests.push_back({pc::Exchange, Payload()
                                          .int32(11)
                                          .int32(22)
                                          .byte(0)
                                          .int32(0)
                                          .text("text1")
                                          .text("queue-a")
                                          .text("text2")
                                          .data()});
    requests.push_back(
        {pc::ReaderGet, Payload().int32(pc::Long).int32(0).text("count").absentText().data()});
    requests.push_back(
        {pc::ReaderGet, Payload().int32(pc::String).int32(0).text("name").text("text").data()});
    requests.push_back({pc::Release, {}});
    return requests;
}

struct Outcome {
    int status = -1;
    std::vector<Reply> replies;
    std::string stderrText;
};

// The whole conversation is written before any reply is read: a reply that
// the worker may drop (its frame could not be allocated) must not leave the
// client waiting.
Outcome converse(const TempDir& dir, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = {"CUPS_SERVER=127.0.0.1:1", "HOME=" + dir.path()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    Worker worker(PH_PROCWRAP, env);
    for (const Request& request : conversation()) {
        worker.sendRequest(request.commandId, request.payload);
    }
    worker.closeCommandPipe();
    Outcome outcome;
    while (std::optional<Reply> reply = worker.readReply(20000)) {
        outcome.replies.push_back(*reply);
    }
    outcome.status = worker.waitForExit(20000);
    outcome.stderrText = worker.takeStderr();
    return outcome;
}

class ProcwrapFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        reference_ = converse(dir_, {});
        ASSERT_TRUE(faults::exitedWith(reference_.status, 0));
        ASSERT_EQ(reference_.replies.size(), conversation().size());
        for (const Reply& reply : reference_.replies) {
            ASSERT_EQ(reply.result, 0) << "command " << reply.commandId;
        }
        ASSERT_EQ(reference_.replies[5].number(), 42);
        ASSERT_EQ(reference_.replies[6].text(), "hello");
    }

    // Under an allocation failure every reply that arrives is a whole frame
    // with a result of 0 or below. Up to the first failed answer, each reply
    // answers its own request in order, and a success carries exactly the
    // fault-free value; at most one reply is missing (its frame could not be
    // built) unless the worker could not start or ended early. After a failed
    // answer the stream may be out of step by design: a payload whose buffer
    // could not be made stays in the pipe and is read as the next headers.
    void checkAllocationOutcome(const Outcome& outcome) {
        ASSERT_FALSE(outcome.status == -1 || WIFSIGNALED(outcome.status))
            << faults::describeStatus(outcome.status) << "\n"
            << outcome.stderrText;
        if (faults::exitedWith(outcome.status, 1)) {
            EXPECT_EQ(outcome.stderrText, "DEBUG: procwrapNew [Malloc Error]\n");
            EXPECT_TRUE(outcome.replies.empty());
            return;
        }
        ASSERT_TRUE(faults::exitedWith(outcome.status, 0)) << outcome.stderrText;
        // An early end: an unknown command id read from a payload left in the
        // pipe ends the worker silently. The header itself needs no memory.
        const bool endedEarly = outcome.stderrText.find("CheckCommand Error") == std::string::npos;
        if (endedEarly) {
            EXPECT_EQ(outcome.stderrText, "");
        }
        bool inStep = true;
        size_t next = 0;
        for (const Reply& reply : outcome.replies) {
            EXPECT_LE(reply.result, 0) << "command " << reply.commandId;
            if (!inStep) {
                continue;
            }
            const size_t before = next;
            while (next < reference_.replies.size() &&
                   !(reference_.replies[next].commandId == reply.commandId &&
                     (reply.result != 0 || reply == reference_.replies[next]))) {
                ++next;
            }
            ASSERT_LT(next, reference_.replies.size())
                << "reply to command " << reply.commandId << " (result " << reply.result
                << ", payload \"" << reply.text() << "\") answers no request after request "
                << before;
            ++next;
            inStep = reply.result == 0;
        }
        if (inStep && !endedEarly) {
            EXPECT_GE(outcome.replies.size() + 1, reference_.replies.size());
        }
    }

    TempDir dir_;
    Outcome reference_;
};

// Allocations made inside libcups and glibc are spared: libcups crashes in
// its connect code when glibc's name-service state cannot be allocated,
// which no caller can guard against.
TEST_F(ProcwrapFaults, EveryAllocationFailureGetsItsDocumentedAnswer) {
    int failures = 0;
    const int points = faults::sweep("allocation", 20000, [&](int n) {
        const std::string report = dir_.file("report-" + std::to_string(n));
        const Outcome outcome =
            converse(dir_, faults::faultEnv(report, {"PH_FAULT_ALLOC=" + std::to_string(n),
                                                     "PH_FAULT_ALLOC_SPARE=libcups.so,libc.so"}));
        checkAllocationOutcome(outcome);
        failures += outcome.replies.size() < reference_.replies.size() ||
                    std::any_of(outcome.replies.begin(), outcome.replies.end(),
                                [](const Reply& r) { return r.result != 0; });
        return faults::faultInjected(report);
    });
    RecordProperty("allocation_points", points);
    std::printf("procwrap: %d allocation points swept, %d of them changed an answer\n", points,
                failures);
    EXPECT_GT(points, 0);
}

// Short counts and interruptions on either pipe change nothing the client sees.
TEST_F(ProcwrapFaults, ShortAndInterruptedPipeCallsChangeNothing) {
    const struct {
        const char* calls;
        const char* mode;
    } cases[] = {{"read", "short"}, {"read", "eintr"}, {"write", "short"}, {"write", "eintr"}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.mode) + " " + c.calls;
        faults::sweep(what, 200, [&](int n) {
            const std::string report = dir_.file(what + "-" + std::to_string(n));
            const Outcome outcome = converse(
                dir_, faults::faultEnv(
                          report, {std::string("PH_FAULT_IO=") + c.mode + ":" + std::to_string(n),
                                   std::string("PH_FAULT_IO_CALLS=") + c.calls}));
            EXPECT_TRUE(faults::exitedWith(outcome.status, 0))
                << faults::describeStatus(outcome.status) << "\n"
                << outcome.stderrText;
            EXPECT_EQ(outcome.replies.size(), reference_.replies.size()) << outcome.stderrText;
            for (size_t i = 0; i < outcome.replies.size() && i < reference_.replies.size(); ++i) {
                EXPECT_TRUE(outcome.replies[i] == reference_.replies[i])
                    << "reply " << i << ": command " << outcome.replies[i].commandId << " result "
                    << outcome.replies[i].result;
            }
            return faults::faultInjected(report);
        });
    }
}

} // namespace
