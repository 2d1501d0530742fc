// The filter under the private CUPS scheduler of the `cups` fixture: a
// command file submitted with lp reaches the simulated printer, its answer
// reaches the waiting client, and the job completes; a job cancelled while
// the filter waits on its client ends at once, and the filter with it.
#include "cups_fixture.h"
#include "files.h"
#include "process.h"
#include "temp_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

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

    // Submits a command file with lp; the job id, or empty on failure.
    std::string submit(const std::string& commands) {
        // The first line lets CUPS recognise a command file by its content.
        phtest::writeFile(dir_.file("job.cmd"), "#CUPS-COMMAND\n" + commands);
        const phtest::ProcessResult submitted =
            client("lp", {"-d", fixture_->queue, "-o",
                          "document-format=application/vnd.cups-command", dir_.file("job.cmd")});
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

} // namespace
