// SPDX-License-Identifier: Apache-2.0
// The filter under the private CUPS scheduler of the `cups` fixture: a
// command file submitted with lp reaches the simulated printer, its answer
// reaches the waiting client, and the job completes; a job cancelled while
// the filter waits on its client ends at once, and the filter with it. And
// what a submitter can reach with a job sent compressed, which makes the
// filter read the file a job option names, under a user name it only
// claims: no file of a shared folder is removed, and no job the scheduler
// kept is carried out again.
#include "cups_fixture.h"
#include "files.h"
#include "process.h"
#include "temp_dir.h"
#include "test_support.h"

#include <cups/cups.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#ifndef PH_CUPS_FIXTURE_DIR
#error "PH_CUPS_FIXTURE_DIR must name the cups fixture's folder"
#endif

namespace {

using namespace std::chrono_literals;
using ph::cupsfixture::CupsFixture;

class CommandFilterCups : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        fixture_ = ph::cupsfixture::loadCupsFixture(PH_CUPS_FIXTURE_DIR, error);
        ASSERT_TRUE(fixture_) << error;
    }

    // Submits a command file with lp, as `user` when one is given; the job
    // id, or empty on failure.
    std::string submit(const std::string& commands, const std::string& user = "") {
        // The first line lets CUPS recognise a command file by its content.
        phtest::writeFile(dir_.file("job.cmd"), "#CUPS-COMMAND\n" + commands);
        std::vector<std::string> args = {"-d", fixture_->queue, "-o",
                                         "document-format=application/vnd.cups-command"};
        if (!user.empty()) {
            args.insert(args.end(), {"-U", user});
        }
        args.push_back(dir_.file("job.cmd"));
        const phtest::ProcessResult submitted = client("lp", args);
        const std::string requestLine = phtest::readFile(dir_.file("lp.out"));
        const std::string prefix = "request id is ";
        EXPECT_EQ(submitted.exitStatus, 0) << phtest::readFile(dir_.file("lp.err"));
        if (submitted.exitStatus != 0 || requestLine.rfind(prefix, 0) != 0) {
            return {};
        }
        return requestLine.substr(prefix.size(),
                                  requestLine.find(' ', prefix.size()) - prefix.size());
    }

    // Runs a CUPS client command against the private scheduler; its output
    // goes to <dir>/<name>.out and .err.
    phtest::ProcessResult client(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {name, "-h", fixture_->cupsServer});
        return phtest::runProgram({.argv = args,
                                   .environment = ph::environmentWith(
                                       {"HOME=" + dir_.path(), "CUPS_SERVER" /* removed */}),
                                   .program = "/usr/bin/" + name},
                                  dir_.file(name));
    }

    // Whether the job is among the ended ones (completed, cancelled or
    // aborted) within 30 s.
    bool jobEnded(const std::string& jobId) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            client("lpstat", {"-W", "completed", "-o", fixture_->queue});
            if (phtest::readFile(dir_.file("lpstat.out")).find(jobId + " ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until the simulated printer's log holds `text`.
    bool printerSaw(const std::string& text) {
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (phtest::readFile(fixture_->devsimLog).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Waits until the scheduler has seen the job's commandfilter end, as
    // the filter's own line in its log says: a job whose filter failed is
    // stopped, not ended, and stays listed until it is cancelled.
    bool filterEnded(const std::string& jobId) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            const std::string lines = filterLogLines(jobId);
            if (lines.find(") exited ") != std::string::npos ||
                lines.find(") stopped with status ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The scheduler's lines about the job's commandfilter process.
    std::string filterLogLines(const std::string& jobId) const {
        std::string lines;
        const std::string job = "[Job " + jobId.substr(jobId.rfind('-') + 1) + "]";
        for (const std::string& line :
             phtest::readLines(fixture_->schedulerRoot + "/log/error_log")) {
            if (line.find(job) != std::string::npos &&
                line.find("commandfilter)") != std::string::npos) {
                lines += line + "\n";
            }
        }
        return lines;
    }

    // Sends a Print-Job as any IPP client may: the document gzip'd, with
    // compression=gzip, so the scheduler expands it in a filter of its own
    // and the command filter gets 6 arguments and reads the file that the
    // job option names; the requesting user is whatever name the client
    // claims. The job id as "queue-N", or empty on failure.
    std::string submitCompressed(const std::string& claimedUser, const std::string& namedFile) {
        cftest::writeGzipFile(dir_.file("job.cmd.gz"), "#CUPS-COMMAND\n# see the option\n");
        const std::string host = fixture_->cupsServer.substr(0, fixture_->cupsServer.find(':'));
        const int port = std::stoi(fixture_->cupsServer.substr(host.size() + 1));
        std::unique_ptr<http_t, decltype(&httpClose)> http(
            httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000,
                         nullptr),
            &httpClose);
        EXPECT_TRUE(http) << "no connection to " << fixture_->cupsServer;
        if (!http) {
            return {};
        }
        const std::string resource = "/printers/" + fixture_->queue;
        const std::string uri = "ipp://" + fixture_->cupsServer + resource;
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     claimedUser.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "application/vnd.cups-command");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr, "gzip");
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "OVCallCommandFileFilter", nullptr,
                     namedFile.c_str());
        std::unique_ptr<ipp_t, decltype(&ippDelete)> response(
            cupsDoFileRequest(http.get(), request, resource.c_str(),
                              dir_.file("job.cmd.gz").c_str()),
            &ippDelete);
        ipp_attribute_t* jobId =
            response ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
        EXPECT_NE(jobId, nullptr) << "Print-Job: " << cupsLastErrorString();
        if (jobId == nullptr) {
            return {};
        }
        return fixture_->queue + "-" + std::to_string(ippGetInteger(jobId, 0));
    }

    // A folder of the test that the filter's user, lp, may reach.
    std::string reachableFolder(const std::string& name, const char* owner, const char* group,
                                mode_t mode) {
        EXPECT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        const std::string folder = dir_.file(name);
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(chown(folder.c_str(), uidOf(owner), gidOf(group)), 0);
        EXPECT_EQ(chmod(folder.c_str(), mode), 0);
        return folder;
    }

    static uid_t uidOf(const char* user) {
        const passwd* entry = getpwnam(user);
        return entry != nullptr ? entry->pw_uid : static_cast<uid_t>(-1);
    }

    static gid_t gidOf(const char* group) {
        const struct group* entry = getgrnam(group);
        return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
    }

    // How many times the simulated printer was sent this init text.
    size_t printerSawTimes(const std::string& initText) const {
        const std::string log = phtest::readFile(fixture_->devsimLog);
        const std::string needle = " X-Device-Init-Text=" + initText + " ";
        size_t times = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
            ++times;
        }
        return times;
    }

    std::optional<CupsFixture> fixture_;
    phtest::TempDir dir_;
};

