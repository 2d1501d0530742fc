// SPDX-License-Identifier: Apache-2.0
// pagefeed: feeds raw PBM pages through a jbigenc worker the way a driver
// filter does, and keeps each JBIG frame it gets back, as one .jbg file per
// page or as one stream of images back to back.
//
//   pagefeed --worker PATH (--out-dir DIR | --stream FILE|-) [--stripe-lines N]
//            [--summary] [PBM-FILE|- ...]
//
// With no file, pages come from standard input. Pages whose width is not a
// multiple of 8 are widened with white pixels, as a printer raster is.
// Exit status: 0 when every page came back as a frame, 1 for bad usage or
// input, 2 when the worker failed.
#include "child_process.h"
#include "full_io.h"
#include "pbm.h"
#include "ph_version.h"
#include "worker_link.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// Runs one worker process for the whole command and passes the input pages through it in turn:
// main settles the options, feedAll opens the sink, starts the worker and walks the inputs,
// feedFile reads pages, and roundTrip sends one and waits for its frame. Frames match pages by
// order alone, since a page is answered before the next is sent. Totals carries the page count
// across files, so numbering runs on from one input to the next. The first failure stops the
// feeding, but a started worker is still shut down and the summary still printed.
constexpr int kExitBadInput = 1;
constexpr int kExitWorkerFailed = 2;

// After parseOptions succeeds, worker is set, exactly one of outDir and stream is non-empty, and
// inputs holds at least one name; the later code relies on this and does not check again.
struct Options {
    std::string worker;
    std::string outDir;
    std::string stream;
    std::uint64_t stripeLines = 0;
    bool summary = false;
    std::vector<std::string> inputs;
};

// Counts only pages whose frame has been kept, so after a failure the summary leaves out the page
// that failed. bitmapBytes is raster data alone, without page headers: 4961 x 100 pixels count as
// 621 * 100 = 62100 bytes.
struct Totals {
    std::size_t pages = 0;
    std::size_t bitmapBytes = 0;
    std::size_t jbigBytes = 0;
};

const char kUsage[] = "usage: pagefeed --worker PATH (--out-dir DIR | --stream FILE|-) "
                      "[--stripe-lines N] [--summary] [PBM-FILE|- ...]\n";

const char kHelp[] =
    "Feeds raw PBM (P4) pages through a jbigenc worker the way a driver filter\n"
    "does, and keeps the JBIG image the worker returns for each page.\n"
    "\n"
    "  --worker PATH       the jbigenc program to start (required)\n"
    "  --out-dir DIR       write page N's image to DIR/page-NNNN.jbg (DIR is made\n"
    "                      when missing; its parent must exist)\n"
    "  --stream FILE|-     or write every image back to back to FILE or standard output\n"
    "  --stripe-lines N    lines per JBIG stripe asked of the worker (0, the default,\n"
    "                      means JBIG-KIT's default)\n"
    "  --summary           print \"pagefeed: P pages, B bitmap bytes, J JBIG bytes, S s\"\n"
    "                      on standard error at the end\n"
    "  --help, -h          print this help\n"
    "  --version           print the version\n"
    "Pages come from the files named, one after another, or from standard input\n"
    "(\"-\" or no file); a file may hold many pages. Pages whose width is not a\n"
    "multiple of 8 are widened with white pixels. pagegen makes pages.\n"
    "\n"
    "Needs: the jbigenc worker, and JBIG-KIT's libjbig that it opens at run time.\n"
    "Exit status: 0 when every page came back as an image, 1 for bad usage or\n"
    "input, 2 when the worker failed.\n";

bool parseCount(std::string_view text, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && at == end && !text.empty();
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--worker" && hasValue) {
            options.worker = argv[++i];
        } else if (arg == "--out-dir" && hasValue) {
            options.outDir = argv[++i];
        } else if (arg == "--stream" && hasValue) {
            options.stream = argv[++i];
        } else if (arg == "--stripe-lines" && hasValue) {
            if (!parseCount(argv[++i], options.stripeLines)) {
                return std::nullopt;
            }
        } else if (arg == "--summary") {
            options.summary = true;
        } else if (arg.starts_with("--")) {
            return std::nullopt;
        } else {
            options.inputs.emplace_back(arg);
        }
    }
    // Comparing the two empty() results rejects both cases that are not a choice: neither output
    // given (true == true) and both given (false == false).
    if (options.worker.empty() || options.outDir.empty() == options.stream.empty()) {
        return std::nullopt;
    }
    if (options.inputs.empty()) {
        options.inputs.emplace_back("-");
    }
    return options;
}

// Where frames go: one file per page in a folder, or one stream.
class FrameSink {
public:
    explicit FrameSink(const Options& options) : options_(options) {}

    bool open() {
        if (!options_.stream.empty()) {
            // Standard output is duplicated so that the UniqueFd owns, and later closes, its own
            // descriptor rather than descriptor 1.
            stream_ =
                options_.stream == "-" ? UniqueFd(dup(STDOUT_FILENO)) : createFile(options_.stream);
            return static_cast<bool>(stream_);
        }
        // An existing folder is reused: createFile truncates page files of the same name, while
        // higher-numbered files from a longer earlier run stay.
        return mkdir(options_.outDir.c_str(), 0755) == 0 || errno == EEXIST;
    }

