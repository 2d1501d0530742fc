// SPDX-License-Identifier: Apache-2.0
// The worker's descriptors over the shared whole-count transfers
// (full_io.h).
#include "fd_io.h"

#include <cstring>
#include <unistd.h>

bool discardBytes(int fd, size_t count) {
    unsigned char sink[512];
    while (count > 0) {
        const size_t piece = count < sizeof sink ? count : sizeof sink;
        if (!readFull(fd, sink, piece).complete()) {
            return false;
        }
        count -= piece;
    }
    return true;
}

bool writeFully(int fd, const void* source, size_t count) {
    return writeFull(fd, source, count).complete();
}

void writeDiagnostic(const char* message) {
    // A single write keeps the line whole when the log is shared.
    const ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
    (void)ignored;
}
