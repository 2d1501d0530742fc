// SPDX-License-Identifier: Apache-2.0
// The directive loop of the command-file filter; see directive_loop.h.
#include "directive_loop.h"

#include "directive_line.h"
#include "driver_root.h"
#include "info_context.h"
#include "malloc_ptr.h"
#include "reply_channel.h"
#include "stop_request.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A payload cut short, by the file's end, the bound or damage, is no
// payload: the directive fails.
MallocPtr<unsigned char> readPayload(CommandReader& commandFile, int32_t length) {
    const size_t size = static_cast<size_t>(length);
    MallocPtr<unsigned char> payload(static_cast<unsigned char*>(std::calloc(size, 1)));
    if (!payload) {
        return nullptr;
    }
    const ssize_t got = commandFile.read(reinterpret_cast<char*>(payload.get()), size);
    if (got < 0 || static_cast<size_t>(got) != size) {
        return nullptr;
    }
    return payload;
}

// Everything one SendXmlData directive holds until its reply has gone.
struct DirectiveBuffers {
    MallocPtr<unsigned char> payload;
    unsigned char* answer = nullptr; // malloc'ed by infoSendXmlData
    int32_t answerLength = 0;
    DirectiveBuffers() = default;
    DirectiveBuffers(const DirectiveBuffers&) = delete;
    DirectiveBuffers& operator=(const DirectiveBuffers&) = delete;
    ~DirectiveBuffers() { std::free(answer); }
};

bool exchangeSendXmlData(CommandReader& commandFile, const char* queueName, const char* driverRoot,
                         const DeviceUri& deviceUri, const CommandRequest& request,
                         DirectiveBuffers* buffers) {
    if (queueName == nullptr) {
        return false;
    }
    switch (payloadRule(false, request)) {
    case PayloadRule::Read:
        break;
    case PayloadRule::SkipTooLarge:
    case PayloadRule::SkipCutLine:
        skipPayload(commandFile, request.xmlLength);
        return false;
    case PayloadRule::LeaveCutLine:
    case PayloadRule::LeaveNoLength:
        return false;
    }
    buffers->payload = readPayload(commandFile, request.xmlLength);
    // A job cancelled while its payload was read: the device is not asked.
    if (!buffers->payload || stopRequested != 0) {
        return false;
    }
    const InfoExchange exchange = {
        queueName,         driverRoot,        deviceUri.rewritten.get(), buffers->payload.get(),
        request.xmlLength, request.xmlOption, request.initText};
    return infoSendXmlData(exchange, &buffers->answer, &buffers->answerLength) &&
           buffers->answer != nullptr && buffers->answerLength > 0;
}

// An over-long directive has lost its tail, so it is refused. When its
// length field came whole, its payload is stepped over all the same: read
// as lines, a directive inside it would be carried out.
void refuseCutDirective(CommandReader& commandFile, const CommandRequest& request) {
    if (payloadRule(true, request) == PayloadRule::SkipCutLine) {
        skipPayload(commandFile, request.xmlLength);
    }
    replySendFailure(request.replyPort);
}

} // namespace

PayloadRule payloadRule(bool lineCut, const CommandRequest& request) {
    if (lineCut) {
        return request.xmlLengthEnded && request.xmlLength > 0 ? PayloadRule::SkipCutLine
                                                               : PayloadRule::LeaveCutLine;
    }
    if (request.xmlLength <= 0) {
        return PayloadRule::LeaveNoLength;
    }
    // Refused without reserving it; skipped, so its lines stay payload.
    return request.xmlLength > kMaxPayloadBytes ? PayloadRule::SkipTooLarge : PayloadRule::Read;
}

size_t skipPayload(CommandReader& commandFile, int32_t length, size_t* lineEnds) {
    char sink[4096];
    size_t left = length > 0 ? static_cast<size_t>(length) : 0;
    size_t skipped = 0;
    while (left > 0) {
        const size_t piece = left < sizeof sink ? left : sizeof sink;
        const ssize_t got = commandFile.read(sink, piece);
        if (got > 0) {
            skipped += static_cast<size_t>(got);
            if (lineEnds != nullptr) {
                *lineEnds += static_cast<size_t>(std::count(sink, sink + got, '\n'));
            }
        }
        if (got != static_cast<ssize_t>(piece)) {
            break;
        }
        left -= piece;
    }
    return skipped;
}

LoopEnd processDirectives(CommandReader& commandFile, const char* queueName,
                          const DeviceUri& deviceUri) {
    DirectiveLine line = {};
    CommandRequest request = {};
    // No directive starts after a stop request; the one in hand has ended.
    while (stopRequested == 0 && readDirective(commandFile, &line)) {
        char driverRoot[kDriverRootSize] = {};
        if (!lookupDriverRoot(driverRoot)) {
            return LoopEnd::Failed;
        }
        if (deviceUri.given == nullptr) {
            return LoopEnd::Failed;
        }
        parseCommand(line.buffer, line.lineSize, &request);
        if (request.kind != KIND_SEND_XML_DATA) {
            continue;
        }
        if (line.cut) {
            refuseCutDirective(commandFile, request);
        } else {
            handleSendXmlData(commandFile, queueName, driverRoot, deviceUri, request);
        }
    }
    if (stopRequested != 0) {
        return LoopEnd::Stopped;
    }
    // A file that cannot be read to its true end fails the job, after the
    // directives before the bound or the damage: which one is known only
    // once it is reached, and the file is read once.
    return commandFile.beyondBound() || commandFile.damaged() ? LoopEnd::Failed
                                                              : LoopEnd::Completed;
}

void handleSendXmlData(CommandReader& commandFile, const char* queueName, const char* driverRoot,
                       const DeviceUri& deviceUri, const CommandRequest& request) {
    DirectiveBuffers buffers;
    // After a stop the client is told "-1" at once rather than kept waiting
    // for an answer that a cancelled job would cut short.
    if (exchangeSendXmlData(commandFile, queueName, driverRoot, deviceUri, request, &buffers) &&
        stopRequested == 0) {
        replySendAnswer(request.replyPort, buffers.answer, buffers.answerLength);
    } else {
        replySendFailure(request.replyPort);
    }
}
