// SPDX-License-Identifier: Apache-2.0
// Helpers of the jbigenc process tests.
#include "worker_harness.h"

#include "files.h"
#include "process_watch.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts the worker and the JBIG-KIT tools as child processes, watches the worker's state, and
// converts between pages, wire bytes and image files. This limit bounds the waits for a process to
// block, to fill its output or to end, so a hanging worker fails a test instead of stalling the
// run. Pages go out through pageInput, come back through splitFrames, and are judged by
// decodeWithJbgtopbm or against encodeWithPbmtojbg.
constexpr auto kPatience = std::chrono::seconds(30);

// A tool of the build machine, run to its end.
bool runTool(const std::vector<std::string>& argv, std::string& error) {
    ph::Child tool;
    if (!ph::spawnChild({.argv = argv}, tool, error)) {
        return false;
    }
    // Closing the input gives a tool that reads it an immediate end instead of a wait.
    tool.in.reset();
    const std::vector<unsigned char> out = phtest::readToEnd(tool.out.get());
    const std::vector<unsigned char> err = phtest::readToEnd(tool.err.get());
    int status = 0;
    // The exit code has a meaning only after a normal exit, so WIFEXITED is tested before it is
    // read.
    if (!waitForEnd(tool, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = argv[0] + " failed: " + std::string(err.begin(), err.end());
        return false;
    }
    return true;
}

} // namespace

bool startWorker(const std::vector<std::string>& overrides, const ph::ChildStreams& streams,
                 ph::Child& worker) {
    std::vector<std::string> environment = overrides;
    // A preloaded interposer comes before the sanitizer runtime in the
    // library list, which the runtime refuses unless told otherwise.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The option is added behind whatever the caller's environment already holds, so existing
    // sanitizer settings are kept. With none set, the value just starts with the colon.
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          ":verify_asan_link_order=0");
    std::string error;
    return ph::spawnChild({.argv = {PH_JBIGENC_PATH},
                           .environment = ph::environmentWith(environment),
                           .streams = streams,
                           .builtHere = true},
                          worker, error);
}

bool waitUntilBlockedInPoll(pid_t pid) {
    return phtest::waitUntilBlockedInPoll(
        pid, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
}

bool waitUntilOutputFull(pid_t pid, int outFd) {
    // The call gives -1 for a descriptor that is not a pipe; the loop is then skipped and the
    // result is false.
    int capacity = fcntl(outFd, F_GETPIPE_SZ);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (capacity > 0 && std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        // A page's worth of room may stay free: pipes fill in whole pages.
        if (ioctl(outFd, FIONREAD, &queued) == 0 && queued >= capacity - 4096 &&
            phtest::schedulerState(pid) == 'S') {
            // Both conditions are needed: a full pipe alone could belong to a worker still
            // computing, and a sleeping one may be waiting for input. With a capacity of 65536,
            // 61440 queued bytes are enough.
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool waitForEnd(ph::Child& child, int& status) {
    return child.process.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience),
                              status);
}

bool splitFrames(std::span<const unsigned char> output,
                 std::vector<std::vector<unsigned char>>& frames) {
    frames.clear();
    while (!output.empty()) {
        if (output.size() < kFrameLengthSize) {
            return false;
        }
        // The bytes 0A 00 00 00 announce a frame of 10 bytes, so 14 bytes of output make exactly
        // one frame. A length of 0 gives an empty frame.
        const std::int32_t length = decodeFrameLength(output.first<kFrameLengthSize>());
        output = output.subspan(kFrameLengthSize);
        // The sign is tested before the cast, which would turn a negative length into a huge size.
        // A length beyond the remaining bytes means that the frame was cut short. Frames split off
        // earlier stay in the list even when the result is false.
        if (length < 0 || static_cast<std::size_t>(length) > output.size()) {
            return false;
        }
        const auto size = static_cast<std::size_t>(length);
        frames.emplace_back(output.begin(), output.begin() + static_cast<long>(size));
        output = output.subspan(size);
    }
    return true;
}

std::vector<unsigned char> headerBytes(std::int32_t width, std::int32_t height,
                                       std::uint64_t stripeLines) {
    std::vector<unsigned char> bytes(kPageHeaderSize);
    encodePageHeader({width, height, stripeLines},
                     std::span<unsigned char, kPageHeaderSize>(bytes));
    return bytes;
}

std::vector<unsigned char> pageInput(const Bitmap& page, std::uint64_t stripeLines) {
    // The bitmap follows the header with no gap: a page of 128 x 64 gives 16 + 16 x 64 = 1040
    // bytes. Nothing is padded here, so the width should already be a multiple of 8.
    std::vector<unsigned char> bytes = headerBytes(page.width, page.height, stripeLines);
    bytes.insert(bytes.end(), page.bits.begin(), page.bits.end());
    return bytes;
}

std::optional<Bitmap> decodeWithJbgtopbm(const phtest::TempDir& dir,
                                         std::span<const unsigned char> bie, std::string& error) {
    // The file names are fixed, so each call overwrites the files of the one before, and calls
    // sharing a folder must not run at the same time.
    const std::string in = dir.file("decode-in.jbg");
    const std::string out = dir.file("decode-out.pbm");
    phtest::writeFile(in, bie);
    if (!runTool({PH_JBGTOPBM_PATH, in, out}, error)) {
        return std::nullopt;
    }
    std::FILE* file = std::fopen(out.c_str(), "rb");
    if (file == nullptr) {
        error = "jbgtopbm wrote nothing";
        return std::nullopt;
    }
    Bitmap page;
    const PbmRead read = readPbmPage(file, page, error);
    std::fclose(file);
    // Success of the tool is not enough: its output must also parse as a page. An empty file gets
    // its own message, since it is an end of input and not a parse error.
    if (read != PbmRead::Page) {
        error = "jbgtopbm output: " + (read == PbmRead::End ? std::string("empty") : error);
        return std::nullopt;
    }
    return page;
}

std::optional<std::vector<unsigned char>>
encodeWithPbmtojbg(const phtest::TempDir& dir, const Bitmap& page, std::uint64_t stripeLines) {
    const std::string in = dir.file("reference.pbm");
    const std::string out = dir.file("reference.jbg");
    std::vector<std::string> argv{PH_PBMTOJBG_PATH, "-q", "-o", "0", "-p", "72", "-m", "0"};
    // A stripe count of 0 passes no option and leaves the choice to pbmtojbg.
    if (stripeLines != 0) {
        argv.insert(argv.end(), {"-s", std::to_string(stripeLines)});
    }
    argv.insert(argv.end(), {in, out});
    std::string error;
    phtest::writeFile(in, formatPbm(page));
    if (!runTool(argv, error)) {
        return std::nullopt;
    }
    return phtest::readBytes(out);
}

namespace {

// A worker that ends early must show up in a test as a failed write, not
// kill the test program.
const bool kSigpipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

} // namespace
