// Line reading of the command file; see directive_line.h.
#include "directive_line.h"

#include <cstring>

namespace {

// Reads the rest of the current raw line and its ending; returns how many
// characters there were before the ending.
size_t discardRestOfLine(cups_file_t* file) {
    size_t dropped = 0;
    for (;;) {
        const int character = cupsFileGetChar(file);
        if (character == -1 || character == '\n') {
            return dropped;
        }
        if (character == '\r') {
            if (cupsFilePeekChar(file) == '\n') {
                (void)cupsFileGetChar(file);
            }
            return dropped;
        }
        ++dropped;
    }
}

// cupsFileGets hands out at most buffer-size - 1 characters of a line and
// leaves the rest, even a bare line ending, for the next call. When the
// byte before the read position is no line end, the line filled the buffer
// (or ended the file): its remainder is dropped here, so that a payload
// starts after the line's ending and no piece of the line is read as a
// directive of its own. True when characters were dropped.
bool finishLine(cups_file_t* file) {
    const off_t position = cupsFileTell(file);
    if (position <= 0 || cupsFileSeek(file, position - 1) != position - 1) {
        return false;
    }
    const int last = cupsFileGetChar(file);
    if (last == '\n' || last == '\r' || last == -1) {
        return false;
    }
    return discardRestOfLine(file) > 0;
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

bool readDirective(cups_file_t* commandFile, DirectiveLine* line) {
    while (cupsFileGets(commandFile, line->buffer, sizeof line->buffer) != nullptr) {
        ++line->lineNumber;
        const bool dropped = finishLine(commandFile);
        bool commentCut = false;
        if (splitDirectiveLine(line, &commentCut)) {
            // Text dropped from inside a comment was comment too.
            line->cut = dropped && !commentCut;
            return true;
        }
    }
    return false;
}
