// Whole-count transfers on the worker's descriptors: a short read or write
// continues where it stopped and EINTR is retried, so a caller only ever
// sees the whole count, an end of file or a failure.
#include "fd_io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

ReadOutcome readFully(int fd, void* destination, size_t count) {
    auto* at = static_cast<unsigned char*>(destination);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, at + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ReadOutcome::Error;
        }
        if (n == 0) {
            return ReadOutcome::EndOfFile;
        }
        done += static_cast<size_t>(n);
    }
    return ReadOutcome::Complete;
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
    const auto* at = static_cast<const unsigned char*>(source);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, at + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void writeDiagnostic(const char* message) {
    // A single write keeps the line whole when the log is shared.
    const ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
    (void)ignored;
}