std::string sendXmlData(const std::string& payload, const std::string& init, int port) {
    return "SendXmlData.4." + std::to_string(payload.size()) + "." + init + "." +
           std::to_string(port) + "\n" + payload;
}

TEST_F(CommandFilterCups, SubmittedCommandFileIsAnsweredAndTheJobCompletes) {
    cftest::ReplyClient reply(dir_, "client", {"--timeout", "60"});
    const std::string payload = "<request>through the scheduler</request>";
    const std::string jobId = submit(sendXmlData(payload, "viacups", reply.port()));
    ASSERT_FALSE(jobId.empty());

    EXPECT_EQ(reply.finish(90s).exitStatus, 0);
    const std::string answer = reply.answer(1);
    EXPECT_EQ(answer.rfind("<?xml", 0), 0u) << answer;
    EXPECT_NE(answer.find("<long key=\"request-size\">" + std::to_string(payload.size())),
              std::string::npos)
        << answer;
    EXPECT_NE(phtest::readFile(fixture_->devsimLog).find("X-Device-Init-Text=viacups"),
              std::string::npos);
    EXPECT_TRUE(jobEnded(jobId)) << jobId << " is not among the completed jobs";
}

TEST_F(CommandFilterCups, CancelWhileTheFilterWaitsOnItsClientEndsTheFilterCleanly) {
    cftest::ReplyClient silent(dir_, "silent", {"--no-ack", "--timeout", "60"});
    cftest::ReplyClient next(dir_, "next", {"--timeout", "5"});
    const std::string jobId = submit(sendXmlData("<a/>", "viacancel", silent.port()) +
                                     sendXmlData("<b/>", "aftercancel", next.port()));
    ASSERT_FALSE(jobId.empty());
    ASSERT_TRUE(printerSaw("X-Device-Init-Text=viacancel"));
    ASSERT_EQ(client("cancel", {jobId}).exitStatus, 0) << phtest::readFile(dir_.file("cancel.err"));
    EXPECT_TRUE(jobEnded(jobId));

    silent.finish(90s);
    ASSERT_FALSE(silent.statusLines().empty());
    const std::string heard = silent.statusLines().at(0);
    EXPECT_TRUE(heard == "connection 1: failure" ||
                (heard.rfind("connection 1: length ", 0) == 0 &&
                 heard.ends_with(", not acknowledged, closed by the filter")))
        << heard;
    next.finish(90s);
    EXPECT_EQ(next.statusLines().at(0).rfind("connection 1: timed out", 0), 0u)
        << "a directive started after the cancel";
    EXPECT_EQ(phtest::readFile(fixture_->devsimLog).find("X-Device-Init-Text=aftercancel"),
              std::string::npos);
    // The filter ended by itself, not by the signal's default action.
    EXPECT_NE(filterLogLines(jobId).find("exited with no errors"), std::string::npos)
        << filterLogLines(jobId);
}

