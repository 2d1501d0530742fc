// SPDX-License-Identifier: Apache-2.0
// Every byte the filter takes from its command file, counted against one
// bound, and never a step back.
//
// libcups expands a gzip command file as it reads it, so the size on disk
// says little: 1 MiB of gzip stands for 1 GiB of lines. The bound therefore
// counts the bytes read after expansion (the file's read position, which
// libcups keeps in expanded bytes): nothing past kMaxCommandFileBytes is
// ever handed out. A step back in a gzip file makes libcups expand it again
// from its start, so the readers here only look ahead, within what libcups
// has already expanded.
#pragma once

#include <cups/file.h>
#include <sys/types.h>

#include <cstddef>

// The largest command file read: room for a few of the largest payloads.
inline constexpr off_t kMaxCommandFileBytes = 64 * 1024 * 1024;

// The next byte, or -1 at the end of the file or at the bound.
int nextCommandByte(cups_file_t* commandFile);

// The byte nextCommandByte would give, without taking it.
int peekCommandByte(cups_file_t* commandFile);

// Reads up to `size` bytes, fewer at the end of the file or at the bound;
// -1 when none were left.
ssize_t readCommandBytes(cups_file_t* commandFile, char* into, size_t size);

// Whether the file goes on past the bound: the reading stopped there, not
// at the file's end.
bool beyondCommandBound(cups_file_t* commandFile);
