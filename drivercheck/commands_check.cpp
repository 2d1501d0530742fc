// The filter's own line reader, parser and payload rule walk the file, so
// the bytes taken for a payload here are the ones the filter takes, and a
// line read as a directive here is one the filter reads as a directive.
#include "commands_check.h"

#include "command_parser.h"
#include "cups_file_ptr.h"
#include "directive_line.h"
#include "directive_loop.h"
#include "reply_channel.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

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

// A whole decimal number within 32 bits, as the field is meant to be; the
// filter itself takes whatever digits lead the text.
bool isWholeNumber(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && end != text && value >= INT32_MIN && value <= INT32_MAX;
}

std::string fieldText(const char* text) {
    return text != nullptr ? "\"" + escaped(text) + "\"" : std::string("(absent)");
}

struct DirectiveCheck {
    std::string where; // "FILE line N"
    Report* report;

    void problem(const std::string& what) const { report->refuse(where + ": " + what); }
};

void checkFields(const CommandFields& fields, const CommandRequest& request,
                 const DirectiveCheck& check) {
    if (!isWholeNumber(fields.text[1])) {
        check.problem("xmlLength " + fieldText(fields.text[1]) + " is not a number");
    }
    // The filter connects to no other port: the client would wait in vain.
    if (!isWholeNumber(fields.text[3]) || request.replyPort < kLowestReplyPort ||
        request.replyPort > kHighestReplyPort) {
        check.problem("replyPort " + fieldText(fields.text[3]) + " is out of range " +
                      std::to_string(kLowestReplyPort) + "-" + std::to_string(kHighestReplyPort));
    }
}

// Takes the payload as the filter would and names what goes wrong with it.
// Returns the line feeds stepped over, which the reader does not count.
size_t checkPayload(cups_file_t* file, bool lineCut, const CommandFields& fields,
                    const CommandRequest& request, const DirectiveCheck& check) {
    const off_t offset = cupsFileTell(file);
    const std::string bounds =
        "payload offset " + std::to_string(offset) + " length " + std::to_string(request.xmlLength);
    size_t lineEnds = 0;
    switch (payloadRule(lineCut, request)) {
    case PayloadRule::Read:
    case PayloadRule::SkipTooLarge:
    case PayloadRule::SkipCutLine: {
        const size_t present = skipPayload(file, request.xmlLength, &lineEnds);
        check.report->line(check.where + ": " + bounds);
        if (present < static_cast<size_t>(request.xmlLength)) {
            check.problem("payload runs past the end of the file (" + std::to_string(present) +
                          " of " + std::to_string(request.xmlLength) + " bytes there)");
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
    } else if (!isWholeNumber(fields.text[1])) {
        // Named with the fields already.
    } else if (request.xmlLength <= 0) {
        check.problem("xmlLength " + std::to_string(request.xmlLength) + " is not above 0");
    } else if (request.xmlLength > kMaxPayloadBytes) {
        check.problem("xmlLength " + std::to_string(request.xmlLength) +
                      " is above the largest payload, " + std::to_string(kMaxPayloadBytes));
    }
    return lineEnds;
}

} // namespace

void checkCommandFile(const char* path, Report& report) {
    const std::string name = escaped(path);
    CupsFilePtr file(cupsFileOpen(path, "r"));
    if (!file) {
        const std::string why = std::strerror(errno);
        report.line("command file " + name + ": cannot be opened (" + why + ")");
        report.refuse("command file " + name + " cannot be opened");
        return;
    }
    report.line("command file " + name);
    DirectiveLine line = {};
    size_t payloadLineEnds = 0;
    size_t directives = 0;
    while (readDirective(file.get(), &line)) {
        ++directives;
        CommandRequest request = {};
        CommandFields fields = {};
        parseCommand(line.buffer, line.lineSize, &request, &fields);
        const DirectiveCheck check = {
            "command file " + name + " line " +
                std::to_string(static_cast<size_t>(line.lineNumber) + payloadLineEnds),
            &report};
        if (request.kind != KIND_SEND_XML_DATA) {
            // The directive word is shown: the kind of a word that names no
            // keyword is GetPrinterInfo's.
            report.line(check.where + ": \"" + escaped(line.buffer) + "\" is " +
                        kindName(request.kind) + " (the filter skips it)");
            continue;
        }
        report.line(check.where + ": SendXmlData xmlOption " + fieldText(fields.text[0]) +
                    " xmlLength " + fieldText(fields.text[1]) + " initText " +
                    fieldText(fields.text[2]) + " replyPort " + fieldText(fields.text[3]));
        // A cut line has lost its tail; its fields say nothing more.
        if (!line.cut) {
            checkFields(fields, request, check);
        }
        payloadLineEnds += checkPayload(file.get(), line.cut, fields, request, check);
    }
    report.line("command file " + name + ": " + std::to_string(directives) + " directives");
}
