// SPDX-License-Identifier: Apache-2.0
// The filter's own reader, line reader, parser and payload rule walk the
// file, so the bytes taken for a payload here are the ones the filter takes,
// a line read as a directive here is one the filter reads as a directive,
// and a compressed file is damaged here where it is damaged for the filter.
#include "commands_check.h"

#include "command_bytes.h"
#include "command_parser.h"
#include "directive_line.h"
#include "directive_loop.h"
#include "reply_channel.h"
#include "unknown_line.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

const char* kindName(int32_t kind) {
    switch (kind) {
    case KIND_GET_PRINTER_INFO:
        return "GetPrinterInfo";
    case KIND_CHECK_MANAGEMENT:
        return "CheckManagement";
    case KIND_SAVE_JOB_ACCOUNT:
        return "SaveJobAccount";
    case KIND_SAVE_PREFERENCE_PRINT_SETTINGS:
        return "SavePreferencePrintSettings";
    case KIND_SEND_XML_DATA:
        return "SendXmlData";
    case KIND_REPORT_LEVELS:
        return "ReportLevels";
    case KIND_GET_PRINTER_INFO_PSW:
        return "GetPrinterInfoPSW";
    case KIND_CHECK_USER_MANAGEMENT:
        return "CheckUserManagement";
    default:
        return "unknown";
    }
}

// How much of a number field strtol reads, which is what the filter keeps
// (its low 32 bits).
enum class Digits { None, Whole, WithTail };

struct NumberText {
    Digits digits = Digits::None;
    bool beyond32 = false; // the number read does not fit in 32 bits
};

NumberText readNumberText(const char* text) {
    if (text == nullptr) {
        return {};
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text) {
        return {};
    }
    return {*end == '\0' ? Digits::Whole : Digits::WithTail,
            errno == ERANGE || value < INT32_MIN || value > INT32_MAX};
}

