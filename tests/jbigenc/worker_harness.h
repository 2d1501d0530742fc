// Shared helpers of the jbigenc process tests: a temporary folder per test,
// starting the worker with chosen streams and environment, watching it
// block, and JBIG-KIT's own tools as judges of its output.
#pragma once

#include "page_wire.h"
#include "pbm.h"
#include "worker_link.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Starts the worker under test. The environment carries `overrides` plus
// what a preloaded test interposer needs under the sanitizers.
bool startWorker(const std::vector<std::string>& overrides, const ChildStreams& streams,
                 Child& worker);

// Waits until the process sleeps in poll: then a signal sent to it
// interrupts that wait and nothing else.
bool waitUntilBlockedInPoll(pid_t pid);

// Waits until the pipe read through `outFd` is full and the process sleeps:
// it is then held by its output.
bool waitUntilOutputFull(pid_t pid, int outFd);

// Waits (with a generous limit) for the process to end; false if it had to
// be killed.
bool waitForEnd(pid_t pid, int& status);

// Everything readable from `fd` up to end of input.
std::vector<unsigned char> drain(int fd);

// Splits a worker's output into frames; false if it does not split cleanly.
bool splitFrames(std::span<const unsigned char> output,
                 std::vector<std::vector<unsigned char>>& frames);

// Header and bitmap of a page as the worker reads them.
std::vector<unsigned char> pageInput(const Bitmap& page, std::uint64_t stripeLines = 0);
std::vector<unsigned char> headerBytes(std::int32_t width, std::int32_t height,
                                       std::uint64_t stripeLines = 0);

bool writeFile(const std::filesystem::path& path, std::span<const unsigned char> bytes);
std::vector<unsigned char> readFile(const std::filesystem::path& path);

// Decodes one JBIG image with jbgtopbm. Empty with a message on failure.
std::optional<Bitmap> decodeWithJbgtopbm(const TempDir& dir, std::span<const unsigned char> bie,
                                         std::string& error);

// pbmtojbg's output for the page with the worker's settings.
std::optional<std::vector<unsigned char>> encodeWithPbmtojbg(const TempDir& dir, const Bitmap& page,
                                                             std::uint64_t stripeLines);
