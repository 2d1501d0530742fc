// SPDX-License-Identifier: Apache-2.0
// The three programs under valgrind's memcheck, each through the ways its
// run can end: whatever path is taken, no block may be left definitely or
// indirectly lost and no memory error may be reported. Blocks still
// reachable from static state at exit (procwrap keeps its libraries loaded
// on purpose) are not leaks.
#include "child_process.h"
#include "files.h"
#include "pbm.h"
#include "process.h"
#include "process_watch.h"
#include "procwrap_client.h"
#include "temp_dir.h"
#include "test_support.h"
#include "worker_link.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#ifndef PH_PROCWRAP
#error "PH_PROCWRAP must name the procwrap binary"
#endif
#ifndef PH_ECHO_ROOT
#error "PH_ECHO_ROOT must name the echoing fixture driver root"
#endif
#ifndef PH_COMMANDFILTER
#error "PH_COMMANDFILTER must name the commandfilter binary"
#endif
#ifndef PH_JBIGENC
#error "PH_JBIGENC must name the jbigenc binary"
#endif
#ifndef PH_SUPPRESSIONS
#error "PH_SUPPRESSIONS must name the valgrind suppression file"
#endif

namespace {

using namespace std::chrono_literals;
namespace pc = procwrap_client;

// Tries each PATH entry in order and returns the first executable match, or nothing, which makes
// the fixture skip its tests. With PATH unset it searches "/usr/bin:/bin".
std::optional<std::string> findValgrind() {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/bin:/bin";
    // The bound is <= so that an empty last entry still gets its pass: for "/a:" (size 3) the
    // second round starts at 3. The final entry sets end to the size, so start becomes size + 1
    // and the loop ends.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string candidate = list.substr(start, end - start) + "/valgrind";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// valgrind's words in front of the program; its findings go to logPath.
std::vector<std::string> memcheckWords(const std::string& valgrind, const std::string& logPath) {
    // Naming both leak kinds as errors makes a lost block count in the ERROR SUMMARY line and turn
    // the exit status into 99. That matches neither 0 nor 255, the statuses the tests expect, so a
    // finding shows in the status as well as in the log. The program and its arguments must follow
    // these words.
    return {valgrind,
            "--leak-check=full",
            "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect",
            "--error-exitcode=99",
            "--suppressions=" PH_SUPPRESSIONS,
            "--log-file=" + logPath};
}

// Reads one byte count from valgrind's leak summary, or gives -1 if there is no such line; -1
// fails the comparison with 0, so a missing summary cannot pass as no leak. " lost" is optional
// because the summary says "definitely lost: 1,024 bytes" but "still reachable: 1,024 bytes".
long summaryBytes(const std::string& log, const std::string& kind) {
    const std::regex line(kind + "(?: lost)?: ([0-9,]+) bytes");
    std::smatch match;
    if (!std::regex_search(log, match, line)) {
        return -1;
    }
    std::string digits = match[1];
    // valgrind groups digits with commas, and std::stol would stop at the first one: "1,024" would
    // be read as 1.
    std::erase(digits, ',');
    return std::stol(digits);
}

// A clean log: no errors, and either nothing was left at all or the leak
// summary shows nothing definitely or indirectly lost.
void expectCleanLog(const std::string& logPath) {
    const std::string log = phtest::readFile(logPath);
    // The summary is written when the program ends, so callers must wait for the exit first. A
    // failed ASSERT leaves just this function; the caller goes on with its next case.
    ASSERT_NE(log.find("ERROR SUMMARY: "), std::string::npos) << "no valgrind log:\n" << log;
    EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
    // valgrind prints this line in place of a leak summary, so the checks below would get -1 and
    // fail a run that freed everything.
    if (log.find("All heap blocks were freed") != std::string::npos) {
        std::printf("memcheck: all heap blocks freed\n");
        return;
    }
    std::printf("memcheck: definitely lost %ld, indirectly lost %ld, still reachable %ld bytes\n",
                summaryBytes(log, "definitely"), summaryBytes(log, "indirectly"),
                summaryBytes(log, "still reachable"));
    EXPECT_EQ(summaryBytes(log, "definitely"), 0) << log;
    EXPECT_EQ(summaryBytes(log, "indirectly"), 0) << log;
}

// Each test gets its own fixture object, and with it a new temporary folder for the logs and the
// start script.
class Memcheck : public ::testing::Test {
protected:
    // Writing to a worker that has already ended then fails with an error instead of killing the
    // test program.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        const std::optional<std::string> found = findValgrind();
        if (!found) {
            // A skip in SetUp keeps the test body from running, so the bodies can rely on
            // valgrind_ being set.
            GTEST_SKIP() << "valgrind is not installed";
        }
        valgrind_ = *found;
    }

    // Each case needs its own name here, or it could be judged by another case's log. Case names
    // contain spaces, which is why the start script quotes its words.
    std::string log(const std::string& name) const { return dir_.file(name + ".vglog"); }

    // A script that starts the program under valgrind with the arguments it
    // is given: procwrap's client starts the path it is handed.
    std::string wrapper(const std::string& program, const std::string& logPath) const {
        // With exec, valgrind takes over the shell's process, so the client waits for the program
        // itself and sees its exit status directly. The single quotes keep words with spaces
        // whole; a word must not contain a single quote.
        std::string script = "#!/bin/sh\nexec";
        for (const std::string& word : memcheckWords(valgrind_, logPath)) {
            script += " '" + word + "'";
        }
        script += " '" + program + "' \"$@\"\n";
        // Every call rewrites the same script, so a wrapper is meant for starting one worker
        // before the next call.
        const std::string path = dir_.file("under-valgrind.sh");
        phtest::writeFile(path, script);
        chmod(path.c_str(), 0755);
        return path;
    }

    phtest::TempDir dir_;
    std::string valgrind_;
};

// --- procwrap --------------------------------------------------------------

void procwrapConversation(pc::Worker& worker) {
    // Two values are written, exchanged and read back, so a run has been through writing and
    // reading before it is ended. EXPECT lets the conversation continue after a mismatch, up to
    // the writer left open at the end.
    EXPECT_EQ(worker.writerNew(PH_ECHO_ROOT).result, 0);
    EXPECT_EQ(worker.writerSet(pc::Long, pc::le64(42), "count").result, 0);
    EXPECT_EQ(worker.writerSet(pc::String, {'h', 'i'}, "name", "text").result, 0);
    EXPECT_EQ(worker.writerFinish().result, 0);
    pc::ExchangeRequest request;
    request.printerName = "queue-a";
    EXPECT_EQ(worker.exchange(request).result, 0);
    EXPECT_EQ(worker.readerGet(pc::Long, "count").number(), 42);
    EXPECT_EQ(worker.readerGet(pc::String, "name", 0, "text").text(), "hi");
    // A writer left open at the end must be released too.
    EXPECT_EQ(worker.writerNew(PH_ECHO_ROOT).result, 0);
}

// The release flag decides whether the open writer is released by request or is still there when
// the run ends. All three endings must give exit status 0.
TEST_F(Memcheck, ProcwrapEndingAtEndOfInputAndAtAnUnknownCommand) {
    const struct {
        const char* name;
        bool unknownCommand;
        bool release;
    } cases[] = {{"end of input after release", false, true},
                 {"end of input with a writer open", false, false},
                 {"unknown command", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logPath = log(std::string("procwrap-") + c.name);
        {
            pc::Worker worker(wrapper(PH_PROCWRAP, logPath),
                              {"CUPS_SERVER=127.0.0.1:1", "HOME=" + dir_.path()});
            procwrapConversation(worker);
            if (c.release) {
                EXPECT_EQ(worker.release().result, 0);
            }
            if (c.unknownCommand) {
                // The command pipe stays open on this path, so the run has to end because of the
                // command, not because its input ended.
                worker.sendRequest(77, {1, 2, 3});
                EXPECT_TRUE(worker.resultPipeEndsQuietly(60000));
            } else {
                worker.closeCommandPipe();
            }
            const int status = worker.waitForExit(60000);
            EXPECT_TRUE(phtest::exitedWith(status, 0)) << phtest::describeStatus(status) << "\n"
                                                       << worker.takeStderr();
        }
        expectCleanLog(logPath);
    }
}

// --- commandfilter ----------------------------------------------------------

TEST_F(Memcheck, CommandfilterNormalEndAndStop) {
    phtest::TempDir cfDir;
    // Three runs with two SendXmlData directives each could make six connections; the list checked
    // at the end allows four, as two pairs of an answer and a failure.
    cftest::ReplyClient client(cfDir, "client", {"--connections", "4"});
    const std::string port = std::to_string(client.port());
    const std::string ppd = cfDir.file("queue.ppd");
    phtest::writeFile(ppd, "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" PH_FIXTURE_ROOTS
                           "/probr-scripted\"\n");
    // One answered directive, one that fails (no payload) and gets "-1".
    const std::string payload = "<request/>";
    // The length field alone marks where the payload ends: "<request/>" is announced as 10 bytes,
    // and the next directive follows it with no newline between.
    const std::string text = "#CUPS-COMMAND\nSendXmlData.1." + std::to_string(payload.size()) +
                             ".init." + port + "\n" + payload + "SendXmlData.1.0.zero." + port +
                             "\nGetPrinterInfo\n";
    const std::string commands = cfDir.file("commands");
    phtest::writeFile(commands, text);
    // The same directives, compressed, with a wrong CRC-32: the inflate
    // state is released on the way to 255 too.
    cftest::GzipMember member = cftest::gzipMember({text});
    // The gzip trailer starts with the CRC-32. Flipping one bit changes it whatever its value,
    // while the compressed data stays intact, so the mismatch shows only once the data has been
    // inflated.
    member.trailer[0] = static_cast<char>(member.trailer[0] ^ 0x01);
    const std::string damaged = cfDir.file("damaged.gz");
    phtest::writeFile(damaged, member.bytes());
    const std::vector<std::string> environment = {"PPD=" + ppd,
                                                  "DEVICE_URI=usb://Maker/Model?serial=1"};
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> env; // a bare name is removed
        int status;
    } cases[] = {{"normal end", commands, environment, 0},
                 {"stop without a device URI", commands, {"PPD=" + ppd, "DEVICE_URI"}, 255},
                 {"damaged compressed file", damaged, environment, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logPath = log(std::string("commandfilter-") + c.name);
        std::vector<std::string> argv = memcheckWords(valgrind_, logPath);
        // These are the arguments CUPS gives a filter: job, user, title, copies, options and file.
        argv.insert(argv.end(), {PH_COMMANDFILTER, "17", "alice", "title", "1", "", c.file});
        std::vector<std::string> env = c.env;
        // Bare names again: values inherited from the caller's environment must not change what
        // the runs do.
        env.insert(env.end(), {"PH_FAKE_PROBR_MODE", "PH_FAKE_PROBR_ON_SEND"});
        const phtest::ProcessResult result = phtest::runProgram(
            {.argv = argv, .environment = ph::environmentWith(env)}, cfDir.file("filter"), 120s);
        EXPECT_EQ(result.exitStatus, c.status) << phtest::readFile(cfDir.file("filter.err"));
        expectCleanLog(logPath);
    }
    client.finish(60s);
    const std::string answer = "answer " + std::to_string(payload.size() + 5) + " bytes";
    EXPECT_EQ(client.statusLines(),
              (std::vector<std::string>{"connection 1: " + answer, "connection 2: failure",
                                        "connection 3: " + answer, "connection 4: failure"}));
}

// --- jbigenc -----------------------------------------------------------------

Bitmap stripes(std::int32_t width, std::int32_t height) {
    // Groups of three bytes alternate, 0x0F for bytes 0 to 2 and 0xF0 for 3 to 5. A 256-pixel row
    // has 32 bytes, not a multiple of 6, so the pattern shifts from row to row. The width must be
    // a multiple of 8.
    Bitmap page;
    page.width = width;
    page.height = height;
    page.bits.resize(static_cast<size_t>(width / 8) * static_cast<size_t>(height));
    for (size_t i = 0; i < page.bits.size(); ++i) {
        page.bits[i] = static_cast<unsigned char>((i / 3) % 2 != 0 ? 0xF0 : 0x0F);
    }
    return page;
}

TEST_F(Memcheck, JbigencEndOfInputZeroWidthAndSigterm) {
    enum class End { EndOfInput, ZeroWidth, Sigterm };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"end of input", End::EndOfInput},
                 {"zero width", End::ZeroWidth},
                 {"SIGTERM while waiting", End::Sigterm}};
    const Bitmap page = stripes(256, 64);
    const PageHeader header{page.width, page.height, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logPath = log(std::string("jbigenc-") + c.name);
        std::vector<std::string> argv = memcheckWords(valgrind_, logPath);
        argv.push_back(PH_JBIGENC);
        ph::Child worker;
        std::string error;
        ASSERT_TRUE(ph::spawnChild({.argv = argv}, worker, error)) << error;
        for (int frame = 0; frame < 2; ++frame) {
            // Each frame is read before the next page is sent, so both pages are done and no frame
            // is left in the pipe when the ending under test begins.
            ASSERT_TRUE(sendPage(worker.in.get(), header, page.bits));
            std::vector<unsigned char> data;
            ASSERT_EQ(readFrame(worker.out.get(), data), FrameRead::Frame);
        }
        if (c.end == End::ZeroWidth) {
            // No bitmap follows and the input stays open, so the header itself has to end the run.
            ASSERT_TRUE(sendPage(worker.in.get(), PageHeader{0, 64, 0}, {}));
        } else if (c.end == End::Sigterm) {
            // Waiting for the block in poll makes the signal arrive while the worker waits for
            // input, not while it is still busy with the last page.
            ASSERT_TRUE(phtest::waitUntilBlockedInPoll(worker.process.get(), 60s));
            worker.process.signal(SIGTERM);
        } else {
            worker.in.reset();
        }
        std::vector<unsigned char> rest;
        // End, rather than Frame or Broken, shows that nothing, not even part of a frame, followed
        // the two pages.
        EXPECT_EQ(readFrame(worker.out.get(), rest), FrameRead::End);
        int status = -1;
        ASSERT_TRUE(worker.process.wait(60s, status));
        EXPECT_TRUE(phtest::exitedWith(status, 0)) << phtest::describeStatus(status);
        expectCleanLog(logPath);
    }
}

} // namespace