std::string byteCount(size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string fieldText(const char* text) {
    return text != nullptr ? "\"" + escaped(text) + "\"" : std::string("(absent)");
}

struct DirectiveCheck {
    std::string where; // "FILE line N"
    Report* report;

    void problem(const std::string& what) const { report->refuse(where + ": " + what); }
    void warning(const std::string& what) const { report->warn(where + ": " + what); }
};

// Warns where the filter reads a number field otherwise than it is
// written: it keeps the leading number and the low 32 bits of it, and
// refuses neither.
void noteNumberReading(const char* name, const char* text, int32_t used,
                       const DirectiveCheck& check) {
    const NumberText number = readNumberText(text);
    const std::string field = std::string(name) + " " + fieldText(text);
    if (number.digits == Digits::WithTail) {
        check.warning(field + ": the filter reads the number it starts with and ignores the rest");
    }
    if (number.beyond32) {
        check.warning(field + " does not fit in 32 bits; the filter keeps the low 32 bits: " +
                      std::to_string(used));
    }
}

// "<text> is", or "<text> reads as <number>," when the filter reads the
// text as another number than it shows.
std::string fieldReading(const char* text, int32_t used) {
    const NumberText number = readNumberText(text);
    if (number.digits == Digits::Whole && !number.beyond32) {
        return fieldText(text) + " is";
    }
    return fieldText(text) + " reads as " + std::to_string(used) + ",";
}

void checkFields(const CommandFields& fields, const CommandRequest& request,
                 const DirectiveCheck& check) {
    noteNumberReading("xmlOption", fields.text[0], request.xmlOption, check);
    if (fields.text[0] != nullptr && readNumberText(fields.text[0]).digits == Digits::None) {
        check.warning("xmlOption " + fieldText(fields.text[0]) +
                      " is not a number; the filter passes 0");
    }
    noteNumberReading("xmlLength", fields.text[1], request.xmlLength, check);
    if (readNumberText(fields.text[1]).digits == Digits::None) {
        check.problem("xmlLength " + fieldText(fields.text[1]) +
                      " is not a number; the filter reads 0");
    }
    noteNumberReading("replyPort", fields.text[3], request.replyPort, check);
    // The filter connects to no other port: the client would wait in vain.
    if (request.replyPort < kLowestReplyPort || request.replyPort > kHighestReplyPort) {
        check.problem("replyPort " + fieldReading(fields.text[3], request.replyPort) +
                      " out of range " + std::to_string(kLowestReplyPort) + "-" +
                      std::to_string(kHighestReplyPort));
    }
}

// Steps over the payload with the filter's own skipping, its last byte
// apart, which lands in *lastByte (-1 when the file ends first): whether a
// line ends with the payload decides what the next line is.
size_t takePayload(CommandReader& file, int32_t length, size_t* lineEnds, int* lastByte) {
    *lastByte = -1;
    const size_t allButLast = static_cast<size_t>(length) - 1;
    const size_t present = skipPayload(file, length - 1, lineEnds);
    if (present < allButLast) {
        return present;
    }
    *lastByte = file.next();
    if (*lastByte == -1) {
        return present;
    }
    if (*lastByte == '\n') {
        ++*lineEnds;
    }
    return present + 1;
}

// What the walk remembers of the payload just taken, to judge the line
// that comes right after it.
struct PayloadEnd {
    bool midLine = false; // the payload ended inside a line
    off_t offset = 0;     // where the payload ended
    int readerLine = 0;   // the reader's count at the directive's line
    int32_t length = 0;
    std::string directiveLine; // "line N", as the report numbers it
};

// Where a payload cut short stops.
const char* whereTheFileStops(CommandReader& file) {
    if (file.beyondBound()) {
        return "past the bound of the command file";
    }
    if (file.damage() == CommandDamage::ReadFailed) {
        return "into a failed read of the command file";
    }
    return file.damaged() ? "into the damage of the command file" : "past the end of the file";
}

// Takes the payload as the filter would and names what goes wrong with it.
// Returns the line feeds stepped over, which the reader does not count.
size_t checkPayload(CommandReader& file, bool lineCut, const CommandFields& fields,
                    const CommandRequest& request, const DirectiveCheck& check, PayloadEnd* end) {
    const off_t offset = file.position();
    const std::string bounds =
        "payload offset " + std::to_string(offset) + " length " + std::to_string(request.xmlLength);
    size_t lineEnds = 0;
    switch (payloadRule(lineCut, request)) {
    case PayloadRule::Read:
    case PayloadRule::SkipTooLarge:
    case PayloadRule::SkipCutLine: {
        int lastByte = -1;
        const size_t present = takePayload(file, request.xmlLength, &lineEnds, &lastByte);
        check.report->line(check.where + ": " + bounds);
        if (present < static_cast<size_t>(request.xmlLength)) {
            check.problem(std::string("payload runs ") + whereTheFileStops(file) + " (" +
                          std::to_string(present) + " of " + std::to_string(request.xmlLength) +
                          " bytes there)");
        } else {
            end->midLine = lastByte != '\n' && lastByte != '\r';
            end->offset = file.position();
            end->length = request.xmlLength;
        }
        break;
    }
    case PayloadRule::LeaveCutLine:
    case PayloadRule::LeaveNoLength:
        check.report->line(check.where + ": no payload taken; the lines after it are read "
                                         "as directives");
        break;
    }
    if (lineCut) {
        check.problem("directive line longer than " + std::to_string(kDirectiveBufferSize - 1) +
                      " characters; the filter refuses it");
    } else if (readNumberText(fields.text[1]).digits == Digits::None) {
        // Named with the fields already.
    } else if (request.xmlLength <= 0) {
        check.problem("xmlLength " + std::to_string(request.xmlLength) + " is not above 0");
    } else if (request.xmlLength > kMaxPayloadBytes) {
        check.problem("xmlLength " + std::to_string(request.xmlLength) +
                      " is above the largest payload, " + std::to_string(kMaxPayloadBytes));
    }
    return lineEnds;
}

// The distance from offset to the next line end, read through a reader of
// its own so that the filter's reader is not disturbed; -1 when none lies
// within kNearbyLineEnd bytes. Offsets only grow from call to call, so the
// reader only ever steps forward and a compressed file is expanded once.
class LineEndFinder {
public:
    static constexpr long kNearbyLineEnd = 64;

    explicit LineEndFinder(const char* path) : path_(path) {}

    long distanceFrom(off_t offset) {
        if (!file_) {
            UniqueFd fd(open(path_, O_RDONLY | O_CLOEXEC));
            if (!fd.valid()) {
                return -1;
            }
            file_.emplace(std::move(fd));
        }
        if (!skipTo(offset)) {
            return -1;
        }
        for (long distance = 0; distance <= kNearbyLineEnd; ++distance) {
            const int character = file_->next();
            if (character == '\n' || character == '\r') {
                return distance;
            }
            if (character == -1) {
                return -1;
            }
        }
        return -1;
    }

private:
    bool skipTo(off_t offset) {
        char sink[4096];
        while (file_->position() < offset) {
            const size_t piece =
                std::min(sizeof sink, static_cast<size_t>(offset - file_->position()));
            if (file_->read(sink, piece) <= 0) {
                return false;
            }
        }
        return file_->position() == offset;
    }

    const char* path_;
    std::optional<CommandReader> file_;
};

// Where the reader stopped before the file's true end, and why.
void refuseUnreadableRest(const CommandReader& file, const std::string& name, Report& report) {
    const std::string where = std::to_string(file.position());
    const std::string outcome = "; the filter ends with 255 after carrying out the directives "
                                "before the ";
    if (file.damage() == CommandDamage::ReadFailed) {
        report.refuse("command file " + name + " cannot be read to its end: a read failed (" +
                      std::strerror(file.readError()) + ") after " + where + " bytes" + outcome +
                      "failure");
        return;
    }
    report.refuse("command file " + name + " is damaged: " + describeDamage(file.damage()) +
                  ", found after " + where + " bytes (counted after expansion)" + outcome +
                  "damage");
}

// A line right after a payload that ended inside a line is what is left of
// that line: most likely the payload's length falls short of it (or, when
// it is the tail of a keyword, runs into the directive after it).
std::string remnantProblem(const char* directive, const PayloadEnd& end, LineEndFinder& finder) {
    const std::string what = "\"" + escaped(directive) + "\" right after the payload of " +
                             end.directiveLine + " is no directive: xmlLength " +
                             std::to_string(end.length) + " is likely ";
    if (const std::string keyword = keywordWithTail(directive); !keyword.empty()) {
        const std::string_view word(directive);
        const size_t swallowed = keyword.size() - word.substr(0, word.find('.')).size();
        return what + byteCount(swallowed) + " too long: the payload took the start of \"" +
               keyword + "\"";
    }
    const long distance = finder.distanceFrom(end.offset);
    if (distance > 0) {
        const std::string shortBy = byteCount(static_cast<size_t>(distance));
        return what + shortBy + " short (a line ends " + shortBy + " after the payload)";
    }
    return what + "short";
}

// A line of a kind the filter skips. Most are fine; a problem are a
// SendXmlData directive that another keyword in its fields turns into a
// skipped kind, and a line of no keyword that looks like a misspelt
// SendXmlData (the filter then reads their payloads as directives) or is
// left over right after a payload.
void checkSkippedLine(const DirectiveLine& line, const CommandRequest& request,
                      const PayloadEnd& previous, LineEndFinder& finder,
                      const DirectiveCheck& check) {
    const bool unknown = request.kind == KIND_GET_PRINTER_INFO &&
                         std::strstr(line.buffer, "GetPrinterInfo") == nullptr;
    check.report->line(check.where + ": \"" + escaped(line.buffer) + "\" is " +
                       (unknown ? "unknown: it names no keyword" : kindName(request.kind)) +
                       " (the filter skips it)");
    if (!unknown) {
        // An earlier keyword inside its fields wins over SendXmlData.
        if (std::strstr(line.buffer, "SendXmlData") != nullptr) {
            check.problem("\"" + escaped(line.buffer) + "\" holds SendXmlData, but the filter " +
                          "takes it for " + kindName(request.kind) +
                          ", skips it and reads its payload as directives");
        }
        return;
    }
    if (previous.midLine && line.lineNumber == previous.readerLine + 1) {
        check.problem(remnantProblem(line.buffer, previous, finder));
    } else if (looksLikeSendXmlData(line.buffer)) {
        check.problem("\"" + escaped(line.buffer) +
                      "\" looks like a misspelt SendXmlData; the filter skips it and reads its "
                      "payload as directives");
    }
}

} // namespace