    bool keep(std::size_t pageNumber, const std::vector<unsigned char>& frame) {
        if (stream_) {
            return writeFull(stream_.get(), frame.data(), frame.size()).complete();
        }
        // Four digits are a minimum: page 7 becomes /page-0007.jbg and page 12345 becomes
        // /page-12345.jbg. The longest 64-bit number has 20 digits, which with the 10 other
        // characters and the terminator takes 31 of the 32 bytes.
        char name[32];
        std::snprintf(name, sizeof name, "/page-%04zu.jbg", pageNumber);
        UniqueFd file = createFile(options_.outDir + name);
        // The close is done by hand because UniqueFd drops its result, and some file systems
        // report a failed write only then. When the write itself fails, release is not reached and
        // the destructor closes the file.
        return file && writeFull(file.get(), frame.data(), frame.size()).complete() &&
               ::close(file.release()) == 0;
    }

private:
    static UniqueFd createFile(const std::string& path) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) {
            std::fprintf(stderr, "pagefeed: %s: %s\n", path.c_str(), std::strerror(errno));
        }
        return fd;
    }

    const Options& options_;
    UniqueFd stream_;
};

struct FileCloser {
    // stdin belongs to the C library and may be named more than once among the inputs, so it stays
    // open; a later "-" reads on from where the stream stands.
    void operator()(std::FILE* file) const {
        if (file != stdin) {
            std::fclose(file);
        }
    }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

InputFile openInput(const std::string& name) {
    return InputFile(name == "-" ? stdin : std::fopen(name.c_str(), "rbe"));
}

// Sends one page and keeps its frame; a message and false when that fails.
bool roundTrip(const Options& options, ph::Child& worker, FrameSink& sink, Bitmap& page,
               Totals& totals) {
    const std::size_t number = totals.pages + 1;
    const std::int32_t givenWidth = page.width;
    // Padding comes before the header is built because it changes page.width: 4961 becomes 4968,
    // while the row stays 621 bytes and the bitmap keeps its size.
    if (padToByteWidth(page)) {
        std::fprintf(stderr, "pagefeed: page %zu is %d pixels wide, sent as %d\n", number,
                     givenWidth, page.width);
    }
    const PageHeader header{page.width, page.height, options.stripeLines};
    std::vector<unsigned char> frame;
    // The order matters: after a failed send no frame is awaited. A clean end of the stream counts
    // as failure too, since a page was sent and is owed a frame.
    if (!sendPage(worker.in.get(), header, page.bits) ||
        readFrame(worker.out.get(), frame) != FrameRead::Frame) {
        std::fprintf(stderr, "pagefeed: the worker returned no frame for page %zu\n", number);
        return false;
    }
    if (!sink.keep(number, frame)) {
        std::fprintf(stderr, "pagefeed: cannot write the frame of page %zu\n", number);
        return false;
    }
    totals.pages = number;
    totals.bitmapBytes += page.bits.size();
    totals.jbigBytes += frame.size();
    return true;
}

// Returns 0, or the exit status for the first failure.
int feedFile(const Options& options, const std::string& name, ph::Child& worker, FrameSink& sink,
             Totals& totals) {
    InputFile in = openInput(name);
    if (!in) {
        std::fprintf(stderr, "pagefeed: %s: %s\n", name.c_str(), std::strerror(errno));
        return kExitBadInput;
    }
    for (;;) {
        Bitmap page;
        std::string error;
        const PbmRead read = readPbmPage(in.get(), page, error);
        if (read == PbmRead::End) {
            return 0;
        }
        if (read == PbmRead::Error) {
            std::fprintf(stderr, "pagefeed: %s: %s\n", name.c_str(), error.c_str());
            return kExitBadInput;
        }
        if (!roundTrip(options, worker, sink, page, totals)) {
            return kExitWorkerFailed;
        }
    }
}

// Closes the worker's input, which ends its run, and checks how it ended.
bool finishWorker(ph::Child& worker) {
    // The reset must come before the wait: a zero limit waits without end, and the worker would
    // still be waiting for another page. Death by signal fails WIFEXITED and counts as a failure,
    // like a non-zero status.
    worker.in.reset();
    int status = 0;
    if (!worker.process.wait(std::chrono::milliseconds(0), status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fputs("pagefeed: the worker did not end normally\n", stderr);
        return false;
    }
    return true;
}

int feedAll(const Options& options) {
    FrameSink sink(options);
    if (!sink.open()) {
        return kExitBadInput;
    }
    ph::Child worker;
    std::string error;
    const ph::ChildStart workerStart{
        .argv = {options.worker}, .streams = {.err = ph::kInherit}, .builtHere = true};
    if (!ph::spawnChild(workerStart, worker, error)) {
        std::fprintf(stderr, "pagefeed: %s\n", error.c_str());
        return kExitWorkerFailed;
    }
    Totals totals;
    const auto start = std::chrono::steady_clock::now();
    int result = 0;
    for (const std::string& name : options.inputs) {
        result = feedFile(options, name, worker, sink, totals);
        if (result != 0) {
            break;
        }
    }
    // finishWorker stands on the left so that it runs even after a failure. Its verdict sets the
    // status only when feeding went well, which keeps bad input at 1 even if the worker then ends
    // badly.
    if (!finishWorker(worker) && result == 0) {
        result = kExitWorkerFailed;
    }
    // Taken after the worker has ended, so the time includes its shutdown but not its start.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (options.summary) {
        std::fprintf(stderr, "pagefeed: %zu pages, %zu bitmap bytes, %zu JBIG bytes, %.3f s\n",
                     totals.pages, totals.bitmapBytes, totals.jbigBytes, elapsed.count());
    }
    return result;
}

bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (answerVersionOption(argc, argv, "pagefeed")) {
        return 0;
    }
    if (asksForHelp(argc, argv)) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return kExitBadInput;
    }
    // A worker that ends early must show up as a failed write here, not
    // kill the feeder before it can say which page was lost.
    std::signal(SIGPIPE, SIG_IGN);
    return feedAll(*options);
}
