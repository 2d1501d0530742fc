// SPDX-License-Identifier: Apache-2.0
// jbigenc's cost curves (jbigenc_bench --curves): how the worker's time
// and memory grow with the work.
//
//   pages per stream  one worker takes 10,000 A6 text pages at 300 dpi;
//                     its processor time, elapsed time, peak resident size
//                     and open descriptors are read after the 10th, 100th,
//                     1,000th and 10,000th page. Pages are independent, so
//                     memory and descriptors must stay flat. One pass (a
//                     long stream averages itself), of a small page so that
//                     it fits the run's time.
//   page size         text and halftone pages from A6 at 75 dpi up to A3
//                     at 1200 dpi (the A series at 600 dpi, A4 and A3 at
//                     1200, and A6 at lower resolutions to span three
//                     decades of pixels); per size and round a fresh worker
//                     takes the page twice, the second timed (its buffers
//                     are then sized), and its peak resident size is read
//                     after both.
#include "jbigenc_curves.h"

#include "bench_curves.h"
#include "child_process.h"
#include "page_patterns.h"
#include "page_wire.h"
#include "worker_link.h"

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using phbench::fail;

struct PaperSize {
    const char* name;
    double widthMm;
    double heightMm;
    int dpi;
};

struct Pixels {
    std::int32_t width;
    std::int32_t height;
};

// Width a whole number of bytes, as the worker requires.
Pixels pixelsOf(const PaperSize& paper) {
    const auto pixels = [&](double mm) { return mm / 25.4 * paper.dpi; };
    return {static_cast<std::int32_t>(std::lround(pixels(paper.widthMm) / 8) * 8),
            static_cast<std::int32_t>(std::lround(pixels(paper.heightMm)))};
}

Bitmap pageOf(PagePattern pattern, const PaperSize& paper) {
    const Pixels size = pixelsOf(paper);
    return makePage(pattern, size.width, size.height);
}

constexpr PaperSize kStreamPage{"A6", 105, 148, 300};
constexpr PaperSize kPaperLadder[] = {
    {"A6", 105, 148, 75},  {"A6", 105, 148, 150},  {"A6", 105, 148, 300},
    {"A6", 105, 148, 600}, {"A5", 148, 210, 600},  {"A4", 210, 297, 600},
    {"A3", 297, 420, 600}, {"A4", 210, 297, 1200}, {"A3", 297, 420, 1200},
};

class Worker {
public:
    explicit Worker(const std::string& path) {
        std::string error;
        if (!ph::spawnChild({.argv = {path}, .streams = {.err = ph::kInherit}, .builtHere = true},
                            child_, error)) {
            fail(error);
        }
    }

    pid_t pid() const { return child_.process.get(); }

    void page(const Bitmap& page) {
        if (!sendPage(child_.in.get(), {page.width, page.height, 0}, page.bits) ||
            readFrame(child_.out.get(), frame_) != FrameRead::Frame || frame_.empty()) {
            fail("jbigenc gave no frame for a page");
        }
    }

    void finish() {
        child_.in.reset();
        int status = 0;
        if (!child_.process.wait(std::chrono::milliseconds(0), status) || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fail("jbigenc did not end cleanly");
        }
    }

private:
    ph::Child child_;
    std::vector<unsigned char> frame_;
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

phbench::Curve streamCurve(const std::string& worker) {
    phbench::Curve curve("stream", "jbigenc: pages per stream (A6 text, 300 dpi)", "pages",
                         phbench::Growth::Count, phbench::sizeLadder(10, 10000, 10));
    const Bitmap page = pageOf(PagePattern::Text, kStreamPage);
    Worker w(worker);
    const double cpuBefore = phbench::processCpuMs(w.pid());
    const auto start = Clock::now();
    int sent = 0;
    for (std::size_t point = 0; point < curve.sizes().size(); ++point) {
        for (; sent < static_cast<int>(curve.sizes()[point]); ++sent) {
            w.page(page);
        }
        curve.add(point, {phbench::processCpuMs(w.pid()) - cpuBefore, msSince(start),
                          phbench::peakResidentKiB(w.pid()), phbench::openDescriptors(w.pid())});
    }
    w.finish();
    return curve;
}

phbench::Curve sizeCurve(const std::string& worker, PagePattern pattern, const char* name,
                         int rounds) {
    std::vector<double> pixels;
    for (const PaperSize& paper : kPaperLadder) {
        const Pixels size = pixelsOf(paper);
        pixels.push_back(static_cast<double>(size.width) * size.height);
    }
    phbench::Curve curve(std::string("size-") + name,
                         std::string("jbigenc: page size, ") + name + " (A6 75 dpi to A3 1200 dpi)",
                         "pixels", phbench::Growth::Size, pixels);
    for (std::size_t point = 0; point < pixels.size(); ++point) {
        const Bitmap page = pageOf(pattern, kPaperLadder[point]);
        for (int round = 0; round < rounds; ++round) {
            Worker w(worker);
            w.page(page);
            const double cpuBefore = phbench::processCpuMs(w.pid());
            const auto start = Clock::now();
            w.page(page);
            curve.add(point, {phbench::processCpuMs(w.pid()) - cpuBefore, msSince(start),
                              phbench::peakResidentKiB(w.pid()), -1});
            w.finish();
        }
    }
    return curve;
}

} // namespace

void runJbigencCurves(const std::string& worker, int rounds, const std::string& dataPath) {
    std::printf("jbigenc cost curves: %d rounds per page size; the stream is one pass\n", rounds);
    std::fflush(stdout);
    std::vector<phbench::Curve> curves;
    curves.push_back(streamCurve(worker));
    curves.push_back(sizeCurve(worker, PagePattern::Text, "text", rounds));
    curves.push_back(sizeCurve(worker, PagePattern::Halftone, "halftone", rounds));
    phbench::reportCurves("jbigenc", curves, dataPath);
}
