// SPDX-License-Identifier: Apache-2.0
// Formatting that measures the text before it writes a byte, so that a text
// which does not fit leaves the destination as it was; see format_into.h.
#include "format_into.h"

#include <cstdio>

int formatIntoV(char* dest, std::size_t destSize, const char* format, va_list args) {
    if (dest == nullptr || format == nullptr) {
        return -1;
    }
    va_list measuring;
    va_copy(measuring, args);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0 || static_cast<std::size_t>(length) >= destSize) {
        return -1;
    }
    va_list writing;
    va_copy(writing, args);
    const int written = std::vsnprintf(dest, destSize, format, writing);
    va_end(writing);
    return written;
}

int formatInto(char* dest, std::size_t destSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatIntoV(dest, destSize, format, args);
    va_end(args);
    return length;
}

int formattedLength(const char* format, ...) {
    if (format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    return length;
}
