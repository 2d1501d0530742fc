// SPDX-License-Identifier: Apache-2.0
// The three plain whole-count transfers; see full_io.h.
#include "full_io.h"

#include <sys/socket.h>
#include <unistd.h>

// Each function here gives transferFull a lambda that makes one system call at the current offset;
// a count of 0 makes no call and yields Complete.
FdResult readFull(int fd, void* destination, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(destination);
    return transferFull(count,
                        [&](std::size_t done) { return read(fd, bytes + done, count - done); });
}

FdResult writeFull(int fd, const void* source, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(source);
    // With 3 of 10 bytes gone, the next write starts at bytes + 3 and offers 7.
    return transferFull(count,
                        [&](std::size_t done) { return write(fd, bytes + done, count - done); });
}

FdResult sendFull(int fd, const void* source, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(source);
    // MSG_NOSIGNAL covers a single send, so every step passes it again.
    return transferFull(count, [&](std::size_t done) {
        return send(fd, bytes + done, count - done, MSG_NOSIGNAL);
    });
}