// The user "daemon" stands for bob, whose name anyone may claim. A file of
// his in a folder that any user may write (no sticky bit) is read, and left
// in place; one in a folder he keeps for the filter (his own, group lp) is
// removed as at any end of a job.
TEST_F(CommandFilterCups, AClaimedUserCannotHaveAFileOfASharedFolderRemoved) {
    const struct {
        const char* name;
        const char* folderOwner;
        const char* folderGroup;
        mode_t folderMode;
        bool removed;
    } cases[] = {
        {"shared", "root", "root", 0777, false},
        {"bobs", "daemon", "lp", 0770, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string folder = reachableFolder(testCase.name, testCase.folderOwner,
                                                   testCase.folderGroup, testCase.folderMode);
        cftest::ReplyClient reply(dir_, std::string("client-") + testCase.name,
                                  {"--timeout", "60"});
        const std::string initText = std::string("claimed-") + testCase.name;
        const std::string path = folder + "/commands";
        phtest::writeFile(path, sendXmlData("<bob/>", initText, reply.port()));
        ASSERT_EQ(chown(path.c_str(), uidOf("daemon"), gidOf("daemon")), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);

        const std::string jobId = submitCompressed("daemon", path);
        ASSERT_FALSE(jobId.empty());
        EXPECT_EQ(reply.finish(90s).exitStatus, 0);
        EXPECT_EQ(reply.statusLines().at(0).rfind("connection 1: answer ", 0), 0u)
            << reply.statusLines().at(0);
        ASSERT_TRUE(jobEnded(jobId));
        EXPECT_NE(filterLogLines(jobId).find("exited with no errors"), std::string::npos)
            << filterLogLines(jobId);
        EXPECT_EQ(phtest::pathExists(path), !testCase.removed);
    }
}

// bob (here "bin") prints a command file; the scheduler keeps the document
// in its spool, readable by the filter's user only. A job that names that
// document is refused as one naming a file that cannot be opened: bob's
// directive reaches the printer once, from his own job, and never again.
TEST_F(CommandFilterCups, AKeptJobOfAnotherUserIsNeverCarriedOutAgain) {
    cftest::ReplyClient bobs(dir_, "bobs", {"--timeout", "60"});
    const std::string initText = "kept-" + std::to_string(getpid());
    const std::string bobsJob = submit(sendXmlData("<secret/>", initText, bobs.port()), "bin");
    ASSERT_FALSE(bobsJob.empty());
    EXPECT_EQ(bobs.finish(90s).exitStatus, 0);
    ASSERT_TRUE(jobEnded(bobsJob));
    char document[32] = {};
    std::snprintf(document, sizeof document, "/spool/d%05d-001",
                  std::stoi(bobsJob.substr(bobsJob.rfind('-') + 1)));
    const std::string kept = fixture_->schedulerRoot + document;
    ASSERT_TRUE(phtest::pathExists(kept)) << kept;
    ASSERT_EQ(printerSawTimes(initText), 1u);

    const std::string replay = submitCompressed("daemon", kept);
    ASSERT_FALSE(replay.empty());
    ASSERT_TRUE(filterEnded(replay)) << filterLogLines(replay);
    EXPECT_NE(filterLogLines(replay).find("stopped with status 255"), std::string::npos)
        << filterLogLines(replay);
    EXPECT_EQ(printerSawTimes(initText), 1u);
    EXPECT_TRUE(phtest::pathExists(kept));
    // The failed job stays stopped until it is cancelled.
    client("cancel", {replay});
    EXPECT_TRUE(jobEnded(replay));
}

} // namespace
