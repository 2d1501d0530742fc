// SPDX-License-Identifier: Apache-2.0
// Process tests of the jbigenc worker: the real binary on real pipes and
// files, with JBIG-KIT's jbgtopbm and pbmtojbg judging its output.
#include "emulated_launch.h"
#include "files.h"
#include "full_io.h"
#include "page_patterns.h"
#include "stream_io.h"
#include "temp_dir.h"
#include "worker_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;
using Frames = std::vector<Bytes>;

::testing::AssertionResult exitedWithZero(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "wait status " << status;
}

// What one complete run of the worker left behind.
struct WorkerRun {
    int status = -1;
    Frames frames;
    bool framesWhole = false;
    std::string errors;
    off_t consumed = -1; // how far the worker read a file on its input
};

// Runs the worker over `input`, given as a regular file so that afterwards
// the shared file offset tells how much of it the worker read.
WorkerRun runOverFile(const phtest::TempDir& dir, const Bytes& input) {
    WorkerRun run;
    const std::string path = dir.file("input.bin");
    phtest::writeFile(path, input);
    UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ph::Child worker;
    if (!in || !startWorker({}, {in.get(), ph::kMakePipe, ph::kMakePipe}, worker)) {
        return run;
    }
    const Bytes output = phtest::readToEnd(worker.out.get());
    const Bytes errors = phtest::readToEnd(worker.err.get());
    if (!waitForEnd(worker, run.status)) {
        run.status = -1;
    }
    run.framesWhole = splitFrames(output, run.frames);
    run.errors.assign(errors.begin(), errors.end());
    run.consumed = lseek(in.get(), 0, SEEK_CUR);
    return run;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

::testing::AssertionResult decodesTo(const phtest::TempDir& dir, const Bytes& frame,
                                     const Bitmap& page) {
    std::string error;
    const std::optional<Bitmap> decoded = decodeWithJbgtopbm(dir, frame, error);
    if (!decoded) {
        return ::testing::AssertionFailure() << error;
    }
    if (decoded->width != page.width || decoded->height != page.height) {
        return ::testing::AssertionFailure()
               << "decoded " << decoded->width << " x " << decoded->height << ", sent "
               << page.width << " x " << page.height;
    }
    if (decoded->bits != page.bits) {
        return ::testing::AssertionFailure() << "decoded pixels differ";
    }
    return ::testing::AssertionSuccess();
}

// Lines per stripe in the image header (bytes 12..15, big-endian).
std::uint32_t headerStripeLines(const Bytes& bie) {
    return bie.size() < 20 ? 0
                           : (std::uint32_t{bie[12]} << 24) | (std::uint32_t{bie[13]} << 16) |
                                 (std::uint32_t{bie[14]} << 8) | std::uint32_t{bie[15]};
}

// ---- every page comes back exactly ---------------------------------------

// One stream of pages for each stripe setting: small and A4, blank, text,
// halftone and noise, larger pages after smaller ones. The 1-byte page
// comes first: its output (the image header alone is 20 bytes) is far more
// than twice its bitmap, the room the output buffer starts with.
std::vector<Bitmap> pageStream() {
    return {
        makePage(PagePattern::Blank, 8, 1),
        makePage(PagePattern::Blank, 64, 8),
        makePage(PagePattern::Text, 800, 600, 3),
        makePage(PagePattern::Noise, 256, 64, 5),
        makePage(PagePattern::Text, kA4Width600, kA4Height600, 7),
        makePage(PagePattern::Halftone, 1024, 700),
        makePage(PagePattern::Halftone, kA4Width600, kA4Height600),
        makePage(PagePattern::Blank, kA4Width600, kA4Height600),
        makePage(PagePattern::Text, 96, 40, 11),
    };
}

class JbigencRoundTrip : public ::testing::TestWithParam<std::uint64_t> {
protected:
    phtest::TempDir dir_;
};

TEST_P(JbigencRoundTrip, FramesDecodeToTheirPagesAndMatchPbmtojbg) {
    const std::uint64_t stripeLines = GetParam();
    const std::vector<Bitmap> pages = pageStream();
    Bytes input;
    for (const Bitmap& page : pages) {
        const Bytes one = pageInput(page, stripeLines);
        input.insert(input.end(), one.begin(), one.end());
    }
    const WorkerRun run = runOverFile(dir_, input);
    EXPECT_TRUE(exitedWithZero(run.status));
    EXPECT_EQ(run.errors, "");
    ASSERT_TRUE(run.framesWhole);
    ASSERT_EQ(run.frames.size(), pages.size());

    const bool fitsHeader = stripeLines <= 0xFFFFFFFFu;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_TRUE(decodesTo(dir_, run.frames[i], pages[i]));
        if (stripeLines != 0) {
            EXPECT_EQ(headerStripeLines(run.frames[i]),
                      fitsHeader ? stripeLines : std::uint64_t{0xFFFFFFFFu});
        }
        if (fitsHeader) {
            EXPECT_EQ(encodeWithPbmtojbg(dir_, pages[i], stripeLines), run.frames[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StripeLines, JbigencRoundTrip,
                         ::testing::Values(std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{37},
                                           std::uint64_t{100000}, std::uint64_t{0x100000005u},
                                           UINT64_MAX));

TEST(JbigencFrame, WhitePageGivesOneFrameWithTheAgreedImageHeader) {
    phtest::TempDir dir;
    const WorkerRun run = runOverFile(dir, concat({headerBytes(64, 8), Bytes(64, 0)}));
    EXPECT_TRUE(exitedWithZero(run.status));
    ASSERT_TRUE(run.framesWhole);
    ASSERT_EQ(run.frames.size(), 1u);
    const Bytes& bie = run.frames[0];
    ASSERT_GE(bie.size(), 20u);
    // DL, D, P, fill; XD and YD big-endian; MX, MY, order, options.
    EXPECT_EQ(Bytes(bie.begin(), bie.begin() + 4), (Bytes{0, 0, 1, 0}));
    EXPECT_EQ(Bytes(bie.begin() + 4, bie.begin() + 12), (Bytes{0, 0, 0, 64, 0, 0, 0, 8}));
    EXPECT_EQ(Bytes(bie.begin() + 16, bie.begin() + 20), (Bytes{0, 0, 0, 0x48}));
    EXPECT_TRUE(decodesTo(dir, bie, makePage(PagePattern::Blank, 64, 8)));
}

// ---- how the input stream ends -------------------------------------------

struct StreamCase {
    const char* name;
    Bytes input;
    std::size_t frames;
    off_t consumed;
};

std::vector<StreamCase> streamCases() {
    const Bytes page = pageInput(makePage(PagePattern::Text, 64, 32, 2));
    const auto pageSize = static_cast<off_t>(page.size());
    const Bytes trailing(4096, 0x55);
    return {
        {"one page, then end of input", page, 1, pageSize},
        {"two pages of the same size", concat({page, page}), 2, 2 * pageSize},
        {"zero width before a page", concat({headerBytes(0, 32), page}), 0, 16},
        {"zero height before a page", concat({headerBytes(64, 0), page}), 0, 16},
        {"all-zero header between pages", concat({page, Bytes(16, 0), page}), 1, pageSize + 16},
        {"end inside a header", Bytes(page.begin(), page.begin() + 3), 0, 3},
        {"end inside a bitmap", Bytes(page.begin(), page.end() - 1), 0, pageSize - 1},
        {"width not a multiple of 8", concat({headerBytes(13, 8), trailing}), 0, 16},
        {"1 to 7 pixels", concat({headerBytes(7, 1), trailing}), 0, 16},
        {"negative width", concat({headerBytes(-8, 8), trailing}), 0, 16},
        {"negative height", concat({headerBytes(8, -1), trailing}), 0, 16},
        {"both negative", concat({headerBytes(-8, -16), trailing}), 0, 16},
        {"pixel count wraps to 0", concat({headerBytes(65536, 65536), trailing}), 0, 16},
        {"pixel count past 2^31 - 1", concat({headerBytes(8, 268435456), trailing}), 0, 16},
        {"page, then a width it cannot encode", concat({page, headerBytes(12, 8), trailing}), 1,
         pageSize + 16},
    };
}

TEST(JbigencStream, EndsCleanlyWhereverTheInputStopsOrGoesWrong) {
    phtest::TempDir dir;
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        const WorkerRun run = runOverFile(dir, c.input);
        EXPECT_TRUE(exitedWithZero(run.status));
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(run.framesWhole);
        EXPECT_EQ(run.frames.size(), c.frames);
        EXPECT_EQ(run.consumed, c.consumed);
    }
}

class JbigencLiveWorker : public ::testing::Test {
protected:
    void SetUp() override {
        if (ph::kUnderEmulation) {
            // /proc shows the emulator's own system calls, numbered as the
            // build machine numbers them, so the worker's wait cannot be seen.
            GTEST_SKIP() << "the worker's blocking call is not visible under emulation";
        }
        ASSERT_TRUE(startWorker({}, {}, worker_));
    }

    // The worker ends with status 0, writing nothing more on either output.
    void expectCleanEnd() {
        EXPECT_TRUE(phtest::readToEnd(worker_.out.get()).empty());
        int status = -1;
        EXPECT_TRUE(waitForEnd(worker_, status));
        EXPECT_TRUE(phtest::readToEnd(worker_.err.get()).empty());
        EXPECT_TRUE(exitedWithZero(status));
    }

    void roundTrip(const Bitmap& page) {
        ASSERT_TRUE(sendPage(worker_.in.get(), {page.width, page.height, 0}, page.bits));
        Bytes frame;
        ASSERT_EQ(readFrame(worker_.out.get(), frame), FrameRead::Frame);
        EXPECT_TRUE(decodesTo(dir_, frame, page));
    }

    phtest::TempDir dir_;
    ph::Child worker_;
    const Bitmap page_ = makePage(PagePattern::Text, 320, 200, 9);
};

TEST_F(JbigencLiveWorker, HeaderArrivingInPiecesIsReadAsOne) {
    const Bytes input = pageInput(page_);
    ASSERT_TRUE(writeFull(worker_.in.get(), input.data(), 3).complete());
    ASSERT_TRUE(waitUntilBlockedInPoll(worker_.process.get()));
    ASSERT_TRUE(writeFull(worker_.in.get(), input.data() + 3, input.size() - 3).complete());
    Bytes frame;
    ASSERT_EQ(readFrame(worker_.out.get(), frame), FrameRead::Frame);
    EXPECT_TRUE(decodesTo(dir_, frame, page_));
    worker_.in.reset();
    expectCleanEnd();
}

// The input stays open in both cases: only the signal can end the wait.
TEST_F(JbigencLiveWorker, SigtermWhileWaitingForAHeaderEndsTheRun) {
    roundTrip(page_);
    ASSERT_TRUE(waitUntilBlockedInPoll(worker_.process.get()));
    ASSERT_EQ(kill(worker_.process.get(), SIGTERM), 0);
    expectCleanEnd();
}

TEST_F(JbigencLiveWorker, SigtermWhileWaitingForTheBitmapEndsTheRunWithoutAFrame) {
    const Bytes input = pageInput(page_);
    ASSERT_TRUE(writeFull(worker_.in.get(), input.data(), input.size() / 2).complete());
    ASSERT_TRUE(waitUntilBlockedInPoll(worker_.process.get()));
    ASSERT_EQ(kill(worker_.process.get(), SIGTERM), 0);
    expectCleanEnd();
}

// ---- a stop request that comes at an awkward moment ----------------------

// A signal raised inside the worker just before it waits for the next page
// (see raise_before_wait.c): a stop seen only after that wait would leave
// a worker whose input stays open running for ever.
TEST(JbigencStop, SigtermJustBeforeTheWaitForTheNextPageIsNotMissed) {
    ph::Child worker;
    ASSERT_TRUE(startWorker({std::string("LD_PRELOAD=") + PH_RAISE_BEFORE_WAIT_PATH}, {}, worker));
    const Bitmap page = makePage(PagePattern::Text, 64, 16, 2);
    ASSERT_TRUE(sendPage(worker.in.get(), {page.width, page.height, 0}, page.bits));
    Bytes frame;
    ASSERT_EQ(readFrame(worker.out.get(), frame), FrameRead::Frame);
    int status = -1;
    EXPECT_TRUE(worker.process.wait(std::chrono::seconds(10), status))
        << "the worker missed the signal and still waits for input";
    EXPECT_TRUE(exitedWithZero(status));
    EXPECT_TRUE(phtest::readToEnd(worker.out.get()).empty());
}

// A noise page compresses to more than a pipe holds, so the worker is still
// writing its frame when the stop comes.
class JbigencStopWhileWriting : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startWorker({}, {}, worker_));
        ASSERT_TRUE(sendPage(worker_.in.get(), {page_.width, page_.height, 0}, page_.bits));
        ASSERT_TRUE(waitUntilOutputFull(worker_.process.get(), worker_.out.get()));
        ASSERT_EQ(kill(worker_.process.get(), SIGTERM), 0);
    }

    phtest::TempDir dir_;
    ph::Child worker_;
    const Bitmap page_ = makePage(PagePattern::Noise, 1024, 1024, 13);
};

