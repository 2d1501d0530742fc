// SPDX-License-Identifier: Apache-2.0
// Benchmark of jbigenc on A4 pages at 600 dpi (text and halftone), in one
// run against three references: JBIG-KIT's own pbmtojbg with the options
// that give byte-identical output, the bare library calls in this process,
// and the cost of moving one bitmap through a pipe into another process
// and getting a word back, the floor under any worker fed through a pipe.
//
// Time: the contenders take turns page by page in a rotating order, so
// that a noisy neighbour hurts them alike; medians are reported with their
// interquartile spread, ratios taken within each round. The worker runs for
// the whole series, as under a driver filter; pbmtojbg is started once per
// page, as it is used. The goals are judged on processor time, which a
// neighbour on the shared machine disturbs far less than elapsed time;
// elapsed-time ratios are printed beside them.
//
// Memory: separate runs under ph_bench_launcher give each process's
// peak resident size. For the library calls a child of this program does
// the encoding alone, next to one that only holds the page: the difference
// is the library's own need. Flatness: one worker fed a long stream of text
// pages must not grow; its peak resident size (VmHWM) after the last page
// equals that after the tenth, within one page's output.
//
//   jbigenc_bench [--worker PATH] [--pbmtojbg PATH] [--launcher PATH] [--rounds N]
//                 [--pages N] [--pin CPU|off]
//   jbigenc_bench --curves [--worker PATH] [--rounds N] [--curve-data FILE] [--pin CPU|off]
//
// --curves draws the cost curves instead (jbigenc_curves.cpp).
#include "bench_curves.h"
#include "bench_rounds.h"
#include "child_process.h"
#include "files.h"
#include "full_io.h"
#include "jbig_table.h"
#include "jbigenc_curves.h"
#include "malloc_ptr.h"
#include "page_patterns.h"
#include "page_wire.h"
#include "pbm.h"
#include "worker_link.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sequential single layer, order 0, two-line template with typical
// prediction, no adaptive template moves: the worker's settings.
constexpr std::array<const char*, 7> kPbmtojbgOptions = {"-q", "-o", "0", "-p", "72", "-m", "0"};

struct Settings {
    std::string self;
    std::string worker = PH_JBIGENC_PATH;
    std::string launcher = PH_LAUNCHER_PATH;
    std::string pbmtojbg = "/usr/bin/pbmtojbg";
    int rounds = phbench::defaultRounds();
    int streamPages = 500;
    std::optional<std::string> pin;
};

// Pages after which the stream's first peak is taken: past the first
// page's one-time growth, long before the end.
constexpr int kEarlyPages = 10;

struct PageCase {
    const char* name;
    Bitmap page;
    std::vector<unsigned char> pbm;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "jbigenc_bench: %s\n", message.c_str());
    std::exit(1);
}

// ---- the bare library calls -------------------------------------------

// Collects output the way the worker does: one malloc'ed buffer, of which
// only the part written is ever touched.
struct CollectedOutput {
    MallocPtr<unsigned char> bytes;
    std::size_t capacity = 0;
    std::size_t filled = 0;
};

void collect(unsigned char* start, std::size_t length, void* argument) {
    auto* out = static_cast<CollectedOutput*>(argument);
    if (out->filled + length > out->capacity) {
        const std::size_t grown = std::max(out->capacity * 2, out->filled + length);
        void* moved = std::realloc(out->bytes.get(), grown);
        if (moved == nullptr) {
            fail("out of memory");
        }
        (void)out->bytes.release();
        out->bytes.reset(static_cast<unsigned char*>(moved));
        out->capacity = grown;
    }
    std::memcpy(out->bytes.get() + out->filled, start, length);
    out->filled += length;
}

// The same four calls with the same arguments the worker makes.
void encodeBare(const JbigTable& jbig, Bitmap& page, CollectedOutput& out) {
    out.filled = 0;
    unsigned char* planes[1] = {page.bits.data()};
    jbg_enc_state state;
    jbig.enc_init()(&state, static_cast<unsigned long>(page.width),
                    static_cast<unsigned long>(page.height), 1, planes, collect, &out);
    jbig.enc_options()(&state, 0, JBG_LRLTWO | JBG_TPBON, 0, 0, 0);
    jbig.enc_out()(&state);
    jbig.enc_free()(&state);
}

