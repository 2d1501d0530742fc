// SPDX-License-Identifier: Apache-2.0
// The real commandfilter program, run the way CUPS runs a filter, with PPD
// files and command files made here, the fixture printer-information
// library of the build, and the real loopback client.
#include "emulated_launch.h"
#include "files.h"
#include "helper_server.h"
#include "loopback.h"
#include "process.h"
#include "temp_dir.h"
#include "test_support.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef PH_COMMANDFILTER_PATH
#error "PH_COMMANDFILTER_PATH must name the commandfilter binary"
#endif
#ifndef PH_FIXTURE_ROOTS
#error "PH_FIXTURE_ROOTS must name the folder of the fixture driver roots"
#endif

namespace {

using namespace std::chrono_literals;
using cftest::ReplyClient;
using phtest::ProcessResult;
// Environment changes: "NAME=VALUE" sets NAME, a bare "NAME" removes it.
using EnvChanges = std::vector<std::string>;
using Lines = std::vector<std::string>;

const std::string kScriptedRoot = std::string(PH_FIXTURE_ROOTS) + "/probr-scripted";

std::string directive(const std::string& fields) {
    return "SendXmlData." + fields + "\n";
}

std::string sendXmlData(int option, size_t length, const std::string& init, int port) {
    return directive(std::to_string(option) + "." + std::to_string(length) + "." + init + "." +
                     std::to_string(port));
}

// A directive with its payload.
std::string exchange(const std::string& payload, int port, const std::string& init = "init") {
    return sendXmlData(1, payload.size(), init, port) + payload;
}

// The most bytes of a command file that the filter reads, after expansion.
constexpr size_t kCommandFileBound = size_t{64} * 1024 * 1024;

// `text` and then a directive whose payload brings the whole to exactly
// `size` bytes. The payload is longer than any payload, so it is skipped
// unread; port 1 gets no connection. The length field's digits are part of
// the directive's own size.
std::string filledUpTo(size_t size, std::string text) {
    size_t filler = size - text.size();
    for (int round = 0; round < 2; ++round) {
        filler = size - text.size() - sendXmlData(1, filler, "fill", 1).size();
    }
    text += sendXmlData(1, filler, "fill", 1);
    text.append(filler, '\0');
    return text;
}

// The job's user. Command files belong to it, in a folder of its own, as a
// driver front end that runs as that user leaves them; only root can give a
// file to another user, so elsewhere they stay the filter's own, which it
// never removes.
constexpr char kSubmitter[] = "nobody";

bool canGiveFilesAway() {
    return geteuid() == 0;
}

uid_t uidOf(const char* user) {
    const passwd* entry = getpwnam(user);
    return entry != nullptr ? entry->pw_uid : static_cast<uid_t>(-1);
}

// Whether the filter removed an option-named file that belongs to the
// job's user (see canGiveFilesAway).
::testing::AssertionResult removedIfTheSubmittersOwn(const std::string& path) {
    if (phtest::pathExists(path) == canGiveFilesAway()) {
        return ::testing::AssertionFailure()
               << path << (canGiveFilesAway() ? " is still there" : " was removed");
    }
    return ::testing::AssertionSuccess();
}

class CommandFilterProcess : public ::testing::Test {
protected:
    void SetUp() override {
        writePpd("*OVDriverRootPath: \"" + kScriptedRoot + "\"\n");
        ASSERT_EQ(mkdir(submitterFolder_.c_str(), 0755), 0);
        if (canGiveFilesAway()) {
            ASSERT_EQ(chown(submitterFolder_.c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)),
                      0);
        }
    }

    void writePpd(const std::string& driverRootLine) {
        phtest::writeFile(ppd_, "*PPD-Adobe: \"4.3\"\n*ModelName: \"Test\"\n" + driverRootLine +
                                    "*DefaultResolution: 600dpi\n");
    }

    // A command file of the job's user, in the user's folder.
    std::string commandFile(const std::string& content, const std::string& name = "commands") {
        const std::string path = submitterFolder_ + "/" + name;
        phtest::writeFile(path, content);
        if (canGiveFilesAway()) {
            EXPECT_EQ(chown(path.c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)), 0);
        }
        return path;
    }

    // Runs the filter with the 7-argument form, or the 6-argument form
    // when file is nullopt.
    ProcessResult run(const std::optional<std::string>& file, const std::string& options = "",
                      const EnvChanges& extraEnv = {}) {
        std::vector<std::string> argv = {"phqueue", "17", kSubmitter, "title", "1", options};
        if (file) {
            argv.push_back(*file);
        }
        return runArgs(argv, extraEnv);
    }

    EnvChanges environment(const EnvChanges& extraEnv = {}) const {
        EnvChanges env = {"PPD=" + ppd_, "DEVICE_URI=usb://Maker/Model?serial=1",
                          "PH_FAKE_PROBR_LOG=" + log_, "PH_FAKE_PROBR_MODE",
                          "PH_FAKE_PROBR_ON_SEND"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return env;
    }

    // The filter is run with argv as its whole argument vector: argv[0] is
    // the queue's name, as the scheduler gives it.
    ph::ChildStart filterStart(const std::vector<std::string>& argv,
                               const EnvChanges& extraEnv = {}) const {
        return {.argv = argv,
                .environment = ph::environmentWith(environment(extraEnv)),
                .builtHere = true,
                .program = PH_COMMANDFILTER_PATH};
    }

    ProcessResult runArgs(const std::vector<std::string>& argv, const EnvChanges& extraEnv = {}) {
        return phtest::runProgram(filterStart(argv, extraEnv), dir_.file("filter"), 30s);
    }

    Lines logLinesStartingWith(const std::string& prefix) const {
        Lines matching;
        for (const std::string& line : phtest::readLines(log_)) {
            if (line.rfind(prefix, 0) == 0) {
                matching.push_back(line);
            }
        }
        return matching;
    }

    phtest::TempDir dir_;
    std::string ppd_ = dir_.file("queue.ppd");
    std::string log_ = dir_.file("probr.log");
    std::string submitterFolder_ = dir_.file("submitter");
};