TEST_F(JbigencStopWhileWriting, AReaderThatKeepsReadingGetsTheWholeFrame) {
    Frames frames;
    ASSERT_TRUE(splitFrames(phtest::readToEnd(worker_.out.get()), frames))
        << "the frame was cut short";
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(decodesTo(dir_, frames[0], page_));
    int status = -1;
    EXPECT_TRUE(waitForEnd(worker_, status));
    EXPECT_TRUE(exitedWithZero(status));
}

TEST_F(JbigencStopWhileWriting, AReaderThatNeverReadsAgainDoesNotHoldTheWorker) {
    int status = -1;
    EXPECT_TRUE(worker_.process.wait(std::chrono::milliseconds(kStopStallMs + 10000), status))
        << "still writing long after the reader stopped";
    EXPECT_TRUE(exitedWithZero(status));
}

// ---- when the output cannot be delivered ---------------------------------

TEST(JbigencOutput, AFrameThatCannotBeWrittenEndsTheRun) {
    // A frame cut short would leave the reader misframed for every later
    // page, so the worker reads nothing after it.
    phtest::TempDir dir;
    const Bytes page = pageInput(makePage(PagePattern::Text, 64, 32, 4));
    phtest::writeFile(dir.file("input.bin"), concat({page, page}));
    UniqueFd in(open(dir.file("input.bin").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(in && full);
    ph::Child worker;
    ASSERT_TRUE(startWorker({}, {in.get(), full.get(), ph::kMakePipe}, worker));
    int status = -1;
    ASSERT_TRUE(waitForEnd(worker, status));
    EXPECT_TRUE(exitedWithZero(status));
    EXPECT_TRUE(phtest::readToEnd(worker.err.get()).empty());
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), static_cast<off_t>(page.size()));
}

TEST(JbigencOutput, AReaderThatWentAwayEndsTheWorkerThroughSigpipe) {
    ph::Child worker;
    ASSERT_TRUE(startWorker({}, {}, worker));
    worker.out.reset();
    const Bytes page = pageInput(makePage(PagePattern::Blank, 64, 8));
    ASSERT_TRUE(writeFull(worker.in.get(), page.data(), page.size()).complete());
    int status = -1;
    ASSERT_TRUE(waitForEnd(worker, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "wait status " << status;
}

} // namespace
