// Helpers of the jbigenc process tests.
#include "worker_harness.h"

#include "emulated_launch.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

bool runTool(const std::vector<std::string>& argv, std::string& error) {
    Child tool;
    if (!spawnChild(argv, environmentWith({}), {kMakePipe, kMakePipe, kMakePipe}, tool, error)) {
        return false;
    }
    tool.in.reset();
    const std::vector<unsigned char> out = drain(tool.out.get());
    const std::vector<unsigned char> err = drain(tool.err.get());
    int status = 0;
    if (!waitForEnd(tool.pid, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = argv[0] + " failed: " + std::string(err.begin(), err.end());
        return false;
    }
    return true;
}

// The syscall a sleeping process is in, from /proc/<pid>/syscall.
long currentSyscall(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return in ? number : -1;
}

char schedulerState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

bool isPoll(long number) {
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/jbigenc-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ignored);
    }
}

bool startWorker(const std::vector<std::string>& overrides, const ChildStreams& streams,
                 Child& worker) {
    std::vector<std::string> environment = overrides;
    // A preloaded interposer comes before the sanitizer runtime in the
    // library list, which the runtime refuses unless told otherwise.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          ":verify_asan_link_order=0");
    std::string error;
    std::vector<std::string> merged = environmentWith(environment);
    const ph::Launch launch = ph::emulatedLaunch({PH_JBIGENC_PATH}, &merged);
    return spawnChild(launch.argv, merged, streams, worker, error);
}

bool waitUntilBlockedInPoll(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (schedulerState(pid) == 'S' && isPoll(currentSyscall(pid))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool waitUntilOutputFull(pid_t pid, int outFd) {
    int capacity = fcntl(outFd, F_GETPIPE_SZ);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (capacity > 0 && std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        // A page's worth of room may stay free: pipes fill in whole pages.
        if (ioctl(outFd, FIONREAD, &queued) == 0 && queued >= capacity - 4096 &&
            schedulerState(pid) == 'S') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool waitForEnd(pid_t pid, int& status) {
    return waitChild(pid, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience), status);
}

std::vector<unsigned char> drain(int fd) {
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (std::size_t got; (got = readAll(fd, chunk)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

bool splitFrames(std::span<const unsigned char> output,
                 std::vector<std::vector<unsigned char>>& frames) {
    frames.clear();
    while (!output.empty()) {
        if (output.size() < kFrameLengthSize) {
            return false;
        }
        const std::int32_t length = decodeFrameLength(output.first<kFrameLengthSize>());
        output = output.subspan(kFrameLengthSize);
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
    std::vector<unsigned char> bytes = headerBytes(page.width, page.height, stripeLines);
    bytes.insert(bytes.end(), page.bits.begin(), page.bits.end());
    return bytes;
}

bool writeFile(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::vector<unsigned char> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<Bitmap> decodeWithJbgtopbm(const TempDir& dir, std::span<const unsigned char> bie,
                                         std::string& error) {
    const std::filesystem::path in = dir.file("decode-in.jbg");
    const std::filesystem::path out = dir.file("decode-out.pbm");
    if (!writeFile(in, bie) || !runTool({PH_JBGTOPBM_PATH, in.string(), out.string()}, error)) {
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
    if (read != PbmRead::Page) {
        error = "jbgtopbm output: " + (read == PbmRead::End ? std::string("empty") : error);
        return std::nullopt;
    }
    return page;
}

std::optional<std::vector<unsigned char>> encodeWithPbmtojbg(const TempDir& dir, const Bitmap& page,
                                                             std::uint64_t stripeLines) {
    const std::filesystem::path in = dir.file("reference.pbm");
    const std::filesystem::path out = dir.file("reference.jbg");
    std::vector<std::string> argv{PH_PBMTOJBG_PATH, "-q", "-o", "0", "-p", "72", "-m", "0"};
    if (stripeLines != 0) {
        argv.insert(argv.end(), {"-s", std::to_string(stripeLines)});
    }
    argv.insert(argv.end(), {in.string(), out.string()});
    std::string error;
    if (!writeFile(in, formatPbm(page)) || !runTool(argv, error)) {
        return std::nullopt;
    }
    return readFile(out);
}

namespace {

// A worker that ends early must show up in a test as a failed write, not
// kill the test program.
const bool kSigpipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

} // namespace
