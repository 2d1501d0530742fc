// SPDX-License-Identifier: Apache-2.0
// Bounded reading of the command file; see command_bytes.h.
#include "command_bytes.h"

namespace {

// Clamped at 0, so callers can compare with 0 and readCommandBytes can cast the result to size_t
// without a negative turning huge.
off_t leftWithinBound(cups_file_t* commandFile) {
    const off_t position = cupsFileTell(commandFile);
    return position < kMaxCommandFileBytes ? kMaxCommandFileBytes - position : 0;
}

} // namespace

int nextCommandByte(cups_file_t* commandFile) {
    return leftWithinBound(commandFile) > 0 ? cupsFileGetChar(commandFile) : -1;
}

int peekCommandByte(cups_file_t* commandFile) {
    return leftWithinBound(commandFile) > 0 ? cupsFilePeekChar(commandFile) : -1;
}

ssize_t readCommandBytes(cups_file_t* commandFile, char* into, size_t size) {
    const off_t left = leftWithinBound(commandFile);
    if (left == 0) {
        return -1;
    }
    // With 10 bytes left and a size of 4096, only 10 are requested.
    const size_t allowed = static_cast<size_t>(left) < size ? static_cast<size_t>(left) : size;
    return cupsFileRead(commandFile, into, allowed);
}

bool beyondCommandBound(cups_file_t* commandFile) {
    // Peeks through libcups directly, because peekCommandByte answers -1 at the bound whether or
    // not more bytes follow.
    return leftWithinBound(commandFile) == 0 && cupsFilePeekChar(commandFile) != -1;
}
