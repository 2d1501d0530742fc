// SPDX-License-Identifier: Apache-2.0
// commandfilter under injected faults: a command file with one SendXmlData
// directive, answered by the fixture printer-information library to a
// waiting replyclient, is run with the Nth allocation failing, and with the
// Nth read of the command file or send/recv on the reply connection cut
// short or interrupted.
#include "fault_support.h"
#include "files.h"
#include "process.h"
#include "temp_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef PH_COMMANDFILTER
#error "PH_COMMANDFILTER must name the commandfilter binary"
#endif

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string kPayload = "<request><item>value</item></request>\n";

struct Outcome {
    phtest::ProcessResult filter;
    Lines client;       // replyclient's status lines
    std::string answer; // the answer it received, if any
};

class CommandfilterFaults : public ::testing::Test {
protected:
    void SetUp() override {
        phtest::writeFile(ppd_, "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" PH_FIXTURE_ROOTS
                                "/probr-scripted\"\n");
        reference_ = run("reference", {});
        ASSERT_EQ(reference_.filter.exitStatus, 0);
        ASSERT_EQ(reference_.client,
                  Lines{"connection 1: answer " + std::to_string(kPayload.size() + 5) + " bytes"});
        ASSERT_EQ(reference_.answer, "echo:" + kPayload);
    }

    // The command file for a client's port: by default one directive with
    // kPayload.
    using CommandsFor = std::function<std::string(int port)>;

    static std::string oneDirective(int port) {
        return "#CUPS-COMMAND\nSendXmlData.1." + std::to_string(kPayload.size()) + ".init." +
               std::to_string(port) + "\n" + kPayload;
    }

    Outcome run(const std::string& name, const std::vector<std::string>& faultEnv,
                const CommandsFor& commandsFor = oneDirective) {
        // The client gives up soon after the filter has ended without calling.
        cftest::ReplyClient client(dir_, name, {"--timeout", "1"});
        const std::string commands = dir_.file(name + ".commands");
        phtest::writeFile(commands, commandsFor(client.port()));
        // The fixture library's own settings are removed (bare names).
        std::vector<std::string> env = {"PPD=" + ppd_, "DEVICE_URI=usb://Maker/Model?serial=1",
                                        "PH_FAKE_PROBR_MODE", "PH_FAKE_PROBR_ON_SEND"};
        env.insert(env.end(), faultEnv.begin(), faultEnv.end());
        Outcome outcome;
        outcome.filter =
            phtest::runProgram({.argv = {"phqueue", "17", "alice", "title", "1", "", commands},
                                .environment = ph::environmentWith(env),
                                .builtHere = true,
                                .program = PH_COMMANDFILTER},
                               dir_.file(name), 30s);
        client.finish(30s);
        outcome.client = client.statusLines();
        if (outcome.client.size() == 1 && outcome.client[0].find("answer") != std::string::npos) {
            outcome.answer = client.answer(1);
        }
        return outcome;
    }

    phtest::TempDir dir_;
    std::string ppd_ = dir_.file("queue.ppd");
    Outcome reference_;
};