TEST_F(CommandFilterProcess, PayloadsTravelExactlyInBothLayoutsAndAreNeverDirectives) {
    ReplyClient client(dir_, "client", {"--connections", "2"});
    std::string binary;
    for (int byte = 0; byte < 256; ++byte) {
        binary.push_back(static_cast<char>(byte));
    }
    // Directive-looking text inside a payload must travel as payload.
    const std::string first = binary + "\n" + sendXmlData(1, 5, "inner", client.port()) + "12345";
    const std::string second = "<xml>second</xml>\n";
    const std::string file = "#CUPS-COMMAND\n" +
                             sendXmlData(7, first.size(), "one", client.port()) + first +
                             "SendXmlData 8." + std::to_string(second.size()) + ".two." +
                             std::to_string(client.port()) + "\n" + second + "GetPrinterInfo\n";
    const ProcessResult result = run(commandFile(file));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(client.finish().exitStatus, 0);
    EXPECT_EQ(client.statusLines(),
              (Lines{"connection 1: answer " + std::to_string(first.size() + 5) + " bytes",
                     "connection 2: answer " + std::to_string(second.size() + 5) + " bytes"}));
    EXPECT_EQ(client.answer(1), "echo:" + first);
    EXPECT_EQ(client.answer(2), "echo:" + second);
    const Lines sends = logLinesStartingWith("send ");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_NE(sends[0].find(" option=7 payload=" + cftest::hexOf(first)), std::string::npos);
    EXPECT_NE(sends[1].find(" option=8 payload=" + cftest::hexOf(second)), std::string::npos);
    const Lines inits = logLinesStartingWith("init ");
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_NE(inits[0].find(" queue=phqueue init=one flag=0 "), std::string::npos) << inits[0];
    EXPECT_NE(inits[1].find(" init=two "), std::string::npos) << inits[1];
}

TEST_F(CommandFilterProcess, DriverRootFromEachPpdLineForm) {
    // A root with a blank in its name; its Libs lead to the fixture library.
    const std::string root = dir_.file("driver root");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(symlink((kScriptedRoot + "/Libs").c_str(), (root + "/Libs").c_str()), 0);
    const std::string forms[] = {
        "*OVDriverRootPath: \"" + root + "\"\n",
        "*OVDriverRootPath:\"" + root + "\"\n",
        "*OVDriverRootPath: " + root + "\n",
        "*OVDriverRootPath :\"" + root + "\"\n",
        "*OVDriverRootPath:::  \"\"\"" + root + "\"\n",
        "*OVDriverRootPath: \"" + root + "\"\r\n",
        "*OVDriverRootPath: \"" + root + "\tafter a tab\"\n",
        "*OVDriverRootPathExtended: \"" + root + "\"\n",
        "%OVDriverRootPath: \"" + root + "\"\n",
        "*OVDriverRootPath: \"" + root + "\"\n*OVDriverRootPath: \"/elsewhere\"\n",
    };
    for (const std::string& form : forms) {
        writePpd(form);
        std::remove(log_.c_str());
        const std::string name = "client" + std::to_string(&form - forms);
        ReplyClient client(dir_, name);
        EXPECT_EQ(run(commandFile(exchange("<x/>", client.port()))).exitStatus, 0) << form;
        EXPECT_EQ(client.finish().exitStatus, 0) << form;
        const Lines inits = logLinesStartingWith("init root=" + root + " queue=");
        EXPECT_EQ(inits.size(), 1u) << form;
    }
}

TEST_F(CommandFilterProcess, UnusableDriverRootEndsTheFilterWith255) {
    const std::string root255(255, 'r');
    const struct {
        const char* name;
        std::optional<std::string> ppdLine; // nullopt: PPD not set
    } cases[] = {
        {"PPD not set", std::nullopt},
        {"no driver root line", ""},
        {"empty value", "*OVDriverRootPath: \"\"\n"},
        {"keyword alone", "*OVDriverRootPath\n"},
        {"first line decides",
         "*OVDriverRootPath: \"\"\n*OVDriverRootPath: \"" + kScriptedRoot + "\"\n"},
        {"value of 255 characters", "*OVDriverRootPath: \"/" + root255.substr(1) + "\"\n"},
        {"keyword of 255 characters",
         "*OVDriverRootPath" + std::string(239, 'k') + ": \"" + kScriptedRoot + "\"\n"},
    };
    for (const auto& testCase : cases) {
        EnvChanges env;
        if (testCase.ppdLine) {
            writePpd(*testCase.ppdLine);
        } else {
            env.emplace_back("PPD");
        }
        std::remove(log_.c_str());
        const std::string path = commandFile(exchange("<x/>", 9));
        EXPECT_EQ(run(std::nullopt, "OVCallCommandFileFilter=" + path, env).exitStatus, 255)
            << testCase.name;
        EXPECT_TRUE(removedIfTheSubmittersOwn(path)) << testCase.name;
        EXPECT_FALSE(phtest::pathExists(log_)) << testCase.name << ": nothing was loaded";
    }
    // The PPD must exist at all.
    EXPECT_EQ(
        run(commandFile(exchange("<x/>", 9)), "", {"PPD=" + dir_.file("missing.ppd")}).exitStatus,
        255);

    // 254 characters are still a driver root: the library is then simply
    // not there, which fails the directive but not the filter.
    writePpd("*OVDriverRootPath: \"/" + std::string(253, 'r') + "\"\n");
    ReplyClient client(dir_, "client");
    EXPECT_EQ(run(commandFile(exchange("<x/>", client.port()))).exitStatus, 0);
    client.finish();
    EXPECT_EQ(client.statusLines(), (Lines{"connection 1: failure"}));
}

TEST_F(CommandFilterProcess, FilesWithoutSendXmlDataOpenNoConnection) {
    const EnvChanges noPpdNoUri = {"PPD", "DEVICE_URI"};
    // Blank and comment lines are no directives: PPD and URI are never needed.
    EXPECT_EQ(run(commandFile(""), "", noPpdNoUri).exitStatus, 0);
    EXPECT_EQ(run(commandFile("# comment\n\n   \n\t# another\n"), "", noPpdNoUri).exitStatus, 0);
    // Any directive needs both, even one that is skipped.
    EXPECT_EQ(run(commandFile("GetPrinterInfo\n"), "", noPpdNoUri).exitStatus, 255);
    EXPECT_EQ(run(commandFile("GetPrinterInfo\n"), "", {"DEVICE_URI"}).exitStatus, 255);
    EXPECT_EQ(run(commandFile("GetPrinterInfo\nReportLevels\nCheckManagement\n")).exitStatus, 0);
    EXPECT_FALSE(phtest::pathExists(log_));
}