void checkCommandFile(const char* path, Report& report) {
    const std::string name = escaped(path);
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        const std::string why = std::strerror(errno);
        report.line("command file " + name + ": cannot be opened (" + why + ")");
        report.refuse("command file " + name + " cannot be opened");
        return;
    }
    CommandReader file(std::move(fd));
    report.line("command file " + name);
    LineEndFinder finder(path);
    DirectiveLine line = {};
    size_t payloadLineEnds = 0;
    size_t directives = 0;
    PayloadEnd previous;
    while (readDirective(file, &line)) {
        ++directives;
        CommandRequest request = {};
        CommandFields fields = {};
        parseCommand(line.buffer, line.lineSize, &request, &fields);
        const std::string lineName =
            "line " + std::to_string(static_cast<size_t>(line.lineNumber) + payloadLineEnds);
        const DirectiveCheck check = {"command file " + name + " " + lineName, &report};
        if (request.kind != KIND_SEND_XML_DATA) {
            checkSkippedLine(line, request, previous, finder, check);
            previous = {};
            continue;
        }
        report.line(check.where + ": SendXmlData xmlOption " + fieldText(fields.text[0]) +
                    " xmlLength " + fieldText(fields.text[1]) + " initText " +
                    fieldText(fields.text[2]) + " replyPort " + fieldText(fields.text[3]));
        // A cut line has lost its tail; its fields say nothing more.
        if (!line.cut) {
            checkFields(fields, request, check);
        }
        previous = {};
        previous.readerLine = line.lineNumber;
        previous.directiveLine = lineName;
        payloadLineEnds += checkPayload(file, line.cut, fields, request, check, &previous);
    }
    report.line("command file " + name + ": " + std::to_string(directives) + " directives");
    if (file.beyondBound()) {
        report.refuse("command file " + name + " goes on past " +
                      std::to_string(kMaxCommandFileBytes) +
                      " bytes (counted after expansion when compressed); the filter ends with "
                      "255, carrying out nothing of it when the file is that large on disk, and "
                      "nothing past the bound otherwise");
    } else if (file.damaged()) {
        refuseUnreadableRest(file, name, report);
    }
}
