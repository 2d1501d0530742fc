// SPDX-License-Identifier: Apache-2.0
// jbigenc under injected faults: two pages are encoded with the Nth of our
// own allocations failing (JBIG-KIT's are spared: the library aborts by
// design when its own memory runs out), and with the Nth read of standard
// input or write of standard output cut short or interrupted. Headers alone
// must never make the worker or the library reserve more than the page
// they announce.
#include "child_process.h"
#include "fault_support.h"
#include "files.h"
#include "full_io.h"
#include "pbm.h"
#include "process.h"
#include "temp_dir.h"
#include "worker_link.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#ifndef PH_JBIGENC
#error "PH_JBIGENC must name the jbigenc binary"
#endif

namespace {

using namespace std::chrono_literals;
using Frame = std::vector<unsigned char>;

Bitmap pattern(std::int32_t width, std::int32_t height, unsigned seed) {
    Bitmap page;
    page.width = width;
    page.height = height;
    page.bits.resize(static_cast<size_t>(width / 8) * static_cast<size_t>(height));
    unsigned state = seed;
    for (unsigned char& byte : page.bits) {
        state = state * 1103515245u + 12345u;
        // Mostly white with runs of black, like text.
        byte = (state >> 16) % 5 == 0 ? static_cast<unsigned char>(state >> 8) : 0;
    }
    return page;
}

struct Outcome {
    int status = -1;
    std::vector<Frame> frames;
    bool broken = false; // the output ended inside a frame
};

// Writes every page (then ends the input) before reading any frame: the
// pages are small enough for the pipes, and a worker that ends early must
// not leave the writer stuck.
Outcome encode(const std::vector<unsigned char>& input, const std::vector<std::string>& env) {
    Outcome outcome;
    ph::Child worker;
    std::string error;
    const ph::ChildStart start{
        .argv = {PH_JBIGENC}, .environment = ph::environmentWith(env), .builtHere = true};
    if (!ph::spawnChild(start, worker, error)) {
        ADD_FAILURE() << error;
        return outcome;
    }
    (void)writeFull(worker.in.get(), input.data(), input.size());
    worker.in.reset();
    for (;;) {
        Frame data;
        const FrameRead read = readFrame(worker.out.get(), data);
        if (read != FrameRead::Frame) {
            outcome.broken = read == FrameRead::Broken;
            break;
        }
        outcome.frames.push_back(std::move(data));
    }
    if (!worker.process.wait(30s, outcome.status)) {
        outcome.status = -1;
    }
    return outcome;
}

void appendPage(std::vector<unsigned char>& input, const Bitmap& page) {
    std::array<unsigned char, kPageHeaderSize> header{};
    encodePageHeader(PageHeader{page.width, page.height, 0}, header);
    input.insert(input.end(), header.begin(), header.end());
    input.insert(input.end(), page.bits.begin(), page.bits.end());
}

class JbigencFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        // The output buffer is kept at twice the largest bitmap so far. A
        // tiny page comes first: its 20-byte image header alone outgrows
        // that, so the encoder's output callback grows the buffer while the
        // page is encoded. The third page is larger than the second, so
        // that the buffer grows between pages as well.
        const Bitmap tiny = pattern(16, 2, 3);
        appendPage(input_, tiny);
        appendPage(input_, pattern(512, 96, 1));
        appendPage(input_, pattern(512, 160, 2));
        reference_ = encode(input_, {});
        ASSERT_TRUE(phtest::exitedWith(reference_.status, 0));
        ASSERT_EQ(reference_.frames.size(), 3u);
        ASSERT_GT(reference_.frames[0].size(), 2 * tiny.bits.size());
    }

    // Exit 0, whole frames only, and each one the fault-free frame of its
    // page: a run may stop early, never send something else.
    void expectPrefixOfReference(const Outcome& outcome, const std::string& injected) {
        EXPECT_TRUE(phtest::exitedWith(outcome.status, 0))
            << phtest::describeStatus(outcome.status) << " after " << injected;
        EXPECT_FALSE(outcome.broken) << "a frame was cut off after " << injected;
        ASSERT_LE(outcome.frames.size(), reference_.frames.size());
        for (size_t i = 0; i < outcome.frames.size(); ++i) {
            EXPECT_EQ(outcome.frames[i], reference_.frames[i]) << "frame " << i;
        }
    }

    phtest::TempDir dir_;
    std::vector<unsigned char> input_;
    Outcome reference_;
};