TEST_F(CommandFilterProcess, FailedDirectivesReplyMinusOneAndTheLoopGoesOn) {
    ReplyClient client(dir_, "client", {"--connections", "5"});
    const int port = client.port();
    const std::string file = sendXmlData(1, 0, "zero", port) +
                             directive("1.-3.negative." + std::to_string(port)) +
                             // Classified by the keyword in its third field, this directive is
                             // skipped, and its payload is read as directives.
                             sendXmlData(1, 30, "GetPrinterInfo", port) +
                             exchange("data", port, "inner") + exchange("<good/>", port) +
                             // A payload shorter than announced: failure, then the end.
                             sendXmlData(1, 100, "short", port) + "only this";
    EXPECT_EQ(run(commandFile(file)).exitStatus, 0);
    client.finish();
    EXPECT_EQ(
        client.statusLines(),
        (Lines{"connection 1: failure", "connection 2: failure", "connection 3: answer 9 bytes",
               "connection 4: answer 12 bytes", "connection 5: failure"}));
    EXPECT_EQ(client.answer(3), "echo:data");
    EXPECT_EQ(logLinesStartingWith("send ").size(), 2u);
}

TEST_F(CommandFilterProcess, InitializeFailureRepliesMinusOne) {
    ReplyClient client(dir_, "client", {"--connections", "2"});
    const std::string file = exchange("<a/>", client.port()) + exchange("<b/>", client.port());
    EXPECT_EQ(run(commandFile(file), "", {"PH_FAKE_PROBR_MODE=init-fails"}).exitStatus, 0);
    client.finish();
    EXPECT_EQ(client.statusLines(), (Lines{"connection 1: failure", "connection 2: failure"}));
    EXPECT_EQ(logLinesStartingWith("terminate "),
              (Lines{"terminate handle=0", "terminate handle=0"}));
    EXPECT_TRUE(logLinesStartingWith("send ").empty());
}

