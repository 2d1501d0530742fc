// SPDX-License-Identifier: Apache-2.0
// Loading the two driver libraries: use counting, refusal of incomplete
// libraries without leaving anything loaded, and the composed paths.
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pw_test;

namespace {

// The driver-library files the worker has mapped right now.
bool mapsFileUnder(pid_t pid, const std::string& folder) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(folder) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(Loading, TwoUsesUnloadOnceAtTheSecondRelease) {
    TempDir dir;
    auto w = startWorker(dir);
    const std::string root = fixtureRoot("procwrap-fake");
    ASSERT_EQ(w->writerNew(root).result, 0);
    ASSERT_EQ(w->writerNew(root).result, 0);
    EXPECT_EQ(w->release().result, 0);
    EXPECT_EQ(countLinesStartingWith(readLines(dir.file("calls.log")), "Cleanup"), 0);
    EXPECT_TRUE(mapsFileUnder(w->pid(), root));
    EXPECT_EQ(w->release().result, 0);
    EXPECT_EQ(w->release().result, 0) << "a release with nothing held still answers 0";
    const auto calls = readLines(dir.file("calls.log"));
    EXPECT_EQ(countLinesStartingWith(calls, "Cleanup"), 1);
    EXPECT_EQ(countLinesStartingWith(calls, "Set_New"), 2);
    EXPECT_EQ(countLinesStartingWith(calls, "Set_Destroy"), 2)
        << "the replaced writer and the one left open at the end are both ended";
    EXPECT_FALSE(mapsFileUnder(w->pid(), root));
}

TEST(Loading, IncompleteOrMissingLibrariesLeaveNothingLoaded) {
    const std::vector<std::string> roots = {
        fixtureRoot("procwrap-xml-missing"),  // one of the 31 names is missing
        fixtureRoot("procwrap-comm-missing"), // no sendXmlData
        fixtureRoot("no-such-root"),
    };
    for (const std::string& root : roots) {
        TempDir dir;
        auto w = startWorker(dir);
        EXPECT_EQ(w->writerNew(root).result, -1) << root;
        EXPECT_FALSE(mapsFileUnder(w->pid(), root)) << root;
        EXPECT_EQ(w->release().result, 0);
        EXPECT_EQ(readLines(dir.file("calls.log")).size(), 0u) << root;
        // The failed load left the count at zero: a good root loads afresh
        // and one release unloads it.
        EXPECT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
        EXPECT_EQ(w->release().result, 0);
        EXPECT_EQ(countLinesStartingWith(readLines(dir.file("calls.log")), "Cleanup"), 1) << root;
    }
}

TEST(Loading, RootIsIgnoredWhileLoaded) {
    TempDir dir;
    auto w = startWorker(dir);
    ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    EXPECT_EQ(w->writerNew("/no/such/root").result, 0);
}

TEST(Loading, RootIsUsedAsSentTrailingSlashIncluded) {
    TempDir dir;
    auto w = startWorker(dir, {"LD_DEBUG=files"});
    const std::string root = fixtureRoot("procwrap-fake") + "/";
    ASSERT_EQ(w->writerNew(root).result, 0);
    EXPECT_EQ(w->release().result, 0);
    w->closeCommandPipe();
    w->waitForExit();
    const std::string err = w->takeStderr();
    EXPECT_NE(err.find(root + "/Bidi/libovpd_utilr.so"), std::string::npos);
    EXPECT_NE(err.find(root + "/Libs/libPortwardr.so"), std::string::npos);
}

// The XML library's path is composed in a 2048-byte buffer, terminator
// included; "/Bidi/libovpd_utilr.so" takes 22 bytes of it and the device
// library's path is one byte shorter. Slashes pad the real fixture root to
// an exact length, since the system reads a run of them as one.
TEST(Loading, RootFitsThePathBufferToTheLastByte) {
    struct Case {
        size_t rootLength;
        int32_t result;
    };
    const Case cases[] = {{2025, 0}, {2026, -1}, {4096, -1}};
    const std::string fixture = fixtureRoot("procwrap-fake");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootLength);
        ASSERT_LT(fixture.size(), c.rootLength);
        const std::string root = fixture + std::string(c.rootLength - fixture.size(), '/');
        TempDir dir;
        auto w = startWorker(dir);
        EXPECT_EQ(w->writerNew(root).result, c.result);
        EXPECT_EQ(w->release().result, 0);
        EXPECT_EQ(w->writerNew(fixture).result, 0) << "a refused root leaves no trace";
        EXPECT_EQ(w->release().result, 0);
    }
}