TEST_F(JbigencFaults, EveryAllocationFailureEndsCleanlyAfterWholeFrames) {
    int shortened = 0;
    const int points = faults::sweep("allocation", 500, [&](int n) {
        const std::string report = dir_.file("alloc-" + std::to_string(n));
        const Outcome outcome =
            encode(input_, faults::faultEnv(report, {"PH_FAULT_ALLOC=" + std::to_string(n),
                                                     "PH_FAULT_ALLOC_SPARE=libjbig"}));
        expectPrefixOfReference(outcome, phtest::readFile(report));
        shortened += outcome.frames.size() < reference_.frames.size();
        return faults::faultInjected(report);
    });
    std::printf("jbigenc: %d allocation points swept, %d of them ended the run early\n", points,
                shortened);
    RecordProperty("allocation_points", points);
    EXPECT_GT(points, 0);
}

// A short count changes nothing. An interrupted read ends the run, as an
// interruption of the wait does (a stop request); it must still end after
// whole frames only. An interrupted write changes nothing.
TEST_F(JbigencFaults, ShortAndInterruptedStreamCalls) {
    const struct {
        const char* calls;
        const char* fd;
        const char* mode;
        bool mayEndEarly;
    } cases[] = {{"read", "0", "short", false},
                 {"read", "0", "eintr", true},
                 {"write", "1", "short", false},
                 {"write", "1", "eintr", false}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.mode) + "-" + c.calls;
        faults::sweep(what, 500, [&](int n) {
            const std::string report = dir_.file(what + "-" + std::to_string(n));
            const Outcome outcome = encode(
                input_, faults::faultEnv(
                            report, {std::string("PH_FAULT_IO=") + c.mode + ":" + std::to_string(n),
                                     std::string("PH_FAULT_IO_CALLS=") + c.calls,
                                     std::string("PH_FAULT_IO_FD=") + c.fd}));
            expectPrefixOfReference(outcome, phtest::readFile(report));
            if (!c.mayEndEarly) {
                EXPECT_EQ(outcome.frames.size(), reference_.frames.size());
            }
            return faults::faultInjected(report);
        });
    }
}

// Reads that bring nothing in the middle of a page (the input is a pipe that
// has not ended): the worker tries ten times more and goes on, and ends the
// run, without the page, at the eleventh.
TEST_F(JbigencFaults, TenEmptyReadsInAPageAreToleratedTheEleventhEndsTheRun) {
    for (const int run : {10, 11}) {
        const std::string report = dir_.file("empty-" + std::to_string(run));
        // Read 1 takes the first header; read 2 is the first of its bitmap.
        const Outcome outcome = encode(
            input_, faults::faultEnv(report, {"PH_FAULT_IO=empty:2",
                                              "PH_FAULT_IO_RUN=" + std::to_string(run),
                                              "PH_FAULT_IO_CALLS=read", "PH_FAULT_IO_FD=0"}));
        expectPrefixOfReference(outcome, phtest::readFile(report));
        EXPECT_EQ(outcome.frames.size(), run == 10 ? reference_.frames.size() : 0U)
            << run << " empty reads";
    }
}

// A header on its own, with no bitmap behind it: refused headers make no
// large allocation at all, and the largest page the worker accepts makes
// exactly one, its bitmap; JBIG-KIT is not reached before the bitmap has
// arrived in full.
TEST_F(JbigencFaults, NoHeaderReservesMoreThanItsPage) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr size_t kSmall = 1 << 20;
    const struct {
        const char* name;
        PageHeader header;
        size_t limit;
    } cases[] = {
        {"largest encodable page", {65536, 32767, 0}, size_t{65536} / 8 * 32767},
        {"largest encodable page, one-line stripes", {8, kMax / 8, 1}, size_t{kMax} / 8},
        {"pixel count past 32 bits", {65536, 32768, 0}, kSmall},
        {"widest and tallest", {kMax - 7, kMax, 0}, kSmall},
        {"negative height", {4096, -1, 0}, kSmall},
        {"negative width", {-8, 4096, 0}, kSmall},
        {"width not a multiple of 8", {4097, 4096, 0}, kSmall},
        {"largest stripe count",
         {4096, 4096, std::numeric_limits<std::uint64_t>::max()},
         size_t{4096} / 8 * 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sizes = dir_.file(std::string("sizes-") + c.name);
        std::array<unsigned char, kPageHeaderSize> header{};
        encodePageHeader(c.header, header);
        const Outcome outcome =
            encode({header.begin(), header.end()},
                   faults::faultEnv(dir_.file("no-faults"), {"PH_FAULT_SIZES=" + sizes}));
        EXPECT_TRUE(phtest::exitedWith(outcome.status, 0))
            << phtest::describeStatus(outcome.status);
        EXPECT_TRUE(outcome.frames.empty());
        const std::string text = phtest::readFile(sizes);
        ASSERT_EQ(text.rfind("largest ", 0), 0u) << text;
        EXPECT_LE(std::strtoull(text.c_str() + 8, nullptr, 10), c.limit);
    }
}

} // namespace
