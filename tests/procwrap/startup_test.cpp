// SPDX-License-Identifier: Apache-2.0
// The worker's command line: which descriptors it takes, and how it refuses
// a command line it cannot use.
#include "full_io.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace pw_test;

namespace {

constexpr char kArgumentError[] = "DEBUG:  Process Argument Error:\n";
constexpr char kSelectError[] = "DEBUG: procwrapCmdCheck: select error\n";
constexpr char kCommandPipeEnded[] =
    "DEBUG: CheckCommand Error: \nDEBUG:  procwrapCmdCheck: cmd error\n";

struct PipePair {
    phtest::DescriptorPair cmd = phtest::makePipe(); // first: the worker's end
    phtest::DescriptorPair res = phtest::makePipe(); // second: the worker's end
    // After the child has its copies, the parent keeps only its own ends.
    void closeChildEnds() {
        cmd.first.reset();
        res.second.reset();
    }
    Bytes releaseRoundTrip() {
        const Bytes header = procwrap_client::encodeHeader(6, 0);
        EXPECT_EQ(write(cmd.second.get(), header.data(), header.size()), 4);
        Bytes reply(6);
        reply.resize(readFull(res.first.get(), reply.data(), reply.size()).done);
        cmd.second.reset();
        return reply;
    }
};

const Bytes kReleaseReply = {0x06, 0, 0, 0, 0, 0};

} // namespace

TEST(Startup, RefusesCommandLinesWithoutBothDescriptors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--res_fd=4"},
        {"--cmd_fd=3"},
        {"--cmd_fd=-1", "--res_fd=4"},
        {"--cmd_fd=3", "--res_fd=-1"},
        {"--cmd_fd=3", "--res_fd=4", "--cmd_fd=-1"},
        {"cmd_fd=3", "res_fd=4"},
    };
    for (const auto& args : cases) {
        std::string err;
        const int status = finish(spawnProcwrap(args, {}), &err);
        EXPECT_TRUE(isExitStatus(status, 1)) << "args: " << ::testing::PrintToString(args);
        EXPECT_EQ(err, kArgumentError) << "args: " << ::testing::PrintToString(args);
    }
}

// Command lines the worker accepts: it must serve a request on the pipes
// placed at the descriptor numbers the line names, then end normally when
// the command pipe closes.
TEST(Startup, ServesThePipesTheCommandLineNames) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int cmdAt;
        int resAt;
        int decoyAt; // a pipe the worker must not read; -1 for none
    };
    const std::vector<Case> cases = {
        {"the later occurrence wins, other arguments are ignored",
         {"--cmd_fd=3", "--cmd_fd=5", "--res_fd=4", "extra"},
         5,
         4,
         3},
        {"an empty value means descriptor 0", {"--cmd_fd=", "--res_fd=4"}, 0, 4, -1},
        {"values follow strtol's rules", {"--cmd_fd= +7xyz", "--res_fd=0008"}, 7, 8, -1},
        {"a command descriptor above select's range",
         {"--cmd_fd=1500", "--res_fd=1501"},
         1500,
         1501,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipePair pipes;
        phtest::DescriptorPair decoy;
        std::vector<std::pair<int, int>> childFds = {{c.cmdAt, pipes.cmd.first.get()},
                                                     {c.resAt, pipes.res.second.get()}};
        if (c.decoyAt >= 0) {
            decoy = phtest::makePipe();
            childFds.push_back({c.decoyAt, decoy.first.get()});
        }
        Spawned child = spawnProcwrap(c.args, childFds);
        pipes.closeChildEnds();
        EXPECT_EQ(pipes.releaseRoundTrip(), kReleaseReply);
        decoy = {};
        std::string err;
        EXPECT_TRUE(isExitStatus(finish(std::move(child), &err), 0));
        EXPECT_EQ(err, kCommandPipeEnded);
    }
}

TEST(Startup, CommandDescriptorThatCannotBeWatchedEndsTheWorker) {
    for (const std::string& cmd : {std::string("--cmd_fd=-2"), std::string("--cmd_fd=77")}) {
        std::string err;
        const int status = finish(spawnProcwrap({cmd, "--res_fd=2"}, {}), &err);
        EXPECT_TRUE(isExitStatus(status, 0)) << cmd;
        EXPECT_EQ(err, kSelectError) << cmd;
    }
}
