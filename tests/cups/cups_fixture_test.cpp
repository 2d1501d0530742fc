// SPDX-License-Identifier: Apache-2.0
// Unit tests of cups_fixture.h: a values file gives every field back as
// written, blanks and quotes included, and a file that lacks a key or
// carries a bad number or line is refused with a message naming it.

#include "cups_fixture.h"
#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ph::cupsfixture::loadCupsFixture;

// Runs loadCupsFixture on values files written into a temporary folder. Each test gets a fixture
// object, and so a folder, of its own, where write puts the text under the name the loader opens.
// Both tests start from kComplete: one loads it as it stands, the other spoils one piece of it per
// case, so a refusal points to that piece.
class CupsFixtureEnvFile : public ::testing::Test {
protected:
    void write(const std::string& text) { phtest::writeFile(dir_.file("values"), text); }

    phtest::TempDir dir_;
};

constexpr const char* kComplete = "CUPS_SERVER=127.0.0.1:20000\n"
                                  "PRIVATE_CUPSD_PID=1234\n"
                                  "PRIVATE_CUPSD_QUEUE=phqueue\n"
                                  "PRIVATE_CUPSD_DEVICE_URI=devsim://127.0.0.1:40000/\n"
                                  "PRIVATE_CUPSD_ROOT=/tmp/build dir/it's=scheduler\n"
                                  "DEVSIM_PID=1230\n"
                                  "DEVSIM_PORT=40000\n"
                                  "DEVSIM_LOG=/tmp/devsim.log\n";

TEST_F(CupsFixtureEnvFile, ACompleteFileFillsEveryField) {
    write(kComplete);
    std::string error;
    const auto f = loadCupsFixture(dir_.path(), error);
    // Stops the test here on failure, since the lines below dereference the optional.
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->cupsServer, "127.0.0.1:20000");
    EXPECT_EQ(f->cupsdPid, 1234);
    EXPECT_EQ(f->queue, "phqueue");
    EXPECT_EQ(f->deviceUri, "devsim://127.0.0.1:40000/");
    EXPECT_EQ(f->schedulerRoot, "/tmp/build dir/it's=scheduler");
    EXPECT_EQ(f->devsimPid, 1230);
    EXPECT_EQ(f->devsimPort, 40000);
    EXPECT_EQ(f->devsimLog, "/tmp/devsim.log");
}

TEST_F(CupsFixtureEnvFile, AMissingKeyABadNumberOrABadLineIsNamed) {
    struct Case {
        std::string from;
        std::string to;
        const char* message;
    };
    // In turn: a key that is gone, a port above 65535, a number with text after its digits, and a
    // line left without any '='.
    const Case cases[] = {
        {"DEVSIM_LOG=/tmp/devsim.log\n", "", "no DEVSIM_LOG"},
        {"DEVSIM_PORT=40000", "DEVSIM_PORT=70000", "not a number in range"},
        {"PRIVATE_CUPSD_PID=1234", "PRIVATE_CUPSD_PID=12x", "not a number in range"},
        {"PRIVATE_CUPSD_QUEUE=phqueue", "PRIVATE_CUPSD_QUEUE", "line 3 is not KEY=VALUE"},
    };
    for (const Case& c : cases) {
        std::string text = kComplete;
        // Each `from` must occur in kComplete exactly as spelled; otherwise find gives npos and
        // replace throws std::out_of_range.
        text.replace(text.find(c.from), c.from.size(), c.to);
        write(text);
        std::string error;
        EXPECT_FALSE(loadCupsFixture(dir_.path(), error)) << c.message;
        // Looks for a part of the message only, because the loader puts the file's path in front.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    std::string error;
    // The folder "absent" is never made, so opening its values file fails before any parsing.
    EXPECT_FALSE(loadCupsFixture(dir_.file("absent"), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

} // namespace
