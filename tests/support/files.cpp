// SPDX-License-Identifier: Apache-2.0
// File helpers; see files.h.
#include "files.h"

#include "poll_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace phtest {

// Reads and writes whole files for the tests, collects what a descriptor still holds, and makes
// connected descriptor pairs. The file readers do not check whether the open worked, so a missing
// file looks like an empty one. Writing and pair making throw on failure instead.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    // The newline is dropped. A last line without one still counts, and a final newline adds no
    // empty line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a write error to light while it can still be thrown; an earlier failed
    // open is caught by the same test.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

void writeFile(const std::string& path, std::span<const unsigned char> bytes) {
    // The same bytes seen as characters: char may alias any object.
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool pathExists(const std::string& path) {
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0;
}

std::vector<unsigned char> readToEnd(int fd, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::vector<unsigned char> bytes;
    std::array<unsigned char, 65536> chunk;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = pollWaitUntil(&entry, 1, deadline);
        if (ready == 0) {
            throw std::runtime_error("no end of input on descriptor " + std::to_string(fd) +
                                     " within " + std::to_string(limit.count()) + " ms (" +
                                     std::to_string(bytes.size()) + " bytes read)");
        }
        const ssize_t got = ready < 0 ? -1 : read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
}

DescriptorPair makePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

DescriptorPair makeSocketPair() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("cannot make a socket pair");
    }
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

} // namespace phtest
