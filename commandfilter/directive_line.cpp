// SPDX-License-Identifier: Apache-2.0
// Line reading of the command file; see directive_line.h.
#include "directive_line.h"

#include <cstring>

namespace {

// How one raw line of the file was read.
struct RawLine {
    bool read = false;    // there was a line (false only at the end)
    bool ended = false;   // by its own line ending, not by the end or the bound
    bool dropped = false; // it was longer than the buffer; its tail is gone
};

// Takes the rest of a line ending whose first character was just read: a
// carriage return swallows a line feed right after it, as in cupsFileGets.
bool consumedLineEnd(CommandReader& file, int character) {
    if (character == '\n') {
        return true;
    }
    if (character == '\r') {
        if (file.peek() == '\n') {
            (void)file.next();
        }
        return true;
    }
    return false;
}

// The rest of a line that filled the buffer is dropped here, up to and
// with its ending, so that a payload starts after the line's ending and no
// piece of the line is read as a directive of its own.
RawLine dropRestOfLine(CommandReader& file) {
    RawLine raw = {.read = true};
    for (int character = file.next(); character != -1; character = file.next()) {
        if (consumedLineEnd(file, character)) {
            raw.ended = true;
            return raw;
        }
        raw.dropped = true;
    }
    return raw;
}

// One raw line as cupsFileGets reads it (at most size - 1 characters; a
// line feed, a carriage return or both end it; a line without an ending
// ends the file), followed by dropRestOfLine when the line fills the
// buffer. Only the line's characters and its terminator are written: bytes
// of earlier lines after the terminator stay, as cupsFileGets leaves them.
RawLine readRawLine(CommandReader& file, char* buffer, size_t size) {
    size_t length = 0;
    while (length < size - 1) {
        const int character = file.next();
        if (character == -1) {
            if (length == 0) {
                return {};
            }
            buffer[length] = '\0';
            return {.read = true};
        }
        if (consumedLineEnd(file, character)) {
            buffer[length] = '\0';
            return {.read = true, .ended = true};
        }
        buffer[length++] = static_cast<char>(character);
    }
    buffer[length] = '\0';
    return dropRestOfLine(file);
}

// The blanks of libcups's configuration-file reader.
bool isConfigSpace(char character) {
    return character == ' ' || character == '\f' || character == '\n' || character == '\r' ||
           character == '\t' || character == '\v';
}

// Moves a text down within the same buffer (the areas may overlap).
void moveTextDown(char* to, const char* from) {
    while ((*to++ = *from++) != '\0') {
    }
}

// The in-place editing that cupsFileGetConf does to a line: the comment
// (from an unescaped number sign) and the blanks around the line go, the
// blanks after the first word become terminators, and the value loses its
// trailing blanks (or, on a line starting with '<', its closing '>').
// False when nothing is left of the line.
bool splitDirectiveLine(DirectiveLine* line, bool* commentCut) {
    char* buffer = line->buffer;
    *commentCut = false;
    line->value = nullptr;
    if (char* hash = std::strchr(buffer, '#'); hash != nullptr) {
        if (hash > buffer && hash[-1] == '\\') {
            moveTextDown(hash - 1, hash);
        } else {
            while (hash > buffer && isConfigSpace(hash[-1])) {
                --hash;
            }
            *hash = '\0';
            *commentCut = true;
        }
    }
    const char* start = buffer;
    while (isConfigSpace(*start)) {
        ++start;
    }
    if (start > buffer) {
        moveTextDown(buffer, start);
    }
    if (buffer[0] == '\0') {
        return false;
    }
    line->lineSize = std::strlen(buffer) + 1;
    char* cursor = buffer;
    while (*cursor != '\0' && !isConfigSpace(*cursor)) {
        ++cursor;
    }
    if (*cursor == '\0') {
        return true;
    }
    while (isConfigSpace(*cursor)) {
        *cursor++ = '\0';
    }
    if (*cursor != '\0') {
        line->value = cursor;
    }
    // cursor is past at least one terminator, so last stays in the line.
    char* last = cursor + std::strlen(cursor) - 1;
    if (buffer[0] == '<') {
        if (*last != '>') {
            line->value = nullptr;
            return true;
        }
        *last-- = '\0';
    }
    while (line->value != nullptr && last > line->value && isConfigSpace(*last)) {
        *last-- = '\0';
    }
    return true;
}

} // namespace

bool readDirective(CommandReader& commandFile, DirectiveLine* line) {
    for (;;) {
        const RawLine raw = readRawLine(commandFile, line->buffer, sizeof line->buffer);
        // A line that the bound or damage cut short is not all there: not
        // a directive.
        if (!raw.read || (!raw.ended && (commandFile.beyondBound() || commandFile.damaged()))) {
            return false;
        }
        ++line->lineNumber;
        bool commentCut = false;
        if (splitDirectiveLine(line, &commentCut)) {
            // Text dropped from inside a comment was comment too.
            line->cut = raw.dropped && !commentCut;
            return true;
        }
    }
}
