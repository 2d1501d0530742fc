// Whole-count reads and writes on the worker's standard streams, tolerant
// of short counts and of signals other than a stop request.
#include "stream_io.h"

#include <cerrno>
#include <cstddef>
#include <sys/select.h>
#include <unistd.h>

namespace {

constexpr int kToleratedEmptyReads = 10;

bool stopping(const volatile std::sig_atomic_t* stopRequested) {
    return stopRequested != nullptr && *stopRequested != 0;
}

enum class WaitResult { Readable, Failed };

WaitResult waitReadable(int fd, const volatile std::sig_atomic_t* stopRequested) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        return WaitResult::Failed;
    }
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        const int ready = select(fd + 1, &readable, nullptr, nullptr, nullptr);
        if (ready > 0) {
            return WaitResult::Readable;
        }
        if (ready < 0 && errno == EINTR && !stopping(stopRequested)) {
            continue;
        }
        return WaitResult::Failed;
    }
}

} // namespace

bool readInput(int fd, std::span<unsigned char> destination,
               const volatile std::sig_atomic_t* stopRequested) {
    std::size_t done = 0;
    int emptyReads = 0;
    while (done < destination.size()) {
        if (waitReadable(fd, stopRequested) != WaitResult::Readable) {
            return false;
        }
        const ssize_t got = read(fd, destination.data() + done, destination.size() - done);
        if (got < 0) {
            if (errno == EINTR && !stopping(stopRequested)) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            if (emptyReads == kToleratedEmptyReads) {
                return false;
            }
            ++emptyReads;
            continue;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeOutput(int fd, std::span<const unsigned char> source,
                 const volatile std::sig_atomic_t* stopRequested) {
    std::size_t done = 0;
    while (done < source.size()) {
        const ssize_t put = write(fd, source.data() + done, source.size() - done);
        if (put < 0) {
            if (errno == EINTR && !stopping(stopRequested)) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(put);
        if (done < source.size() && stopping(stopRequested)) {
            return false;
        }
    }
    return true;
}
