// SPDX-License-Identifier: Apache-2.0
// formatInto: printf-style formatting into a caller's buffer of known size,
// all or nothing. commandfilter builds the device URI it hands the
// printer-information library with it, and the entry-table loader the path
// of a driver library (composeLibraryPath).
//
// A text that does not fit is refused whole instead of cut short: a cut
// device URI or path would name another device or file, so the caller must
// see the failure, and its buffer keeps what it held.
#pragma once

#include <cstdarg>
#include <cstddef>

// Returns the length of the formatted text (without its terminator) after
// copying the text and its terminator into dest, which holds destSize
// bytes. Returns -1 and leaves dest untouched when dest is null, when the
// text and its terminator do not fit in destSize bytes, or when the
// formatting itself reports an error.
int formatInto(char* dest, std::size_t destSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int formatIntoV(char* dest, std::size_t destSize, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Length the formatted text would have, or -1 on a formatting error. Lets a
// caller size its destination before it calls formatInto.
int formattedLength(const char* format, ...) __attribute__((format(printf, 1, 2)));
