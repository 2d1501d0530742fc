// SPDX-License-Identifier: Apache-2.0
// Reading the command file line by line, each line edited in place exactly
// as cupsFileGetConf edits it: the comment (from an unescaped number sign)
// and the blanks around the line go, the blanks after the first word become
// terminators, and the value loses its trailing blanks.
//
// The lines are read as cupsFileGets reads them, from the filter's own
// reader (command_bytes.h: bounded, never a step back, damage told from the
// end), rather than with cupsFileGetConf, which hands out the pieces of a
// line longer than the buffer as lines of their own, without a way to tell:
// the tail of an over-long line (or of a long comment) would be taken for a
// directive.
#pragma once

#include "command_bytes.h"

#include <cstddef>

inline constexpr size_t kDirectiveBufferSize = 1024;

// One line, in a buffer that is reused, never cleared, from line to line.
struct DirectiveLine {
    char buffer[kDirectiveBufferSize];
    // Bytes of buffer that belong to the current line (see parseCommand).
    size_t lineSize;
    // Where cupsFileGetConf would point its value; null without a value.
    const char* value;
    // The line was longer than the buffer; the rest of it has been read
    // and dropped rather than handed out as a line of its own.
    bool cut;
    int lineNumber;
};

// Reads the next line that is not blank or a comment; false at the end of
// the file, at the command-file bound and at damage, also for a line that
// the bound or the damage cuts short (see CommandReader). A line's ending is
// consumed with it, also when the line filled the buffer, so whatever
// follows (a payload) starts after it.
bool readDirective(CommandReader& commandFile, DirectiveLine* line);
