// SPDX-License-Identifier: Apache-2.0
// Classification of command-file directives and splitting of the
// SendXmlData fields; see command_parser.h for the buffer layout.
#include "command_parser.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr char kSendXmlData[] = "SendXmlData";
// The keyword and the one separator character after it, whatever it is.
constexpr size_t kFieldTextOffset = sizeof kSendXmlData;

constexpr int kFieldXmlOption = 1;
constexpr int kFieldXmlLength = 2;
constexpr int kFieldInitText = 3;
constexpr int kFieldReplyPort = 4;

struct KeywordRule {
    const char* keyword;
    CommandKind kind;
};

// Tried in this order after GetPrinterInfo and before SendXmlData, so a
// SendXmlData directive whose third field happens to hold one of these
// words is taken for that word's kind.
constexpr KeywordRule kPlainKeywordRules[] = {
    {"CheckManagement", KIND_CHECK_MANAGEMENT},
    {"CheckUserManagement", KIND_CHECK_USER_MANAGEMENT},
    {"SaveJobAccount", KIND_SAVE_JOB_ACCOUNT},
    {"SavePreferencePrintSettings", KIND_SAVE_PREFERENCE_PRINT_SETTINGS},
};

// strtol semantics (leading blanks, sign, digits up to the first other
// character, 0 without digits), keeping the low 32 bits of the result.
int32_t fieldToInt32(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

void storeField(CommandRequest* request, int number, const char* text) {
    switch (number) {
    case kFieldXmlOption:
        request->xmlOption = fieldToInt32(text);
        break;
    case kFieldXmlLength:
        request->xmlLength = fieldToInt32(text);
        break;
    case kFieldInitText:
        copyBounded(request->initText, text, sizeof request->initText);
        break;
    case kFieldReplyPort:
        request->replyPort = fieldToInt32(text);
        break;
    default:
        break;
    }
}

void storeFields(CommandRequest* request, const CommandFields& fields) {
    for (size_t index = 0; index < kCommandFieldCount; ++index) {
        if (fields.text[index] != nullptr) {
            storeField(request, static_cast<int>(index + 1), fields.text[index]);
        }
    }
    if (fields.lengthEnded) {
        request->xmlLengthEnded = true;
    }
}

bool isTerminatedWithin(const char* text, size_t size) {
    return std::memchr(text, '\0', size) != nullptr;
}

// The field text of a SendXmlData directive, or null when it would start at
// or past the end of the current line: a keyword with nothing after it
// would otherwise pick up what earlier lines left in the buffer.
char* sendXmlDataFieldText(char* line, size_t lineSize, const char* keyword) {
    const size_t offset = static_cast<size_t>(keyword - line) + kFieldTextOffset;
    if (offset >= lineSize || !isTerminatedWithin(line + offset, lineSize - offset)) {
        return nullptr;
    }
    return line + offset;
}

} // namespace

size_t copyBounded(char* target, const char* source, size_t targetSize) {
    if (target == nullptr || source == nullptr || targetSize < 2 || source[0] == '\0') {
        return 0;
    }
    const size_t count = strnlen(source, targetSize - 1);
    std::memcpy(target, source, count);
    target[count] = '\0';
    return count;
}

void cutCommandFields(char* fieldText, CommandFields* fields) {
    *fields = CommandFields{};
    if (fieldText == nullptr) {
        return;
    }
    char* piece = fieldText;
    for (size_t index = 0; index < kCommandFieldCount; ++index) {
        char* stop = std::strchr(piece, '.');
        if (stop != nullptr) {
            *stop = '\0';
        } else if (piece[0] == '\0') {
            // A trailing full stop adds no field.
            return;
        }
        fields->text[index] = piece;
        if (stop == nullptr) {
            return;
        }
        if (index + 1 == static_cast<size_t>(kFieldXmlLength)) {
            fields->lengthEnded = true;
        }
        piece = stop + 1;
    }
}

void splitCommandFields(CommandRequest* request, char* fieldText) {
    if (request == nullptr || fieldText == nullptr) {
        return;
    }
    CommandFields fields;
    cutCommandFields(fieldText, &fields);
    storeFields(request, fields);
}

void parseCommand(char* line, size_t lineSize, CommandRequest* request, CommandFields* fields) {
    if (line == nullptr || request == nullptr) {
        return;
    }
    *request = CommandRequest{};
    CommandFields cut = {};
    if (fields == nullptr) {
        fields = &cut;
    }
    *fields = CommandFields{};
    if (lineSize == 0 || !isTerminatedWithin(line, lineSize)) {
        return;
    }
    const char* directive = line;

    if (std::strstr(directive, "GetPrinterInfo") != nullptr) {
        if (std::strstr(directive, "GetPrinterInfoPSW") != nullptr) {
            request->kind = KIND_GET_PRINTER_INFO_PSW;
        }
        return;
    }
    for (const KeywordRule& rule : kPlainKeywordRules) {
        if (std::strstr(directive, rule.keyword) != nullptr) {
            request->kind = rule.kind;
            return;
        }
    }
    if (const char* keyword = std::strstr(directive, kSendXmlData); keyword != nullptr) {
        request->kind = KIND_SEND_XML_DATA;
        if (char* fieldText = sendXmlDataFieldText(line, lineSize, keyword)) {
            cutCommandFields(fieldText, fields);
            storeFields(request, *fields);
        }
        return;
    }
    if (strcasecmp(directive, "ReportLevels") == 0) {
        request->kind = KIND_REPORT_LEVELS;
    }
}
