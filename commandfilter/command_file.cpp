// Entry and directive loop of the command-file filter; see command_file.h.
#include "command_file.h"

#include "format_into.h"
#include "info_context.h"
#include "reply_channel.h"
#include "stop_request.h"
#include "submitted_file.h"

#include <cups/cups.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr char kCommandFileOption[] = "OVCallCommandFileFilter";
constexpr size_t kCommandFileOptionLength = sizeof kCommandFileOption - 1;
constexpr char kDriverRootKeyword[] = "OVDriverRootPath";
constexpr size_t kDriverRootKeywordLength = sizeof kDriverRootKeyword - 1;
constexpr size_t kMaxKeywordLength = 254;
constexpr char kRewrittenScheme[] = "multi_usb_nvlk";
// The part of DEVICE_URI that the rewrite replaces, e.g. "usb".
constexpr size_t kReplacedSchemeLength = 3;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;
using MallocText = std::unique_ptr<char, FreeDeleter>;

struct CupsFileCloser {
    void operator()(cups_file_t* file) const { cupsFileClose(file); }
};
using CupsFilePtr = std::unique_ptr<cups_file_t, CupsFileCloser>;

struct OptionsHolder {
    int count = 0;
    cups_option_t* options = nullptr;
    OptionsHolder() = default;
    OptionsHolder(const OptionsHolder&) = delete;
    OptionsHolder& operator=(const OptionsHolder&) = delete;
    ~OptionsHolder() { cupsFreeOptions(count, options); }
};

// The open command file and, when a job option named it, what is needed
// to remove it at the end (submitted_file.h).
struct CommandFile {
    CupsFilePtr file;
    SubmittedFile submitted;
};

const char* commandFileOptionValue(const OptionsHolder& parsed) {
    for (int index = 0; index < parsed.count; ++index) {
        if (std::strncmp(parsed.options[index].name, kCommandFileOption,
                         kCommandFileOptionLength) == 0) {
            return parsed.options[index].value;
        }
    }
    return nullptr;
}

// With 7 arguments the spooled document; with 6 the file that the first
// matching job option names. No such option means there is nothing to do,
// which is a failure of the job, not an empty success.
bool openCommandFile(int argc, char** argv, CommandFile* commandFile) {
    if (argc == 7) {
        commandFile->file.reset(cupsFileOpen(argv[6], "r"));
        return commandFile->file != nullptr;
    }
    OptionsHolder parsed;
    parsed.count = cupsParseOptions(argv[5], 0, &parsed.options);
    const char* path = commandFileOptionValue(parsed);
    if (path == nullptr) {
        return false;
    }
    commandFile->file.reset(openSubmittedFile(path, &commandFile->submitted));
    return commandFile->file != nullptr;
}

// A file above the bound is refused before a line of it is read: reading
// one without line ends costs seconds per gigabyte.
bool withinSizeBound(cups_file_t* file) {
    struct stat status = {};
    return fstat(cupsFileNumber(file), &status) == 0 &&
           (!S_ISREG(status.st_mode) || status.st_size <= kMaxCommandFileBytes);
}

void closeCommandFile(CommandFile* commandFile, const char* userName) {
    commandFile->file.reset();
    removeSubmittedFile(commandFile->submitted, userName);
}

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

MallocText rewriteDeviceUri(const char* deviceUri) {
    if (deviceUri == nullptr || strnlen(deviceUri, kReplacedSchemeLength) < kReplacedSchemeLength) {
        return nullptr;
    }
    const char* rest = deviceUri + kReplacedSchemeLength;
    const int length = formattedLength("%s%s", kRewrittenScheme, rest);
    if (length < 0) {
        return nullptr;
    }
    MallocText rewritten(static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1)));
    if (!rewritten || formatInto(rewritten.get(), "%s%s", kRewrittenScheme, rest) != length) {
        return nullptr;
    }
    return rewritten;
}

MallocBytes readPayload(cups_file_t* commandFile, int32_t length) {
    const size_t size = static_cast<size_t>(length);
    MallocBytes payload(static_cast<unsigned char*>(std::calloc(size, 1)));
    if (!payload) {
        return nullptr;
    }
    const ssize_t got = cupsFileRead(commandFile, reinterpret_cast<char*>(payload.get()), size);
    if (got < 0 || static_cast<size_t>(got) != size) {
        return nullptr;
    }
    return payload;
}

// Everything one SendXmlData directive holds until its reply has gone.
struct DirectiveBuffers {
    MallocBytes payload;
    MallocText rewrittenUri;
    unsigned char* answer = nullptr; // malloc'ed by infoSendXmlData
    int32_t answerLength = 0;
    DirectiveBuffers() = default;
    DirectiveBuffers(const DirectiveBuffers&) = delete;
    DirectiveBuffers& operator=(const DirectiveBuffers&) = delete;
    ~DirectiveBuffers() { std::free(answer); }
};

// Reads and drops `length` bytes, or up to the end of the file.
void skipPayload(cups_file_t* commandFile, int32_t length) {
    char sink[4096];
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
        const size_t piece = left < sizeof sink ? left : sizeof sink;
        if (cupsFileRead(commandFile, sink, piece) != static_cast<ssize_t>(piece)) {
            return;
        }
        left -= piece;
    }
}

