// SPDX-License-Identifier: Apache-2.0
// Whole-count reads and writes on the worker's standard streams; see
// stream_io.h.
#include "stream_io.h"

#include "stop_request.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kToleratedEmptyReads = 10;

// Never more than PIPE_BUF at a time, and only after the descriptor showed
// room: on a pipe such a write cannot block, so every wait for the reader
// happens in a poll that sees a stop request, with no window before a
// blocking write.
constexpr std::size_t kWritePiece = PIPE_BUF;

bool waitWritable(int fd) {
    if (stopRequested == 0) {
        const WaitOutcome outcome = waitUnlessStopped(fd, POLLOUT, -1);
        if (outcome != WaitOutcome::Stopped) {
            return outcome == WaitOutcome::Ready;
        }
    }
    return waitIgnoringStop(fd, POLLOUT, kStopStallMs) == WaitOutcome::Ready;
}

} // namespace

bool readInput(int fd, std::span<unsigned char> destination) {
    std::size_t done = 0;
    int emptyReads = 0;
    while (done < destination.size()) {
        if (waitUnlessStopped(fd, POLLIN, -1) != WaitOutcome::Ready) {
            return false;
        }
        const ssize_t got = read(fd, destination.data() + done, destination.size() - done);
        if (got < 0) {
            if (errno == EINTR) {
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

bool writeOutput(int fd, std::span<const unsigned char> source) {
    std::size_t done = 0;
    while (done < source.size()) {
        if (!waitWritable(fd)) {
            return false;
        }
        const std::size_t left = source.size() - done;
        const ssize_t put =
            write(fd, source.data() + done, left < kWritePiece ? left : kWritePiece);
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}
