// SPDX-License-Identifier: Apache-2.0
// The worker's descriptors over the shared whole-count transfers
// (full_io.h), in the outcomes the wire code reads.
#include "fd_io.h"

#include "full_io.h"

#include <cstring>
#include <unistd.h>

ReadOutcome readFully(int fd, void* destination, size_t count) {
    switch (readFull(fd, destination, count).end) {
    case FdEnd::Complete:
        return ReadOutcome::Complete;
    case FdEnd::EndOfFile:
        return ReadOutcome::EndOfFile;
    case FdEnd::Failed:
        return ReadOutcome::Error;
    }
    return ReadOutcome::Error;
}

ReadOutcome discardBytes(int fd, size_t count) {
    unsigned char sink[512];
    while (count > 0) {
        const size_t piece = count < sizeof sink ? count : sizeof sink;
        const ReadOutcome outcome = readFully(fd, sink, piece);
        if (outcome != ReadOutcome::Complete) {
            return outcome;
        }
        count -= piece;
    }
    return ReadOutcome::Complete;
}

bool writeFully(int fd, const void* source, size_t count) {
    return writeFull(fd, source, count).complete();
}

void writeDiagnostic(const char* message) {
    // A single write keeps the line whole when the log is shared.
    const ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
    (void)ignored;
}