TEST_F(CommandFilterProcess, DeviceUriIsRewrittenForTheLibrary) {
    const struct {
        const char* deviceUri;
        std::optional<std::string> libraryUri; // nullopt: the directive fails
    } cases[] = {
        {"usb://Maker/Model?serial=1", "multi_usb_nvlk://Maker/Model?serial=1"},
        {"socket://10.0.0.7:9100", "multi_usb_nvlkket://10.0.0.7:9100"},
        {"abc", "multi_usb_nvlk"},
        {"ab", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& testCase : cases) {
        std::remove(log_.c_str());
        ReplyClient client(dir_, "client-" + std::to_string(&testCase - cases));
        EXPECT_EQ(run(commandFile(exchange("<x/>", client.port())), "",
                      {std::string("DEVICE_URI=") + testCase.deviceUri})
                      .exitStatus,
                  0)
            << testCase.deviceUri;
        client.finish();
        const Lines inits = logLinesStartingWith("init ");
        if (testCase.libraryUri) {
            ASSERT_EQ(inits.size(), 1u) << testCase.deviceUri;
            EXPECT_NE(inits[0].find(" uri=" + *testCase.libraryUri + " extra=(null) "),
                      std::string::npos)
                << inits[0];
            EXPECT_EQ(client.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
        } else {
            EXPECT_TRUE(inits.empty()) << testCase.deviceUri;
            EXPECT_EQ(client.statusLines(), (Lines{"connection 1: failure"}));
        }
    }
}

TEST_F(CommandFilterProcess, ClientNotListeningIsSkippedAtOnce) {
    ReplyClient client(dir_, "client");
    const std::string file =
        exchange("<nobody/>", phtest::unusedLoopbackPort()) + exchange("<x/>", client.port());
    const ProcessResult result = run(commandFile(file));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_LT(result.elapsed, 3s);
    client.finish();
    EXPECT_EQ(client.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
}

TEST_F(CommandFilterProcess, ClientThatNeverAcknowledgesIsGivenUpAfterFiveSeconds) {
    ReplyClient silent(dir_, "silent", {"--no-ack"});
    ReplyClient prompt(dir_, "prompt");
    const std::string file = exchange("<a/>", silent.port()) + exchange("<b/>", prompt.port());
    const ProcessResult result = run(commandFile(file));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_GE(result.elapsed, 4500ms);
    EXPECT_LT(result.elapsed, 15s);
    silent.finish();
    prompt.finish();
    EXPECT_EQ(silent.statusLines(),
              (Lines{"connection 1: length 9, not acknowledged, closed by the filter"}));
    EXPECT_EQ(prompt.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
}

TEST_F(CommandFilterProcess, ClientGoneMidAnswerDoesNotStopTheFilter) {
    ReplyClient leaving(dir_, "leaving", {"--close-after-ack"});
    ReplyClient staying(dir_, "staying");
    const std::string file = exchange("<a/>", leaving.port()) + exchange("<b/>", staying.port());
    // Larger than the socket buffers, so the filter is still writing when
    // the client's end of the connection is gone.
    const std::string size = std::to_string(32 * 1024 * 1024);
    const ProcessResult result =
        run(commandFile(file), "", {"PH_FAKE_PROBR_MODE=big-answer", "PH_FAKE_PROBR_BIG=" + size});
    EXPECT_EQ(result.exitStatus, 0) << "the filter must survive the vanished client";
    leaving.finish();
    staying.finish(10s);
    EXPECT_EQ(leaving.statusLines(),
              (Lines{"connection 1: length " + size + ", closed after the acknowledgement"}));
    EXPECT_EQ(staying.statusLines(), (Lines{"connection 1: answer " + size + " bytes"}));
}

TEST_F(CommandFilterProcess, OverlongLinesAreNeverDirectives) {
    ReplyClient client(dir_, "client", {"--connections", "2"});
    const int port = client.port();
    // The tail beyond the 1023 characters of the line buffer would read as
    // a directive with a payload of its own.
    const std::string tailLine =
        std::string(1023, 'x') + sendXmlData(1, 5, "tail", port) + "tail!\n";
    // An over-long SendXmlData directive: where its payload starts is not
    // known, so it fails and reads nothing.
    const std::string longDirective = "SendXmlData.1.10.head." + std::to_string(port) + "." +
                                      std::string(1100, 'z') + "\n0123456789\n";
    const std::string file = tailLine + longDirective + exchange("good", port);
    EXPECT_EQ(run(commandFile(file)).exitStatus, 0);
    client.finish();
    EXPECT_EQ(client.statusLines(),
              (Lines{"connection 1: failure", "connection 2: answer 9 bytes"}));
    EXPECT_EQ(client.answer(2), "echo:good");
    EXPECT_EQ(logLinesStartingWith("send ").size(), 1u);
}

TEST_F(CommandFilterProcess, PayloadOfAnOverlongDirectiveIsSteppedOver) {
    ReplyClient client(dir_, "client", {"--connections", "2"});
    ReplyClient smuggled(dir_, "smuggled", {"--timeout", "1"});
    // The length field comes whole before the line is cut, so the payload,
    // which holds a directive of its own, is skipped rather than read.
    const std::string inner = exchange("inside", smuggled.port());
    const std::string longDirective = "SendXmlData.1." + std::to_string(inner.size()) + ".head." +
                                      std::to_string(client.port()) + "." + std::string(1100, 'z') +
                                      "\n";
    const std::string file = longDirective + inner + exchange("good", client.port());
    EXPECT_EQ(run(commandFile(file)).exitStatus, 0);
    client.finish();
    smuggled.finish();
    EXPECT_EQ(client.statusLines(),
              (Lines{"connection 1: failure", "connection 2: answer 9 bytes"}));
    EXPECT_EQ(client.answer(2), "echo:good");
    EXPECT_EQ(smuggled.statusLines().size(), 1u);
    EXPECT_EQ(smuggled.statusLines().at(0).rfind("connection 1: timed out", 0), 0u)
        << "a directive inside a payload was carried out";
    EXPECT_EQ(logLinesStartingWith("send ").size(), 1u);
}

// A cancelled job: the scheduler sends SIGTERM while the filter waits on a
// client that never acknowledges. The filter leaves that wait at once,
// starts no further directive, removes its option-named file as at any end,
// and exits with 0.
TEST_F(CommandFilterProcess, SigtermEndsTheWaitStartsNothingMoreAndRemovesTheFile) {
    ReplyClient silent(dir_, "silent", {"--no-ack"});
    ReplyClient next(dir_, "next", {"--timeout", "1"});
    const std::string path =
        commandFile(exchange("<a/>", silent.port()) + exchange("<b/>", next.port()));
    phtest::Process filter(
        filterStart({"phqueue", "17", kSubmitter, "title", "1", "OVCallCommandFileFilter=" + path}),
        dir_.file("filter.out"), dir_.file("filter.err"));
    ASSERT_TRUE(filter.started());
    // The library has been asked, so the filter is past its start-up and
    // busy with the first directive.
    for (int tries = 0; tries < 5000 && logLinesStartingWith("send ").empty(); ++tries) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(logLinesStartingWith("send ").size(), 1u);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(filter.signal(SIGTERM));
    const ProcessResult result = filter.wait(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 4s)
        << "the filter sat out the client's time-out";
    EXPECT_EQ(result.exitStatus, 0) << "not a normal exit: killed by the signal";
    EXPECT_TRUE(removedIfTheSubmittersOwn(path));
    silent.finish();
    next.finish();
    ASSERT_EQ(silent.statusLines().size(), 1u);
    const std::string heard = silent.statusLines().at(0);
    EXPECT_TRUE(heard == "connection 1: failure" ||
                heard == "connection 1: length 9, not acknowledged, closed by the filter")
        << heard;
    EXPECT_EQ(next.statusLines().at(0).rfind("connection 1: timed out", 0), 0u)
        << "a directive started after the stop";
    EXPECT_EQ(logLinesStartingWith("send ").size(), 1u);
}

// SIGTERM while the filter is still connecting: the client's queue of
// connections is full, so the kernel has dropped the filter's SYN and will
// retry it. The signal ends the connect call, not the connecting; the
// filter sees it through, so the client that accepts at last hears "-1"
// there rather than a connection on which nothing ever comes. The job then
// ends as at any SIGTERM. The directive fails at the library, so what it
// owes its client is the failure mark.
TEST_F(CommandFilterProcess, SigtermWhileConnectingToAFullQueueStillSendsTheFailureMark) {
    const phtest::LoopbackListener crowded(0);
    ASSERT_NE(crowded.port(), 0);
    std::vector<UniqueFd> queued = phtest::fillAcceptQueue(crowded.port());
    ASSERT_FALSE(queued.empty()) << "the client's queue never filled";
    ReplyClient next(dir_, "next", {"--timeout", "1"});
    const std::string path =
        commandFile(exchange("<a/>", crowded.port()) + exchange("<b/>", next.port()));
    phtest::Process filter(
        filterStart({"phqueue", "17", kSubmitter, "title", "1", "OVCallCommandFileFilter=" + path},
                    {"PH_FAKE_PROBR_MODE=send-fails"}),
        dir_.file("filter.out"), dir_.file("filter.err"));
    ASSERT_TRUE(filter.started());
    ASSERT_TRUE(phtest::connectWaitsWithin(crowded.port(), 10s)) << "the filter never connected";
    ASSERT_TRUE(filter.signal(SIGTERM));
    // Room is made only once the signal has surely ended the connect call;
    // the kernel's first retry of the SYN comes a second after it was sent.
    std::this_thread::sleep_for(200ms);
    for (size_t index = 0; index < queued.size(); ++index) {
        ASSERT_TRUE(crowded.accept().valid()) << "a queued connection is gone";
    }
    const UniqueFd connection = crowded.accept();
    ASSERT_TRUE(connection.valid()) << "the filter gave its connection up";
    EXPECT_EQ(phtest::receiveExactly(connection.get(), 100), "-1");
    const ProcessResult result = filter.wait(30s);
    EXPECT_EQ(result.exitStatus, 0) << "not a normal exit: killed by the signal";
    EXPECT_TRUE(removedIfTheSubmittersOwn(path));
    next.finish();
    EXPECT_EQ(next.statusLines().at(0).rfind("connection 1: timed out", 0), 0u)
        << "a directive started after the stop";
}

TEST_F(CommandFilterProcess, StopsAtTheNextDirectiveWhenThePpdLosesItsLine) {
    ReplyClient client(dir_, "client");
    const std::string path =
        commandFile(exchange("<a/>", client.port()) + exchange("<b/>", client.port()));
    const ProcessResult result = run(std::nullopt, "OVCallCommandFileFilter=" + path,
                                     {"PH_FAKE_PROBR_ON_SEND=truncate:" + ppd_});
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_TRUE(removedIfTheSubmittersOwn(path));
    client.finish();
    EXPECT_EQ(client.statusLines().at(0), "connection 1: answer 9 bytes");
    EXPECT_EQ(logLinesStartingWith("send ").size(), 1u);
}

TEST_F(CommandFilterProcess, CommandLineForms) {
    // The library's log tells which command file, if any, was served.
    const std::string other = commandFile(exchange("<other/>", 9), "other");
    struct Case {
        const char* name;
        std::vector<std::string> argv; // "FILE" stands for the command file
        int exitStatus;
        bool served;
        bool fileRemoved;
    };
    const std::vector<std::string> base = {"phqueue", "17", kSubmitter, "title", "1"};
    auto args = [&](std::initializer_list<std::string> tail) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), tail);
        return argv;
    };
    const Case cases[] = {
        {"7 arguments, option ignored", args({"OVCallCommandFileFilter=" + other, "FILE"}), 0, true,
         false},
        {"6 arguments", args({"copies=1 OVCallCommandFileFilter=FILE"}), 0, true, true},
        {"6 arguments, longer option name", args({"OVCallCommandFileFilterPath=FILE"}), 0, true,
         true},
        {"6 arguments, first option cannot be opened",
         args({"OVCallCommandFileFilter=" + dir_.file("missing") +
               " OVCallCommandFileFilterX=FILE"}),
         255, false, false},
        {"6 arguments without the option", args({"copies=1"}), 255, false, false},
        {"6 arguments, no options at all", args({""}), 255, false, false},
        {"5 arguments", args({}), 255, false, false},
        {"8 arguments", args({"OVCallCommandFileFilter=FILE", "FILE", "extra"}), 255, false, false},
    };
    for (const Case& testCase : cases) {
        std::remove(log_.c_str());
        const std::string path = commandFile(exchange("<mine/>", phtest::unusedLoopbackPort()));
        std::vector<std::string> argv = testCase.argv;
        for (std::string& argument : argv) {
            for (size_t at = argument.find("FILE"); at != std::string::npos;
                 at = argument.find("FILE")) {
                argument.replace(at, 4, path);
            }
        }
        EXPECT_EQ(runArgs(argv).exitStatus, testCase.exitStatus) << testCase.name;
        const Lines sends = logLinesStartingWith("send ");
        if (testCase.served) {
            ASSERT_EQ(sends.size(), 1u) << testCase.name;
            EXPECT_NE(sends[0].find("payload=" + cftest::hexOf("<mine/>")), std::string::npos)
                << testCase.name;
        } else {
            EXPECT_TRUE(sends.empty()) << testCase.name;
        }
        EXPECT_EQ(!phtest::pathExists(path), testCase.fileRemoved && canGiveFilesAway())
            << testCase.name;
        EXPECT_TRUE(phtest::pathExists(other)) << testCase.name;
    }
}

TEST_F(CommandFilterProcess, RemovesOnlyTheRegularFileItOpened) {
    const std::string target = commandFile(exchange("<x/>", 9), "target");
    const std::string link = dir_.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string folder = dir_.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : {link, folder, fifo}) {
        const ProcessResult result = run(std::nullopt, "OVCallCommandFileFilter=" + path);
        EXPECT_EQ(result.exitStatus, 255) << path;
        EXPECT_FALSE(result.timedOut) << path;
        EXPECT_TRUE(phtest::pathExists(path)) << path;
    }
    EXPECT_TRUE(phtest::pathExists(target));
    EXPECT_FALSE(phtest::pathExists(log_)) << "a symbolic link is not followed";

    // A file put in the opened file's place while the filter runs stays.
    ReplyClient client(dir_, "client");
    const std::string path = commandFile(exchange("<x/>", client.port()), "replaced");
    EXPECT_EQ(run(std::nullopt, "OVCallCommandFileFilter=" + path,
                  {"PH_FAKE_PROBR_ON_SEND=replace:" + path})
                  .exitStatus,
              0);
    client.finish();
    EXPECT_EQ(client.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
    EXPECT_EQ(phtest::readFile(path), "replacement\n");
}

// Who may have an option-named file removed: the job's user, for a file
// of its own with a single link, in a folder of its own, and no one else.
// Anyone can submit a job naming any path and any user, so the filter must
// not become a way to delete what the submitter could not: not a file in a
// shared folder, whoever it belongs to. Every file here holds only a
// comment: the filter reads it to its end and exits with 0, and only its
// removal differs.
TEST_F(CommandFilterProcess, RemovesOnlyTheSubmittersOwnFileFromItsOwnFolder) {
    if (!canGiveFilesAway()) {
        GTEST_SKIP() << "needs root to make files of other users";
    }
    const struct {
        const char* name;
        const char* folderOwner;
        mode_t folderMode;
        const char* owner;
        const char* jobUser;
        bool secondLink;
        bool removed;
    } cases[] = {
        {"the job user's own file and folder", "nobody", 0755, "nobody", "nobody", false, true},
        {"the job user's own open folder", "nobody", 0777, "nobody", "nobody", false, true},
        {"a shared folder", "root", 0777, "nobody", "nobody", false, false},
        {"a shared folder with the sticky bit", "root", 01777, "nobody", "nobody", false, false},
        {"another user's open folder", "daemon", 0777, "nobody", "nobody", false, false},
        {"another user's file", "nobody", 0755, "daemon", "nobody", false, false},
        {"a job user that does not exist", "nobody", 0755, "nobody", "ph-no-such-user", false,
         false},
        {"root's file, job as root", "root", 0755, "root", "root", false, false},
        {"a file with a second link", "nobody", 0755, "nobody", "nobody", true, false},
        {"no job user", "nobody", 0755, "nobody", "", false, false},
    };
    int number = 0;
    for (const auto& testCase : cases) {
        const std::string folder = dir_.file("folder-" + std::to_string(++number));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/commands";
        phtest::writeFile(path, "# nothing to do\n");
        ASSERT_EQ(chown(path.c_str(), uidOf(testCase.owner), static_cast<gid_t>(-1)), 0);
        if (testCase.secondLink) {
            ASSERT_EQ(link(path.c_str(), (path + ".link").c_str()), 0);
        }
        ASSERT_EQ(chown(folder.c_str(), uidOf(testCase.folderOwner), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(folder.c_str(), testCase.folderMode), 0);
        const ProcessResult result = runArgs(
            {"phqueue", "17", testCase.jobUser, "title", "1", "OVCallCommandFileFilter=" + path});
        EXPECT_EQ(result.exitStatus, 0) << testCase.name;
        EXPECT_EQ(phtest::pathExists(path), !testCase.removed) << testCase.name;
    }
}

// Under the scheduler the filter runs as its own user, lp, whose files
// (in a folder of lp's own) only this rule keeps; a file of the job's user
// in that user's folder, which lp may write, goes.
TEST_F(CommandFilterProcess, NeverRemovesAFileOfTheFiltersOwnUser) {
    if (!canGiveFilesAway() || ph::kUnderEmulation) {
        GTEST_SKIP() << "needs root, and a filter started under another user natively";
    }
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // A copy lp can reach wherever the build tree lies (a home folder may
    // be closed to it).
    const std::string filterCopy = dir_.file("commandfilter");
    ASSERT_TRUE(std::filesystem::copy_file(PH_COMMANDFILTER_PATH, filterCopy));
    const struct {
        const char* owner;
        bool removed;
    } cases[] = {{"lp", false}, {"nobody", true}};
    for (const auto& testCase : cases) {
        // The owner's folder, which lp may write.
        const std::string folder = dir_.file(std::string("of-") + testCase.owner);
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(chown(folder.c_str(), uidOf(testCase.owner), static_cast<gid_t>(-1)), 0);
        const std::string path = folder + "/commands";
        phtest::writeFile(path, "# nothing to do\n");
        ASSERT_EQ(chown(path.c_str(), uidOf(testCase.owner), static_cast<gid_t>(-1)), 0);
        const ProcessResult result = phtest::runProgram(
            {.argv = {"setpriv", "--reuid=lp", "--regid=lp", "--clear-groups", "/bin/bash", "-c",
                      // bash's exec -a gives the filter its queue name as argv[0].
                      "exec -a phqueue \"$@\"", "bash", filterCopy, "17", testCase.owner, "title",
                      "1", "OVCallCommandFileFilter=" + path},
             .environment = ph::environmentWith(environment()),
             .program = "/usr/bin/setpriv"},
            dir_.file("as-lp"), 30s);
        EXPECT_EQ(result.exitStatus, 0)
            << testCase.owner << ": " << phtest::readFile(dir_.file("as-lp.err"));
        EXPECT_EQ(phtest::pathExists(path), !testCase.removed) << testCase.owner;
    }
}

// The named path runs through a symbolic link that the submitter points
// at another folder while the filter works. The file that was opened is the
// one removed; nothing in the other folder is touched, not a file and not a
// folder of the same name.
TEST_F(CommandFilterProcess, ASwappedParentFolderIsNeverFollowed) {
    if (!canGiveFilesAway()) {
        GTEST_SKIP() << "needs root to make files of other users";
    }
    const std::string opened = dir_.file("opened");
    const std::string other = dir_.file("other");
    const std::string via = dir_.file("via");
    ASSERT_EQ(mkdir(opened.c_str(), 0755), 0);
    ASSERT_EQ(chown(opened.c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(chown(other.c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)), 0);
    for (const bool decoyIsFolder : {true, false}) {
        SCOPED_TRACE(decoyIsFolder ? "a folder in the other place" : "a file in the other place");
        const std::string decoy = other + "/commands";
        if (decoyIsFolder) {
            ASSERT_EQ(mkdir(decoy.c_str(), 0755), 0);
        } else {
            phtest::writeFile(decoy, "decoy\n");
            ASSERT_EQ(chown(decoy.c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)), 0);
        }
        ReplyClient client(dir_, decoyIsFolder ? "client-1" : "client-2");
        phtest::writeFile(opened + "/commands", exchange("<x/>", client.port()));
        ASSERT_EQ(chown((opened + "/commands").c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)),
                  0);
        std::remove(via.c_str());
        ASSERT_EQ(symlink(opened.c_str(), via.c_str()), 0);
        EXPECT_EQ(run(std::nullopt, "OVCallCommandFileFilter=" + via + "/commands",
                      {"PH_FAKE_PROBR_ON_SEND=relink:" + via + "=" + other})
                      .exitStatus,
                  0);
        client.finish();
        EXPECT_EQ(client.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
        EXPECT_FALSE(phtest::pathExists(opened + "/commands")) << "the opened file stays";
        EXPECT_TRUE(phtest::pathExists(decoy)) << "the other folder's entry was removed";
        EXPECT_EQ(phtest::readLines(dir_.file("probr.log")).back().rfind("side-effect-failed", 0),
                  std::string::npos);
        std::filesystem::remove_all(decoy);
    }
}

// The scheduler names its own folders to the filter. It keeps every job's
// documents in its spool, readable by the filter's user and by no one else:
// a job naming another user's kept command file would have the filter carry
// out that user's directives for the submitter. No file in or below those
// folders is opened, however the path is spelled, nor removed; the job ends
// as for a file that cannot be opened. The scheduler's own document, argv[6]
// in the spool, is read as ever.
TEST_F(CommandFilterProcess, NoFileInTheSchedulersFoldersIsOpened) {
    const struct {
        const char* variable;
        const char* folder;
    } schedulerFolders[] = {{"CUPS_REQUESTROOT", "spool"},
                            {"CUPS_SERVERROOT", "etc"},
                            {"CUPS_STATEDIR", "state"},
                            {"CUPS_CACHEDIR", "cache"}};
    EnvChanges env;
    for (const auto& folder : schedulerFolders) {
        ASSERT_EQ(mkdir(dir_.file(folder.folder).c_str(), 0755), 0);
        env.push_back(std::string(folder.variable) + "=" + dir_.file(folder.folder));
    }
    // A folder of the job's user inside the spool, reached through a link
    // from outside: only the rule keeps its file.
    const std::string inside = dir_.file("spool/user");
    ASSERT_EQ(mkdir(inside.c_str(), 0755), 0);
    if (canGiveFilesAway()) {
        ASSERT_EQ(chown(inside.c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(symlink(inside.c_str(), (submitterFolder_ + "/alias").c_str()), 0);
    const std::string kept = exchange("<kept/>", phtest::unusedLoopbackPort());
    std::vector<std::string> named = {inside + "/commands", submitterFolder_ + "/alias/commands",
                                      dir_.path() + "/etc/../spool/d00001-001"};
    for (const auto& folder : schedulerFolders) {
        named.push_back(dir_.file(folder.folder) + "/commands");
    }
    for (const std::string& path : named) {
        phtest::writeFile(path, kept);
        if (canGiveFilesAway()) {
            ASSERT_EQ(chown(path.c_str(), uidOf(kSubmitter), static_cast<gid_t>(-1)), 0);
        }
    }
    for (const std::string& path : named) {
        EXPECT_EQ(run(std::nullopt, "OVCallCommandFileFilter=" + path, env).exitStatus, 255)
            << path;
        EXPECT_TRUE(phtest::pathExists(path)) << path;
        EXPECT_FALSE(phtest::pathExists(log_)) << path << " was carried out";
    }
    EXPECT_EQ(run(dir_.file("spool/d00001-001"), "", env).exitStatus, 0);
    EXPECT_EQ(logLinesStartingWith("send ").size(), 1u) << "the spooled document was not read";

    // The same file outside is read, and removed.
    std::remove(log_.c_str());
    const std::string outside = commandFile(kept);
    EXPECT_EQ(run(std::nullopt, "OVCallCommandFileFilter=" + outside, env).exitStatus, 0);
    EXPECT_EQ(logLinesStartingWith("send ").size(), 1u);
    EXPECT_TRUE(removedIfTheSubmittersOwn(outside));
}

// The reply port comes from the command file. Privileged ports and numbers
// that would wrap to a client's port get no connection; the directive goes
// on as for a client that is not listening, and so does the file.
TEST_F(CommandFilterProcess, ReplyPortsOutsideTheUserRangeAreNeverConnected) {
    ReplyClient client(dir_, "client", {"--connections", "1"});
    ReplyClient wrapped(dir_, "wrapped", {"--timeout", "1"});
    const std::string file =
        exchange("<a/>", 631) + exchange("<b/>", 25) + exchange("<c/>", wrapped.port() + 65536) +
        exchange("<d/>", -65536 + wrapped.port()) + exchange("<e/>", client.port());
    EXPECT_EQ(run(commandFile(file)).exitStatus, 0);
    client.finish();
    wrapped.finish();
    EXPECT_EQ(client.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
    EXPECT_EQ(client.answer(1), "echo:<e/>");
    EXPECT_EQ(wrapped.statusLines().at(0).rfind("connection 1: timed out", 0), 0u);
    EXPECT_EQ(logLinesStartingWith("send ").size(), 5u);
}

// Sizes from the command file have bounds: a payload longer than a device
// exchange carries is refused and stepped over (a directive inside it is
// not carried out), and a command file larger than the filter reads is
// refused as a whole, before a line of it is read: reading one of 2 GiB
// without line ends took seconds per gigabyte. A file of exactly the bound
// is read to its last byte, which here ends a 1-byte payload; one byte more
// and a plain file is refused unread, while a gzip one, whose size shows
// only as it is expanded, has its directives within the bound carried out
// and then fails.
TEST_F(CommandFilterProcess, PayloadAndCommandFileSizesHaveBounds) {
    ReplyClient client(dir_, "client", {"--connections", "2"});
    ReplyClient smuggled(dir_, "smuggled", {"--timeout", "1"});
    std::string oversized = exchange("inside", smuggled.port());
    oversized.resize(size_t{16} * 1024 * 1024 + 1, ' ');
    const std::string file = sendXmlData(1, oversized.size(), "big", client.port()) + oversized +
                             exchange("<after/>", client.port());
    EXPECT_EQ(run(commandFile(file)).exitStatus, 0);
    client.finish();
    smuggled.finish();
    EXPECT_EQ(client.statusLines(),
              (Lines{"connection 1: failure", "connection 2: answer 13 bytes"}));
    EXPECT_EQ(smuggled.statusLines().at(0).rfind("connection 1: timed out", 0), 0u);

    ReplyClient unserved(dir_, "unserved", {"--timeout", "1"});
    const std::string huge = commandFile(exchange("<x/>", unserved.port()), "huge");
    ASSERT_EQ(truncate(huge.c_str(), off_t{2} * 1024 * 1024 * 1024), 0);
    const ProcessResult result = run(huge);
    EXPECT_EQ(result.exitStatus, 255);
    unserved.finish();
    EXPECT_EQ(unserved.statusLines().at(0).rfind("connection 1: timed out", 0), 0u);

    const struct {
        const char* name;
        bool compressed;
        bool oneByteOver;
        int exitStatus;
        bool answered;
    } atTheBound[] = {
        {"plain, at the bound", false, false, 0, true},
        {"plain, one byte over", false, true, 255, false},
        {"gzip, at the bound", true, false, 0, true},
        {"gzip, one byte over", true, true, 255, true},
    };
    for (const auto& testCase : atTheBound) {
        SCOPED_TRACE(testCase.name);
        const std::string name = std::string(testCase.compressed ? "gzip" : "plain") +
                                 (testCase.oneByteOver ? "-over" : "-at");
        ReplyClient last(dir_, name, {"--timeout", "60"});
        const std::string lastExchange = exchange("x", last.port());
        std::string text = filledUpTo(kCommandFileBound - lastExchange.size(), "") + lastExchange;
        ASSERT_EQ(text.size(), kCommandFileBound);
        if (testCase.oneByteOver) {
            text += "\n";
        }
        const std::string path = dir_.file(name + ".commands");
        if (testCase.compressed) {
            cftest::writeGzipFile(path, text);
        } else {
            phtest::writeFile(path, text);
        }
        EXPECT_EQ(run(path).exitStatus, testCase.exitStatus);
        if (testCase.answered) {
            last.finish();
            EXPECT_EQ(last.statusLines(), (Lines{"connection 1: answer 6 bytes"}));
            EXPECT_EQ(last.answer(1), "echo:x");
        } else {
            // The filter has ended: a connection it made would be listed.
            last.stop();
            EXPECT_EQ(last.statusLines(), Lines{});
        }
    }
}

// libcups expands a gzip command file as it reads it, so a few KiB on disk
// can stand for gigabytes of lines: the bound holds for the bytes after
// expansion. Here a skipped payload brings the expanded text up to just
// before the bound, then comes a directive: wholly within the bound it is
// carried out; with only its line ending past the bound it never is (nor
// is anything after it), and the filter ends with 255 as for a file too
// large on disk.
TEST_F(CommandFilterProcess, CompressedCommandFileIsBoundedAfterExpansion) {
    for (const bool lineEndPastTheBound : {false, true}) {
        SCOPED_TRACE(lineEndPastTheBound ? "the line's end past the bound" : "up to the bound");
        const std::string name = lineEndPastTheBound ? "past" : "within";
        std::remove(log_.c_str());
        ReplyClient first(dir_, name + "-first");
        ReplyClient last(dir_, name + "-last", {"--timeout", "60"});
        const std::string atTheBound = exchange("<b/>", last.port(), "atbound");
        const size_t margin = lineEndPastTheBound ? atTheBound.find('\n') : atTheBound.size();
        std::string text = filledUpTo(kCommandFileBound - margin, exchange("<a/>", first.port()));
        ASSERT_EQ(text.size(), kCommandFileBound - margin);
        text += atTheBound;
        if (lineEndPastTheBound) {
            text += exchange("<c/>", last.port(), "after");
        }
        const std::string path = dir_.file(name + ".gz");
        cftest::writeGzipFile(path, text);
        ASSERT_LT(phtest::readFile(path).size(), size_t{1024} * 1024);

        EXPECT_EQ(run(path).exitStatus, lineEndPastTheBound ? 255 : 0);
        first.finish();
        EXPECT_EQ(first.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
        const Lines sends = logLinesStartingWith("send ");
        if (lineEndPastTheBound) {
            // The filter has ended: a connection it made would be listed.
            last.stop();
            EXPECT_EQ(last.statusLines(), Lines{});
            EXPECT_EQ(sends.size(), 1u);
        } else {
            last.finish();
            EXPECT_EQ(last.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
            EXPECT_EQ(sends.size(), 2u);
        }
    }
}

// gzip(1), a reader we did not write, says whether a file is whole.
bool gzipFindsItWhole(const std::string& path, const std::string& outputPrefix) {
    return phtest::runProgram({.argv = {"gzip", "-t", path}, .program = "/bin/gzip"}, outputPrefix)
               .exitStatus == 0;
}

// What a directive's client hears from the filter.
enum class Heard { Nothing, Answer, Failure };

struct DamageCase {
    const char* name;
    std::string bytes;
    Heard first;
    Heard second;
};

// Two directives with 4-byte payloads, each answered to a port of its own,
// in gzip files damaged at different places.
std::vector<DamageCase> damagedCommandFiles(int firstPort, int secondPort) {
    const std::string first = exchange("<a/>", firstPort);
    const std::string second = exchange("<b/>", secondPort);
    const size_t inPayload = second.find('\n') + 3;
    // One member flushed after the first directive and inside the second's
    // payload; and each directive in a member of its own.
    const cftest::GzipMember both =
        cftest::gzipMember({first, second.substr(0, inPayload), second.substr(inPayload)});
    const std::string firstMember = cftest::gzipMember({first}).bytes();
    const cftest::GzipMember secondMember = cftest::gzipMember({second});
    const auto withFlags = [](const cftest::GzipMember& member, char flags) {
        return member.header.substr(0, 3) + flags + member.header.substr(4);
    };
    const auto withTrailerByteFlipped = [&both](size_t at) {
        std::string trailer = both.trailer;
        trailer[at] = static_cast<char>(trailer[at] ^ 0x01);
        return both.header + both.deflated + trailer;
    };
    return {
        {"header cut short", firstMember + secondMember.bytes().substr(0, 7), Heard::Answer,
         Heard::Nothing},
        {"deflate data cut short in a payload",
         both.header + both.deflated.substr(0, both.pieceEnds[1]), Heard::Answer, Heard::Failure},
        {"trailer cut short", both.bytes().substr(0, both.bytes().size() - 3), Heard::Answer,
         Heard::Answer},
        {"wrong CRC-32", withTrailerByteFlipped(0), Heard::Answer, Heard::Answer},
        {"wrong ISIZE", withTrailerByteFlipped(4), Heard::Answer, Heard::Answer},
        // A block of the reserved type 3 where the second directive starts.
        {"broken deflate data",
         both.header + both.deflated.substr(0, both.pieceEnds[0]) + "\xff" +
             both.deflated.substr(both.pieceEnds[0]) + both.trailer,
         Heard::Answer, Heard::Nothing},
        {"extra field past the file's end",
         firstMember + withFlags(secondMember, 0x04) + "\xff\xff" + secondMember.deflated +
             secondMember.trailer,
         Heard::Answer, Heard::Nothing},
        {"file name without its zero byte",
         firstMember + withFlags(secondMember, 0x08) + "commands.txt", Heard::Answer,
         Heard::Nothing},
        {"reserved flag bits", withFlags(both, 0x20) + both.deflated + both.trailer, Heard::Nothing,
         Heard::Nothing},
        {"garbage after a member", both.bytes() + "garbage\n", Heard::Answer, Heard::Answer},
    };
}

// A gzip command file that cannot be read to its true end fails the job:
// the directives before the damage are carried out, one that runs into it
// is not (a payload cut short gets "-1"), and the filter ends with 255 and
// removes the option-named file under the usual rules. A wrong CRC-32 or
// ISIZE, or bytes after the last member, show only after the member's
// data, all of which goes out first.
TEST_F(CommandFilterProcess, DamagedCompressedCommandFilesEndWith255AfterTheDirectivesBefore) {
    const size_t cases = damagedCommandFiles(0, 0).size();
    for (size_t index = 0; index < cases; ++index) {
        std::remove(log_.c_str());
        const std::string number = std::to_string(index + 1);
        ReplyClient first(dir_, "first-" + number);
        ReplyClient second(dir_, "second-" + number);
        const DamageCase testCase = damagedCommandFiles(first.port(), second.port())[index];
        SCOPED_TRACE(testCase.name);
        const std::string path = commandFile(testCase.bytes, "damaged-" + number);
        EXPECT_FALSE(gzipFindsItWhole(path, dir_.file("gzip-" + number)));

        EXPECT_EQ(run(std::nullopt, "OVCallCommandFileFilter=" + path).exitStatus, 255);
        EXPECT_TRUE(removedIfTheSubmittersOwn(path));
        size_t answers = 0;
        for (auto [client, heard] :
             {std::pair{&first, testCase.first}, {&second, testCase.second}}) {
            if (heard == Heard::Nothing) {
                // The filter has ended: a connection it made would be listed.
                client->stop();
                EXPECT_EQ(client->statusLines(), Lines{});
                continue;
            }
            client->finish();
            answers += heard == Heard::Answer ? 1 : 0;
            EXPECT_EQ(client->statusLines(),
                      (Lines{heard == Heard::Answer ? "connection 1: answer 9 bytes"
                                                    : "connection 1: failure"}));
        }
        EXPECT_EQ(logLinesStartingWith("send ").size(), answers) << "requests the printer got";
    }
}

// gzip reads every member of a file, one after the other, and so does the
// filter: libcups's own member, an empty one, and one with every optional
// header field.
TEST_F(CommandFilterProcess, EveryMemberOfACompressedCommandFileIsRead) {
    ReplyClient first(dir_, "first");
    ReplyClient second(dir_, "second");
    cftest::writeGzipFile(dir_.file("first.gz"), exchange("<a/>", first.port()));
    const std::string path =
        commandFile(phtest::readFile(dir_.file("first.gz")) + cftest::gzipMember({}).bytes() +
                    cftest::gzipMemberWithEveryHeaderField(exchange("<b/>", second.port())));
    EXPECT_TRUE(gzipFindsItWhole(path, dir_.file("gzip")));

    EXPECT_EQ(run(path).exitStatus, 0);
    first.finish();
    second.finish();
    EXPECT_EQ(first.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
    EXPECT_EQ(second.statusLines(), (Lines{"connection 1: answer 9 bytes"}));
}

} // namespace
