// SPDX-License-Identifier: Apache-2.0
// Directive parser of the command-file filter: turns one line of a command
// file, as cupsFileGetConf leaves it in the filter's line buffer, into a
// CommandRequest.
//
// Line buffer layout after cupsFileGetConf (blanks overwritten in place):
//
//   "SendXmlData.1.128.abc.1024\0"          one word: fields inside the directive
//   "SendXmlData\0" "1.128.abc.1024\0"      two words: fields are the line's value
//   "SendXmlData\0\0" "1.128.abc.1024\0"    two blanks: the field text is empty
//
// The field text always starts 12 characters after the start of the keyword
// (the keyword's 11 characters and the one character after it), which is why
// both layouts reach it. The buffer beyond the current line holds bytes of
// earlier lines; the caller therefore says how far the current line reaches,
// and the parser never takes fields from beyond it or beyond the buffer.
//
// SendXmlData fields, separated by full stops:
//   1 xmlOption  integer passed to the printer-information library
//   2 xmlLength  number of payload bytes after the directive's line
//   3 initText   text of at most 255 characters for the library
//   4 replyPort  loopback port of the client waiting for the answer
#pragma once

#include <cstddef>
#include <cstdint>

enum CommandKind : int32_t {
    KIND_GET_PRINTER_INFO = 0,
    KIND_CHECK_MANAGEMENT = 1,
    KIND_SAVE_JOB_ACCOUNT = 2,
    KIND_SAVE_PREFERENCE_PRINT_SETTINGS = 3,
    KIND_SEND_XML_DATA = 4,
    KIND_REPORT_LEVELS = 5,
    KIND_GET_PRINTER_INFO_PSW = 6,
    KIND_CHECK_USER_MANAGEMENT = 7,
};

inline constexpr size_t kInitTextSize = 256;

struct CommandRequest {
    int32_t kind;
    int32_t xmlOption;
    int32_t xmlLength;
    char initText[kInitTextSize];
    int32_t replyPort;
    // A full stop ended field 2 within the line, so xmlLength is whole even
    // when the line was longer than the buffer and its tail is lost.
    bool xmlLengthEnded;
};

inline constexpr size_t kCommandFieldCount = 4;

// The texts of the four SendXmlData fields as the parser cut them from the
// line (null when absent), for a caller that must say why a field gave the
// value it did. They point into the line buffer.
struct CommandFields {
    const char* text[kCommandFieldCount];
    bool lengthEnded; // as CommandRequest::xmlLengthEnded
};

// Resets request and classifies the directive at the start of line.
// lineSize is the number of bytes of line that the current line occupies,
// up to and including the terminator of its last text (the directive's, or
// the value's when the line has one); it must not exceed the buffer's size.
// Does nothing when line or request is null. Cuts the field text in place.
// When fields is given it is reset and receives the field texts.
void parseCommand(char* line, size_t lineSize, CommandRequest* request,
                  CommandFields* fields = nullptr);

// Stores the full-stop separated fields of fieldText into request; cuts the
// text in place. Fields that are absent keep their current values.
void splitCommandFields(CommandRequest* request, char* fieldText);

// Cuts fieldText in place at its full stops into the fields above.
void cutCommandFields(char* fieldText, CommandFields* fields);

// Copies at most targetSize - 1 characters of source and a terminator into
// target; returns the number of characters copied. Leaves target unchanged
// and returns 0 when target or source is null, targetSize is below 2, or
// source is empty.
size_t copyBounded(char* target, const char* source, size_t targetSize);