bool exchangeSendXmlData(cups_file_t* commandFile, const char* queueName, const char* driverRoot,
                         DeviceIdentity* identity, const CommandRequest& request,
                         DirectiveBuffers* buffers) {
    if (queueName == nullptr || request.xmlLength <= 0) {
        return false;
    }
    if (request.xmlLength > kMaxPayloadBytes) {
        // Refused without reserving it; skipped, so its lines stay payload.
        skipPayload(commandFile, request.xmlLength);
        return false;
    }
    buffers->payload = readPayload(commandFile, request.xmlLength);
    // A job cancelled while its payload was read: the device is not asked.
    if (!buffers->payload || stopRequested != 0) {
        return false;
    }
    buffers->rewrittenUri = rewriteDeviceUri(identity->deviceUri);
    if (!buffers->rewrittenUri) {
        return false;
    }
    identity->deviceUri = buffers->rewrittenUri.get();
    identity->extraText = nullptr;
    return infoSendXmlData(queueName, driverRoot, identity, buffers->payload.get(),
                           request.xmlLength, &buffers->answer, &buffers->answerLength,
                           request.xmlOption, request.initText) &&
           buffers->answer != nullptr && buffers->answerLength > 0;
}

enum class LoopEnd {
    Completed, // the command file was read to its end
    Failed,    // no driver root or no DEVICE_URI
    Stopped,   // SIGTERM: the job was cancelled
};

// An over-long directive has lost its tail, so it is refused. When its
// length field came whole, its payload is stepped over all the same: read
// as lines, a directive inside it would be carried out.
void refuseCutDirective(cups_file_t* commandFile, const CommandRequest& request) {
    if (request.xmlLengthEnded && request.xmlLength > 0) {
        skipPayload(commandFile, request.xmlLength);
    }
    replySendFailure(request.replyPort);
}

LoopEnd processDirectives(cups_file_t* commandFile, const char* queueName) {
    DirectiveLine line = {};
    CommandRequest request = {};
    // No directive starts after a stop request; the one in hand has ended.
    while (stopRequested == 0 && readDirective(commandFile, &line)) {
        char driverRoot[kDriverRootSize] = {};
        if (!lookupDriverRoot(driverRoot)) {
            return LoopEnd::Failed;
        }
        char* deviceUri = std::getenv("DEVICE_URI");
        if (deviceUri == nullptr) {
            return LoopEnd::Failed;
        }
        DeviceIdentity identity = {deviceUri, nullptr};
        parseCommand(line.buffer, line.lineSize, &request);
        if (request.kind != KIND_SEND_XML_DATA) {
            continue;
        }
        if (line.cut) {
            refuseCutDirective(commandFile, request);
        } else {
            handleSendXmlData(commandFile, queueName, driverRoot, &identity, request);
        }
    }
    return stopRequested != 0 ? LoopEnd::Stopped : LoopEnd::Completed;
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

bool driverRootFromLine(const char* line, char (&driverRoot)[kDriverRootSize]) {
    if (line == nullptr || line[0] == '\0') {
        return false;
    }
    const char* cursor = line + 1;
    const size_t keywordLength = std::strcspn(cursor, " \t:\"\r\n");
    if (keywordLength > kMaxKeywordLength) {
        return false;
    }
    cursor += keywordLength;
    if (*cursor == '\0') {
        return false;
    }
    ++cursor; // the character that ended the keyword
    cursor += std::strspn(cursor, " \t");
    if (*cursor == ':') {
        cursor += std::strspn(cursor, ":");
        cursor += std::strspn(cursor, " \t");
    }
    cursor += std::strspn(cursor, "\"");
    // Blanks belong to the value: install folders may contain them.
    const size_t valueLength = std::strcspn(cursor, "\"\r\t\n");
    if (valueLength == 0 || valueLength >= kDriverRootSize - 1) {
        return false;
    }
    std::memcpy(driverRoot, cursor, valueLength);
    driverRoot[valueLength] = '\0';
    return true;
}

bool lookupDriverRoot(char (&driverRoot)[kDriverRootSize]) {
    const char* ppdPath = std::getenv("PPD");
    if (ppdPath == nullptr) {
        return false;
    }
    CupsFilePtr ppd(cupsFileOpen(ppdPath, "r"));
    if (!ppd) {
        return false;
    }
    char line[kPpdLineSize] = {};
    while (cupsFileGets(ppd.get(), line, sizeof line) != nullptr) {
        // The first character (normally '*') is not examined, and the
        // keyword may go on after these 16 characters.
        if (line[0] != '\0' &&
            std::strncmp(line + 1, kDriverRootKeyword, kDriverRootKeywordLength) == 0) {
            return driverRootFromLine(line, driverRoot);
        }
    }
    return false;
}

void handleSendXmlData(cups_file_t* commandFile, const char* queueName, const char* driverRoot,
                       DeviceIdentity* identity, const CommandRequest& request) {
    DirectiveBuffers buffers;
    // After a stop the client is told "-1" at once rather than kept waiting
    // for an answer that a cancelled job would cut short.
    if (exchangeSendXmlData(commandFile, queueName, driverRoot, identity, request, &buffers) &&
        stopRequested == 0) {
        replySendAnswer(request.replyPort, buffers.answer, buffers.answerLength);
    } else {
        replySendFailure(request.replyPort);
    }
}

int runCommandFilter(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        return FILTER_EXIT_FAILURE;
    }
    CommandFile commandFile;
    if (!openCommandFile(argc, argv, &commandFile)) {
        return FILTER_EXIT_FAILURE;
    }
    const char* userName = argv[2];
    if (!withinSizeBound(commandFile.file.get())) {
        closeCommandFile(&commandFile, userName);
        return FILTER_EXIT_FAILURE;
    }
    const LoopEnd end = processDirectives(commandFile.file.get(), argv[0]);
    closeCommandFile(&commandFile, userName);
    return end == LoopEnd::Failed ? FILTER_EXIT_FAILURE : FILTER_EXIT_OK;
}