std::vector<unsigned char> bareOutput(const JbigTable& jbig, Bitmap& page) {
    CollectedOutput out;
    encodeBare(jbig, page, out);
    return {out.bytes.get(), out.bytes.get() + out.filled};
}

// ---- talking to child processes ---------------------------------------

// argv[0] is one of this build's programs unless said otherwise.
ph::Child start(const std::vector<std::string>& argv, bool builtHere = true) {
    ph::Child child;
    std::string error;
    if (!ph::spawnChild({.argv = argv, .streams = {.err = ph::kInherit}, .builtHere = builtHere},
                        child, error)) {
        fail(error);
    }
    return child;
}

bool endedCleanly(ph::Child& child, struct rusage* usage = nullptr) {
    int status = 0;
    return child.process.wait(std::chrono::milliseconds(0), status, usage) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

double milliseconds(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double threadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::vector<std::string> pbmtojbgCommand(const Settings& settings) {
    std::vector<std::string> argv{settings.pbmtojbg};
    argv.insert(argv.end(), kPbmtojbgOptions.begin(), kPbmtojbgOptions.end());
    return argv;
}

// Feeds the page to an already started pbmtojbg and returns all it wrote.
std::vector<unsigned char> converseWithPbmtojbg(ph::Child& child, const PageCase& page) {
    if (!writeFull(child.in.get(), page.pbm.data(), page.pbm.size()).complete()) {
        fail("cannot feed pbmtojbg");
    }
    child.in.reset();
    return phtest::readToEnd(child.out.get());
}

// Also adds pbmtojbg's processor time to `cpuMs`, when given.
std::vector<unsigned char> runPbmtojbg(const Settings& settings, const PageCase& page,
                                       double* cpuMs = nullptr) {
    ph::Child child = start(pbmtojbgCommand(settings), false);
    std::vector<unsigned char> output = converseWithPbmtojbg(child, page);
    struct rusage usage = {};
    if (!endedCleanly(child, &usage)) {
        fail("pbmtojbg failed");
    }
    if (cpuMs != nullptr) {
        *cpuMs += milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    }
    return output;
}

std::vector<unsigned char> roundTrip(ph::Child& child, const Bitmap& page) {
    std::vector<unsigned char> frame;
    if (!sendPage(child.in.get(), {page.width, page.height, 0}, page.bits) ||
        readFrame(child.out.get(), frame) != FrameRead::Frame) {
        fail("no frame came back through the pipe");
    }
    return frame;
}

// The pipe floor's far end: takes a page as the worker would and answers
// with an empty frame, doing nothing else.
int runSink() {
    std::vector<unsigned char> bitmap;
    for (;;) {
        std::array<unsigned char, kPageHeaderSize> header{};
        if (!readFull(STDIN_FILENO, header.data(), header.size()).complete()) {
            return 0;
        }
        bitmap.resize(bitmapBytes(decodePageHeader(header)));
        std::array<unsigned char, kFrameLengthSize> empty{};
        if (!readFull(STDIN_FILENO, bitmap.data(), bitmap.size()).complete() ||
            !writeFull(STDOUT_FILENO, empty.data(), empty.size()).complete()) {
            return 1;
        }
    }
}

// Children for the library's memory: one holds the page, one also encodes it.
int runMemoryChild(std::string_view mode, std::string_view patternName) {
    const std::optional<PagePattern> pattern = parsePagePattern(patternName);
    if (!pattern) {
        return 1;
    }
    Bitmap page = makePage(*pattern, kA4Width600, kA4Height600);
    if (mode == "hold") {
        return 0;
    }
    JbigTablePtr jbig = loadJbigTable(kJbigLibraryNames);
    if (!jbig) {
        return 1;
    }
    CollectedOutput out;
    for (int i = 0; i < 3; ++i) {
        encodeBare(*jbig, page, out);
    }
    return 0;
}

// Runs argv under the launcher, lets `converse` talk to it (it must close
// the child's input when done), and returns the peak resident KiB.
long peakUnderLauncher(const Settings& settings, std::vector<std::string> argv,
                       const std::function<void(ph::Child&)>& converse) {
    argv.insert(argv.begin(), settings.launcher);
    ph::Child child = start(argv);
    converse(child);
    child.in.reset();
    // The launcher's trailer is all that is left.
    const std::optional<phbench::LauncherReport> use =
        phbench::launcherReport(phtest::readToEnd(child.out.get()));
    if (!endedCleanly(child) || !use) {
        fail("a measured run of " + argv[1] + " failed");
    }
    return static_cast<long>(use->peakKiB);
}

// ---- the run -----------------------------------------------------------

enum Contender { Worker, Pbmtojbg, Bare, PipeFloor, kContenders };
constexpr std::array<const char*, kContenders> kContenderNames = {"jbigenc", "pbmtojbg",
                                                                  "bare library", "pipe floor"};

struct Results {
    std::array<std::vector<double>, kContenders> times;
    std::array<std::vector<double>, kContenders> cpu;
    std::array<long, kContenders> peakKiB{};
    std::size_t frameBytes = 0;
    long workerIdleKiB = 0;
    long holdKiB = 0;
};

void checkIdentical(const Settings& settings, const JbigTable& jbig, PageCase& page,
                    ph::Child& worker) {
    const std::vector<unsigned char> fromWorker = roundTrip(worker, page.page);
    if (fromWorker != runPbmtojbg(settings, page) || fromWorker != bareOutput(jbig, page.page)) {
        fail(std::string(page.name) + ": jbigenc, pbmtojbg and the library disagree");
    }
}

void measureTimes(const Settings& settings, const JbigTable& jbig, PageCase& page, Results& r) {
    ph::Child worker = start({settings.worker});
    ph::Child sink = start({settings.self, "--child", "sink"});
    checkIdentical(settings, jbig, page, worker);
    CollectedOutput bare;
    // Each turn returns the processor time the contender spent on the page.
    const std::array<std::function<double()>, kContenders> run = {
        [&] {
            const double before = phbench::processCpuMs(worker.process.get());
            r.frameBytes = roundTrip(worker, page.page).size();
            return phbench::processCpuMs(worker.process.get()) - before;
        },
        [&] {
            double cpu = 0;
            runPbmtojbg(settings, page, &cpu);
            return cpu;
        },
        [&] {
            const double before = threadCpuMilliseconds();
            encodeBare(jbig, page.page, bare);
            return threadCpuMilliseconds() - before;
        },
        [&] {
            const double before = phbench::processCpuMs(sink.process.get());
            roundTrip(sink, page.page);
            return phbench::processCpuMs(sink.process.get()) - before;
        },
    };
    phbench::interleave(settings.rounds, kContenders, [&](int, std::size_t who) {
        const Clock::time_point begin = Clock::now();
        const double cpu = run[who]();
        const std::chrono::duration<double, std::milli> took = Clock::now() - begin;
        r.times[who].push_back(took.count());
        r.cpu[who].push_back(cpu);
    });
    worker.in.reset();
    sink.in.reset();
    if (!endedCleanly(worker) || !endedCleanly(sink)) {
        fail("the worker or the pipe sink did not end cleanly");
    }
}

void measurePeaks(const Settings& settings, const PageCase& page, Results& r) {
    const auto twoPages = [&](ph::Child& child) {
        roundTrip(child, page.page);
        roundTrip(child, page.page);
    };
    const auto nothing = [](ph::Child&) {};
    r.peakKiB[Worker] = peakUnderLauncher(settings, {settings.worker}, twoPages);
    r.workerIdleKiB = peakUnderLauncher(settings, {settings.worker}, nothing);
    // pbmtojbg reads its whole input before it writes, so the page can go
    // in before anything is read back.
    r.peakKiB[Pbmtojbg] = peakUnderLauncher(settings, pbmtojbgCommand(settings), [&](ph::Child& c) {
        if (!writeFull(c.in.get(), page.pbm.data(), page.pbm.size()).complete()) {
            fail("cannot feed pbmtojbg");
        }
    });
    r.peakKiB[Bare] =
        peakUnderLauncher(settings, {settings.self, "--child", "bare", page.name}, nothing);
    r.holdKiB = peakUnderLauncher(settings, {settings.self, "--child", "hold", page.name}, nothing);
    r.peakKiB[PipeFloor] =
        peakUnderLauncher(settings, {settings.self, "--child", "sink"}, twoPages);
}

// Per round: the worker's figure over the floor's (bare library plus pipe
// floor), or over pbmtojbg's.
std::vector<double> overFloor(const std::array<std::vector<double>, kContenders>& figures) {
    std::vector<double> floor;
    for (std::size_t i = 0; i < figures[Bare].size() && i < figures[PipeFloor].size(); ++i) {
        floor.push_back(figures[Bare][i] + figures[PipeFloor][i]);
    }
    return phbench::ratiosOf(figures[Worker], floor);
}

// Goal lines gathered for the end of the run.
std::vector<std::string> goals;

void report(const PageCase& page, const Results& r) {
    for (std::size_t i = 0; i < kContenders; ++i) {
        std::printf("%-9s %-13s ms/page %s; ms CPU %s; %ld KiB peak\n", page.name,
                    kContenderNames[i], phbench::describe(phbench::spreadOf(r.times[i])).c_str(),
                    phbench::describe(phbench::spreadOf(r.cpu[i])).c_str(), r.peakKiB[i]);
    }
    const std::string name = page.name;
    // The far end of the pipe floor does the same reading the worker does.
    const phbench::Spread cpuFloor = phbench::spreadOf(overFloor(r.cpu));
    const phbench::Spread cpuPbmtojbg =
        phbench::spreadOf(phbench::ratiosOf(r.cpu[Worker], r.cpu[Pbmtojbg]));
    std::printf(
        "%-9s elapsed: jbigenc / (bare library + pipe floor) %s; jbigenc / pbmtojbg %s\n",
        page.name, phbench::describe(phbench::spreadOf(overFloor(r.times))).c_str(),
        phbench::describe(phbench::spreadOf(phbench::ratiosOf(r.times[Worker], r.times[Pbmtojbg])))
            .c_str());
    std::printf("%-9s CPU:     jbigenc / (bare library + pipe floor) %s; jbigenc / pbmtojbg %s\n",
                page.name, phbench::describe(cpuFloor).c_str(),
                phbench::describe(cpuPbmtojbg).c_str());
    goals.push_back(phbench::goalLine(name + " page: jbigenc / (bare library + pipe floor), CPU",
                                      phbench::Compare::AtMost, 1.05, cpuFloor));
    goals.push_back(phbench::goalLine(name + " page: jbigenc / pbmtojbg, CPU",
                                      phbench::Compare::AtMost, 0.95, cpuPbmtojbg));

    // What the worker adds for pages, against the library's own need plus
    // one bitmap and the part of the output buffer a page fills.
    const long bitmapKiB = static_cast<long>((page.page.bits.size() + 1023) / 1024);
    const long outputKiB = static_cast<long>((r.frameBytes + 1023) / 1024);
    const long libraryOwn = r.peakKiB[Bare] - r.holdKiB;
    const long workerAdds = r.peakKiB[Worker] - r.workerIdleKiB;
    const long budget = libraryOwn + bitmapKiB + outputKiB;
    std::printf("%-9s memory: jbigenc adds %ld KiB to its idle %ld KiB; library's own %ld + "
                "bitmap %ld + output %ld = %ld KiB\n",
                page.name, workerAdds, r.workerIdleKiB, libraryOwn, bitmapKiB, outputKiB, budget);
    goals.push_back(phbench::goalLine(
        name + " page: KiB jbigenc adds for a page (library's own + bitmap + output)",
        phbench::Compare::AtMost, static_cast<double>(budget), static_cast<double>(workerAdds)));
    std::printf("%-9s compressed %zu of %zu bytes (%.1f : 1)\n\n", page.name, r.frameBytes,
                page.page.bits.size(),
                static_cast<double>(page.page.bits.size()) / static_cast<double>(r.frameBytes));
}

// One worker, a long stream of the same page: what it keeps after a page
// must not pile up. The tolerance is one page's output in whole memory
// pages, the most a buffer sized to the largest page so far may still grow.
void measureFlatness(const Settings& settings, const PageCase& page, std::size_t outputBytes) {
    ph::Child worker = start({settings.worker});
    long early = -1;
    for (int pages = 1; pages <= settings.streamPages; ++pages) {
        roundTrip(worker, page.page);
        if (pages == kEarlyPages) {
            early = static_cast<long>(phbench::peakResidentKiB(worker.process.get()));
        }
    }
    const long late = static_cast<long>(phbench::peakResidentKiB(worker.process.get()));
    worker.in.reset();
    if (!endedCleanly(worker) || early < 0 || late < 0) {
        fail("the stream of pages did not run to its end");
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    const long tolerance = (static_cast<long>(outputBytes) + pageSize - 1) / pageSize * pageSize;
    std::printf("%-9s stream: peak resident %ld KiB after %d pages, %ld KiB after %d\n\n",
                page.name, early, kEarlyPages, late, settings.streamPages);
    goals.push_back(phbench::goalLine(
        std::string(page.name) + " stream: bytes the peak resident size grew from page " +
            std::to_string(kEarlyPages) + " to page " + std::to_string(settings.streamPages) +
            " (tolerance: one page's output)",
        phbench::Compare::AtMost, static_cast<double>(tolerance),
        static_cast<double>((late - early) * 1024)));
}

std::optional<Settings> parseSettings(int argc, char** argv) {
    Settings settings;
    settings.self = argv[0];
    if (argc % 2 == 0) {
        return std::nullopt;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--worker") {
            settings.worker = argv[i + 1];
        } else if (arg == "--pbmtojbg") {
            settings.pbmtojbg = argv[i + 1];
        } else if (arg == "--launcher") {
            settings.launcher = argv[i + 1];
        } else if (arg == "--rounds" && phbench::parseCount(argv[i + 1])) {
            settings.rounds = *phbench::parseCount(argv[i + 1]);
        } else if (arg == "--pages" && phbench::parseCount(argv[i + 1]) > kEarlyPages) {
            settings.streamPages = *phbench::parseCount(argv[i + 1]);
        } else if (arg == "--pin") {
            settings.pin = argv[i + 1];
        } else {
            return std::nullopt;
        }
    }
    return settings;
}

int runChild(int argc, char** argv) {
    const std::string_view mode = argv[2];
    if (mode == "sink") {
        return runSink();
    }
    return argc == 4 ? runMemoryChild(mode, argv[3]) : 1;
}

int runCurves(int argc, char** argv) {
    const std::optional<phbench::CurveOptions> options = phbench::parseCurveOptions(argc, argv);
    if (!options) {
        return -1;
    }
    std::string worker = PH_JBIGENC_PATH;
    for (const auto& [name, value] : options->others) {
        if (name != "--worker") {
            return -1;
        }
        worker = value;
    }
    std::signal(SIGPIPE, SIG_IGN);
    phbench::pinAsAsked(options->pin);
    return phbench::runReported("jbigenc_bench", [&] {
        runJbigencCurves(worker, options->rounds, options->dataPath);
        return 0;
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--child") {
        return runChild(argc, argv);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--curves") {
        const int status = runCurves(argc, argv);
        if (status >= 0) {
            return status;
        }
        std::fputs("usage: jbigenc_bench --curves [--worker PATH] [--rounds N] "
                   "[--curve-data FILE] [--pin CPU|off]\n",
                   stderr);
        return 1;
    }
    const std::optional<Settings> settings = parseSettings(argc, argv);
    if (!settings) {
        std::fputs(
            "usage: jbigenc_bench [--worker PATH] [--pbmtojbg PATH] [--launcher PATH] "
            "[--rounds N]\n                     [--pages N (more than 10)] [--pin CPU|off]\n",
            stderr);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    phbench::pinAsAsked(settings->pin);
    JbigTablePtr jbig = loadJbigTable(kJbigLibraryNames);
    if (!jbig) {
        fail("JBIG-KIT cannot be loaded");
    }
    std::printf("A4 at 600 dpi (%d x %d), %d rounds, medians with the interquartile spread; "
                "outputs checked byte-identical\n\n",
                kA4Width600, kA4Height600, settings->rounds);
    for (auto [name, pattern] :
         {std::pair{"text", PagePattern::Text}, std::pair{"halftone", PagePattern::Halftone}}) {
        PageCase page{name, makePage(pattern, kA4Width600, kA4Height600), {}};
        page.pbm = formatPbm(page.page);
        Results results;
        measureTimes(*settings, *jbig, page, results);
        measurePeaks(*settings, page, results);
        report(page, results);
        if (pattern == PagePattern::Text) {
            measureFlatness(*settings, page, results.frameBytes);
        }
    }
    for (const std::string& goal : goals) {
        std::printf("%s\n", goal.c_str());
    }
    std::fflush(stdout);
    return 0;
}
