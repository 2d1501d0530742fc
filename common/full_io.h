// SPDX-License-Identifier: Apache-2.0
// Whole-count transfers on a descriptor, the one loop of the programs,
// tools and tests: a short read or write continues where it stopped and
// EINTR is retried, so a caller sees the whole count, an end of file or a
// failure, with how many bytes moved before it.
//
// jbigenc keeps a loop of its own (jbigenc/stream_io.cpp): it links nothing
// but libc, and its waits also watch for a stop request.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

enum class FdEnd {
    Complete,  // every byte moved
    EndOfFile, // a call moved nothing: the peer ended the stream first
    Failed,    // a call failed (errno says why), or a wait before it gave up
};

struct FdResult {
    FdEnd end;
    std::size_t done; // bytes moved before the end
    [[nodiscard]] bool complete() const { return end == FdEnd::Complete; }
};

// The loop itself, for a transfer that needs more than one call per step
// (a wait with a time-out before it, a flag). step(done) moves some of the
// bytes from offset `done` on and answers as read(2) does: a count, 0 at
// end of file, or -1 with errno set. A step that gives up without a call
// must set errno to something other than EINTR, or it is tried again.
template <typename Step> FdResult transferFull(std::size_t count, Step step) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved < 0) {
            return {FdEnd::Failed, done};
        }
        if (moved == 0) {
            return {FdEnd::EndOfFile, done};
        }
        done += static_cast<std::size_t>(moved);
    }
    return {FdEnd::Complete, done};
}

// read(2) until count bytes have arrived.
[[nodiscard]] FdResult readFull(int fd, void* destination, std::size_t count);
// write(2) until count bytes have gone.
[[nodiscard]] FdResult writeFull(int fd, const void* source, std::size_t count);
// send(2) with MSG_NOSIGNAL until count bytes have gone: a peer that has
// gone fails the transfer (EPIPE) instead of ending the process.
[[nodiscard]] FdResult sendFull(int fd, const void* source, std::size_t count);
