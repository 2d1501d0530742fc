// The filter under the private CUPS scheduler of the `cups` fixture: a
// command file submitted with lp reaches the simulated printer, its answer
// reaches the waiting client, and the job completes.
#include "cups_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#ifndef PH_CUPS_FIXTURE_DIR
#error "PH_CUPS_FIXTURE_DIR must name the cups fixture's folder"
#endif

namespace {

using namespace std::chrono_literals;

TEST(CommandFilterCups, SubmittedCommandFileIsAnsweredAndTheJobCompletes) {
    std::string error;
    const auto fixture = ph::cupsfixture::loadCupsFixture(PH_CUPS_FIXTURE_DIR, error);
    ASSERT_TRUE(fixture) << error;
    cftest::TempDir dir;
    cftest::ReplyClient client(dir, "client", {"--timeout", "60"});
    const std::string payload = "<request>through the scheduler</request>";
    // The first line lets CUPS recognise a command file by its content too.
    cftest::writeFile(dir / "job.cmd", "#CUPS-COMMAND\nSendXmlData.4." +
                                           std::to_string(payload.size()) + ".viacups." +
                                           std::to_string(client.port()) + "\n" + payload);
    const cftest::EnvChanges env = {{"HOME", dir.path()}, {"CUPS_SERVER", std::nullopt}};
    const cftest::ProcessResult submitted =
        cftest::runProgram("/usr/bin/lp",
                           {"lp", "-h", fixture->cupsServer, "-d", fixture->queue, "-o",
                            "document-format=application/vnd.cups-command", dir / "job.cmd"},
                           env, dir / "lp");
    ASSERT_EQ(submitted.exitStatus, 0) << cftest::readFile(dir / "lp.err");
    const std::string requestLine = cftest::readFile(dir / "lp.out");
    const std::string prefix = "request id is ";
    ASSERT_EQ(requestLine.rfind(prefix, 0), 0u) << requestLine;
    const std::string jobId =
        requestLine.substr(prefix.size(), requestLine.find(' ', prefix.size()) - prefix.size());

    EXPECT_EQ(client.finish(90s).exitStatus, 0);
    const std::string answer = client.answer(1);
    EXPECT_EQ(answer.rfind("<?xml", 0), 0u) << answer;
    EXPECT_NE(answer.find("<long key=\"request-size\">" + std::to_string(payload.size())),
              std::string::npos)
        << answer;
    EXPECT_NE(cftest::readFile(fixture->devsimLog).find("X-Device-Init-Text=viacups"),
              std::string::npos);

    bool completed = false;
    for (int attempt = 0; attempt < 300 && !completed; ++attempt) {
        cftest::runProgram(
            "/usr/bin/lpstat",
            {"lpstat", "-h", fixture->cupsServer, "-W", "completed", "-o", fixture->queue}, env,
            dir / "lpstat");
        completed = cftest::readFile(dir / "lpstat.out").find(jobId + " ") != std::string::npos;
        if (!completed) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(completed) << jobId << " is not among the completed jobs";
}

} // namespace
