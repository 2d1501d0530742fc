// SPDX-License-Identifier: Apache-2.0
// The tools as a new user meets them: each answers --help on standard output
// with its usage and what is particular to it, and exits 0; a usage error
// goes to standard error with a non-zero status and says what is wrong.
#include "files.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Holds copies of both streams, because the files they came from are gone once runTool returns.
struct ToolRun {
    phtest::ProcessResult result;
    std::string out;
    std::string err;
};

// private-cupsd is a script of the build machine; the others are built here
// and run through the emulator of a cross build.
ToolRun runTool(const std::vector<std::string>& argv) {
    // The folder is removed on return, so both files are read into strings before that.
    phtest::TempDir dir;
    // argv must not be empty, since its first entry is read here. The comparison is by content, so
    // any argv that starts with that path counts as the script.
    const bool builtHere = argv.front() != PH_PRIVATE_CUPSD_PATH;
    ToolRun run;
    // runProgram adds the endings itself: the prefix "run" becomes run.out and run.err, the two
    // names read next.
    run.result = phtest::runProgram({.argv = argv, .builtHere = builtHere}, dir.file("run"));
    run.out = phtest::readFile(dir.file("run.out"));
    run.err = phtest::readFile(dir.file("run.err"));
    return run;
}

struct HelpCase {
    std::string name;
    std::vector<std::string> argv;
    std::string usage;                   // how the usage line starts
    std::vector<std::string> particular; // what only this tool's help says
};

