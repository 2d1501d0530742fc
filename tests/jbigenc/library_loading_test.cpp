// SPDX-License-Identifier: Apache-2.0
// Process tests of how the worker finds JBIG-KIT. A preloaded interposer
// hides chosen library names from dlopen and logs every name tried.
#include "files.h"
#include "jbig_table.h"
#include "page_patterns.h"
#include "temp_dir.h"
#include "worker_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the real worker under an interposer that hides library names, then judges it by exit
// status, output, logged attempts and how much input it took. runWith prepares the files, starts
// the worker, drains its pipes, waits for its end and gathers the results in a LoadRun, with the
// log parsed by readLog. The expected logs follow the order of kJbigLibraryNames, so a change to
// that list changes them too.
struct Attempt {
    std::string name;
    std::string outcome;
};

std::vector<Attempt> readLog(const std::string& path) {
    std::vector<Attempt> attempts;
    const std::vector<unsigned char> text = phtest::readBytes(path);
    std::istringstream lines(std::string(text.begin(), text.end()));
    // Each entry is two words separated by white space; a name without an outcome at the end of
    // the log is dropped.
    for (Attempt a; lines >> a.name >> a.outcome;) {
        attempts.push_back(a);
    }
    return attempts;
}

struct LoadRun {
    // The status and the consumed count start at -1, so a run whose worker never started does not
    // pass for a clean exit that read nothing.
    int status = -1;
    Bytes output;
    Bytes errors;
    off_t consumed = -1;
    std::vector<Attempt> attempts;
};

LoadRun runWith(const phtest::TempDir& dir, const std::string& hide, const std::string& libraryPath,
                const Bytes& input) {
    LoadRun run;
    const std::string inputPath = dir.file("input.bin");
    const std::string log = dir.file("dlopen.log");
    // A folder may serve several runs, and attempts left from an earlier one would be counted
    // again.
    std::filesystem::remove(log);
    phtest::writeFile(inputPath, input);
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + PH_DLOPEN_HIDE_PATH,
                                    "PH_DLOPEN_HIDE=" + hide, "PH_DLOPEN_LOG=" + log};
    if (!libraryPath.empty()) {
        env.push_back("LD_LIBRARY_PATH=" + libraryPath);
    }
    UniqueFd in(open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    ph::Child worker;
    if (!in || !startWorker(env, {in.get(), ph::kMakePipe, ph::kMakePipe}, worker)) {
        return run;
    }
    // Both pipes are read to their end before the wait, as a worker stuck on a full pipe would not
    // exit.
    run.output = phtest::readToEnd(worker.out.get());
    run.errors = phtest::readToEnd(worker.err.get());
    waitForEnd(worker, run.status);
    // The worker's descriptor shares its file offset with this one, so the current position tells
    // how many bytes the worker has read.
    run.consumed = lseek(in.get(), 0, SEEK_CUR);
    run.attempts = readLog(log);
    return run;
}

std::string allNames() {
    std::string names;
    for (const char* name : kJbigLibraryNames) {
        // Builds the colon-separated list that the interposer's hide variable takes, with no colon
        // before the first name.
        names += (names.empty() ? "" : ":") + std::string(name);
    }
    return names;
}

bool exitedWithZero(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(JbigencLibraryLoading, FallsBackToALaterNameWhenTheFirstIsAbsent) {
    phtest::TempDir dir;
    const Bitmap page = makePage(PagePattern::Text, 128, 64, 1);
    const LoadRun run = runWith(dir, kJbigLibraryNames[0], "", pageInput(page));
    EXPECT_TRUE(exitedWithZero(run.status));
    EXPECT_TRUE(run.errors.empty());

    // The names are tried in their order up to the first that opens.
    ASSERT_GE(run.attempts.size(), 2u);
    // At least two attempts are needed, the hidden name and the one that opened. How many lie
    // between depends on which names the machine has installed.
    ASSERT_LE(run.attempts.size(), kJbigLibraryNames.size());
    for (std::size_t i = 0; i < run.attempts.size(); ++i) {
        EXPECT_EQ(run.attempts[i].name, kJbigLibraryNames[i]);
        // With three attempts, for example, the outcomes must read hidden, missing, opened.
        const char* expected =
            i == 0 ? "hidden" : (i + 1 == run.attempts.size() ? "opened" : "missing");
        EXPECT_EQ(run.attempts[i].outcome, expected) << run.attempts[i].name;
    }
    std::vector<std::vector<unsigned char>> frames;
    ASSERT_TRUE(splitFrames(run.output, frames));
    ASSERT_EQ(frames.size(), 1u);
    std::string error;
    const std::optional<Bitmap> decoded = decodeWithJbgtopbm(dir, frames[0], error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->bits, page.bits);
}

struct NoEncoderCase {
    const char* name;
    std::string hide;
    std::string libraryPath;
    std::vector<std::string> expectedLog;
};

// In the second case only the first name is hidden and the library path leads to the incomplete
// library. Its log stops at the name that opened: a library without the entry points ends the
// search instead of passing it on to the next name.
TEST(JbigencLibraryLoading, WithoutAUsableLibraryTheWorkerEndsBeforeReading) {
    const std::vector<NoEncoderCase> cases = {
        {"no library under any name",
         allNames(),
         "",
         {"libjbig.so hidden", "libjbig.so.2.1 hidden", "libjbig.so.2.0 hidden",
          "libjbig.so.0 hidden"}},
        {"a library without the encoder's entry points",
         kJbigLibraryNames[0],
         PH_INCOMPLETE_JBIG_DIR,
         {"libjbig.so hidden", "libjbig.so.2.1 opened"}},
    };
    phtest::TempDir dir;
    const Bytes input = pageInput(makePage(PagePattern::Blank, 64, 8));
    for (const NoEncoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadRun run = runWith(dir, c.hide, c.libraryPath, input);
        EXPECT_TRUE(exitedWithZero(run.status));
        EXPECT_TRUE(run.output.empty());
        EXPECT_TRUE(run.errors.empty());
        // An offset of 0 shows that not even the page header was taken from the input.
        EXPECT_EQ(run.consumed, 0);
        std::vector<std::string> log;
        for (const Attempt& a : run.attempts) {
            log.push_back(a.name + " " + a.outcome);
        }
        EXPECT_EQ(log, c.expectedLog);
    }
}

} // namespace