// The filter always ends with 0 or 255 and never through a signal. A
// directive it reached is answered with the whole answer or with "-1"; the
// client hears nothing only when the filter stopped (255) before reaching
// the directive. Allocations inside glibc are spared: its resolver, which
// looks up the loopback name for the connection, dies of a segmentation
// fault when some of its own allocations fail, which no caller can guard
// against.
TEST_F(CommandfilterFaults, EveryAllocationFailureEndsWithAnAnswerOrMinusOne) {
    std::map<std::string, int> seen;
    const int points = faults::sweep("allocation", 2000, [&](int n) {
        const std::string name = "alloc-" + std::to_string(n);
        const std::string report = dir_.file(name + ".report");
        const Outcome outcome =
            run(name, faults::faultEnv(report, {"PH_FAULT_ALLOC=" + std::to_string(n),
                                                "PH_FAULT_ALLOC_SPARE=libc.so"}));
        const std::string injected = phtest::readFile(report);
        const std::string stderrText = phtest::readFile(dir_.file(name + ".err"));
        EXPECT_FALSE(outcome.filter.timedOut) << injected;
        EXPECT_TRUE(outcome.filter.exitStatus == 0 || outcome.filter.exitStatus == 255)
            << "exit " << outcome.filter.exitStatus << " (-1: a signal) after " << injected
            << stderrText;
        std::string kind;
        if (outcome.client == reference_.client) {
            EXPECT_EQ(outcome.answer, reference_.answer);
            kind = "answer";
        } else if (outcome.client == Lines{"connection 1: failure"}) {
            kind = "-1";
        } else {
            EXPECT_EQ(outcome.client.size(), 1u);
            EXPECT_TRUE(outcome.client.empty() ||
                        outcome.client[0].find("timed out") != std::string::npos)
                << outcome.client[0] << " after " << injected;
            EXPECT_EQ(outcome.filter.exitStatus, 255) << "no connection after " << injected;
            kind = "no connection";
        }
        ++seen[kind + ", exit " + std::to_string(outcome.filter.exitStatus)];
        return faults::faultInjected(report);
    });
    std::printf("commandfilter: %d allocation points swept\n", points);
    for (const auto& [kind, count] : seen) {
        std::printf("  %3d x %s\n", count, kind.c_str());
    }
    RecordProperty("allocation_points", points);
    EXPECT_GT(points, 0);
}

// Short counts and interruptions on the command file and the reply
// connection change nothing the client sees, with one exception the
// client's side of the exchange imposes: the length text travels without a
// terminator and the client takes it from a single read, so a length text
// cut short by the first send reaches it cut short, whatever the filter
// sends after it. The filter still ends normally then.
TEST_F(CommandfilterFaults, ShortAndInterruptedCallsChangeNothing) {
    const struct {
        const char* calls;
        const char* mode;
    } cases[] = {{"read", "short"}, {"read", "eintr"}, {"send", "short"},
                 {"send", "eintr"}, {"recv", "short"}, {"recv", "eintr"}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.mode) + "-" + c.calls;
        faults::sweep(what, 200, [&](int n) {
            const std::string name = what + "-" + std::to_string(n);
            const std::string report = dir_.file(name + ".report");
            const Outcome outcome =
                run(name, faults::faultEnv(report, {std::string("PH_FAULT_IO=") + c.mode + ":" +
                                                        std::to_string(n),
                                                    std::string("PH_FAULT_IO_CALLS=") + c.calls}));
            EXPECT_EQ(outcome.filter.exitStatus, 0);
            if (std::string(c.calls) == "send" && std::string(c.mode) == "short" && n == 1) {
                return faults::faultInjected(report);
            }
            EXPECT_EQ(outcome.client, reference_.client);
            EXPECT_EQ(outcome.answer, reference_.answer);
            return faults::faultInjected(report);
        });
    }
}

// A length field is a number from whoever submitted the job. Whatever it
// claims (here 1.5e9 bytes, in a file far shorter), the filter reserves no
// more than the largest payload a device exchange carries, answers -1 and
// goes on.
TEST_F(CommandfilterFaults, NoLengthReservesMoreThanTheLargestPayload) {
    const std::string sizes = dir_.file("huge.sizes");
    const Outcome outcome =
        run("huge", faults::faultEnv(dir_.file("huge.report"), {"PH_FAULT_SIZES=" + sizes}),
            [](int port) {
                return "SendXmlData.1.1500000000.init." + std::to_string(port) + "\n" + kPayload;
            });
    EXPECT_EQ(outcome.filter.exitStatus, 0);
    EXPECT_EQ(outcome.client, Lines{"connection 1: failure"});
    const std::string text = phtest::readFile(sizes);
    ASSERT_EQ(text.rfind("largest ", 0), 0u) << text;
    EXPECT_LE(std::strtoull(text.c_str() + 8, nullptr, 10), size_t{16} * 1024 * 1024);
}

} // namespace