// Test names carry the case's name; its bytes would say nothing.
void PrintTo(const HelpCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture holds no state; it only ties the parameter type to the test.
class ToolHelp : public testing::TestWithParam<HelpCase> {};

TEST_P(ToolHelp, PrintsUsageAndWhatItNeedsAndExitsZero) {
    const HelpCase& c = GetParam();
    const ToolRun run = runTool(c.argv);
    // A wrong status ends the case here, with both streams in the message, since the text checks
    // below would only repeat the failure.
    ASSERT_EQ(run.result.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The text may stand anywhere in the output, and whatever follows it on the usage line is left
    // open. A reworded argument list therefore does not fail the case.
    EXPECT_NE(run.out.find(c.usage), std::string::npos) << run.out;
    // This word is asked of each case, so a new tool's help has to contain it as well.
    EXPECT_NE(run.out.find("Needs"), std::string::npos) << run.out;
    for (const std::string& text : c.particular) {
        EXPECT_NE(run.out.find(text), std::string::npos) << "no \"" << text << "\" in\n" << run.out;
    }
}

// This is the same value that runTool compares with, so the cases that start with it run with
// builtHere false.
const std::string kPrivateCupsd = PH_PRIVATE_CUPSD_PATH;

// The lambda at the end turns each case's name into a test name, so names must be unique and made
// of letters, digits or underscores. Some cases put the help option after others, as in "--port 0
// -h", to show that it is still honoured there.
INSTANTIATE_TEST_SUITE_P(
    EveryTool, ToolHelp,
    testing::Values(HelpCase{"Devicesim",
                             {PH_DEVICESIM_PATH, "--help"},
                             "usage: devicesim",
                             {"--reply-file", "--dribble-ms", "SIGTERM", "Exit status"}},
                    HelpCase{"DevicesimAfterAnOption",
                             {PH_DEVICESIM_PATH, "--port", "0", "-h"},
                             "usage: devicesim",
                             {"--busy"}},
                    HelpCase{"Pagefeed",
                             {PH_PAGEFEED_PATH, "--help"},
                             "usage: pagefeed",
                             {"--worker", "--stripe-lines", "jbigenc", "libjbig"}},
                    HelpCase{"Pagegen",
                             {PH_PAGEGEN_PATH, "--help"},
                             "usage: pagegen",
                             {"noise", "halftone", "SEED", "default 1"}},
                    HelpCase{"Replyclient",
                             {PH_REPLYCLIENT_PATH, "--help"},
                             "usage: replyclient",
                             {"--save-dir", "commandfilter"}},
                    HelpCase{"ProcwrapDemo",
                             {PH_PROCWRAP_DEMO_PATH, "--help"},
                             "usage: procwrap-demo",
                             {"CUPS_SERVER", "queue", "scheduler", "simulated printer"}},
                    HelpCase{"PrivateCupsd",
                             {kPrivateCupsd, "--help"},
                             "usage: private-cupsd start",
                             {"root", "stop"}},
                    HelpCase{"PrivateCupsdStart",
                             {kPrivateCupsd, "start", "--help"},
                             "usage: private-cupsd start",
                             {"--device-uri", "--driver-root", "R/env"}},
                    HelpCase{"PrivateCupsdStop",
                             {kPrivateCupsd, "stop", "--dir", "R", "--help"},
                             "usage: private-cupsd stop",
                             {"process id", "Needs"}}),
    [](const testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

struct UsageErrorCase {
    std::string name;
    std::vector<std::string> argv;
    std::string said; // on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// it prints.
void PrintTo(const UsageErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// A second fixture is needed because a fixture is bound to one parameter type.
class ToolUsageError : public testing::TestWithParam<UsageErrorCase> {};

TEST_P(ToolUsageError, GoesToStandardErrorWithFailingStatus) {
    const UsageErrorCase& c = GetParam();
    const ToolRun run = runTool(c.argv);
    // Greater than 0 rather than just not 0: a tool that was killed or never started has exit
    // status -1, which must not pass for an orderly refusal.
    EXPECT_GT(run.result.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
}

// The expected text is either the complaint about one option or the start of the usage line,
// depending on the case. It is matched anywhere in standard error, so a tool may print more around
// it.
INSTANTIATE_TEST_SUITE_P(
    EveryTool, ToolUsageError,
    testing::Values(
        UsageErrorCase{
            "DevicesimUnknownOption", {PH_DEVICESIM_PATH, "--bogus"}, "unknown option --bogus"},
        UsageErrorCase{
            "DevicesimMissingValue", {PH_DEVICESIM_PATH, "--port"}, "--port needs a value"},
        UsageErrorCase{"PagefeedWithoutWorker", {PH_PAGEFEED_PATH}, "usage: pagefeed"},
        UsageErrorCase{"PagegenWithoutSize", {PH_PAGEGEN_PATH, "noise", "8"}, "usage: pagegen"},
        UsageErrorCase{
            "ReplyclientUnknownOption", {PH_REPLYCLIENT_PATH, "--bogus"}, "usage: replyclient"},
        UsageErrorCase{"ProcwrapDemoMissingArguments",
                       {PH_PROCWRAP_DEMO_PATH, "procwrap"},
                       "usage: procwrap-demo"},
        UsageErrorCase{
            "PrivateCupsdMissingValue", {kPrivateCupsd, "start", "--dir"}, "usage: private-cupsd"}),
    [](const testing::TestParamInfo<UsageErrorCase>& info) { return info.param.name; });

// The answers would be lost after the filter has waited for them, so the
// client refuses at once and says why.
TEST(ReplyClient, SaveDirThatDoesNotExistIsRefusedWithTheReason) {
    phtest::TempDir dir;
    // The name lies in a folder made just now, so nothing can exist there.
    const std::string missing = dir.file("missing");
    const ToolRun run = runTool({PH_REPLYCLIENT_PATH, "--save-dir", missing, "--timeout", "1"});
    // The exact status is checked here, where the table of usage errors accepts any positive one.
    EXPECT_EQ(run.result.exitStatus, 2);
    EXPECT_EQ(run.out, "") << "it listened anyway";
    // The reason is the system's own text for ENOENT, and the path before it shows which argument
    // was meant.
    EXPECT_NE(run.err.find(missing + ": No such file or directory"), std::string::npos) << run.err;
}

} // namespace
