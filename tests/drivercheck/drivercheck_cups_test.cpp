// SPDX-License-Identifier: Apache-2.0
// drivercheck's queue look-up against the real private scheduler of the
// `cups` fixture: the device URI printed is the one cupsd holds.
#include "cups_fixture.h"
#include "files.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Keeps the exit status and standard output of one run. Standard error is not kept, so a failed
// expectation can show only out.
struct QueueRun {
    int status;
    std::string out;
};

// CUPS_SERVER points the child at the fixture's scheduler rather than at the one the machine is
// set up for. The output is read into the result while dir still exists.
QueueRun checkQueue(const ph::cupsfixture::CupsFixture& cups, const std::string& queue) {
    phtest::TempDir dir;
    const phtest::ProcessResult result =
        phtest::runProgram({.argv = {"drivercheck", "--queue", queue},
                            .environment = ph::environmentWith({"CUPS_SERVER=" + cups.cupsServer}),
                            .builtHere = true,
                            .program = PH_DRIVERCHECK_PATH},
                           dir.file("check"), 30s);
    return {result.exitStatus, phtest::readFile(dir.file("check.out"))};
}

TEST(DriverCheckQueue, DeviceUriFromTheScheduler) {
    std::string error;
    const auto cups = ph::cupsfixture::loadCupsFixture(PH_CUPS_FIXTURE_DIR, error);
    // ASSERT ends the test here, because the lines below dereference cups.
    ASSERT_TRUE(cups) << "no private scheduler: " << error;

    const QueueRun known = checkQueue(*cups, cups->queue);
    EXPECT_EQ(known.status, 0) << known.out;
    // The newline belongs to the text sought, so a longer URI that merely starts with the expected
    // one does not match.
    EXPECT_NE(known.out.find("queue " + cups->queue + ": device URI " + cups->deviceUri + "\n"),
              std::string::npos)
        << known.out;

    // The scheduler does answer here, so the message must blame the queue name and not the
    // connection.
    const QueueRun unknown = checkQueue(*cups, "no-such-queue");
    EXPECT_EQ(unknown.status, 1) << unknown.out;
    EXPECT_NE(unknown.out.find("queue no-such-queue: not a destination of the scheduler at " +
                               cups->cupsServer),
              std::string::npos)
        << unknown.out;
    EXPECT_NE(unknown.out.find("drivercheck: FAILED: queue no-such-queue: device URI not found"),
              std::string::npos)
        << unknown.out;
}

} // namespace
