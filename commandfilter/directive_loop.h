// SPDX-License-Identifier: Apache-2.0
// The directive loop of the command-file filter: every line of the command
// file is classified (command_parser.h), and every SendXmlData directive has
// its payload read, exchanged through the printer-information library
// (info_context.h) and answered to the client on its loopback port
// (reply_channel.h): the answer, or "-1" on any failure.
//
// A SendXmlData directive is followed in the file by exactly xmlLength
// payload bytes, which are read raw, so they are never taken for directives.
// The driver root and DEVICE_URI are checked for every directive of every
// kind, before it is classified; without them the loop stops.
//
// SIGTERM (a cancelled job) starts no further directive: the one in hand
// ends without waiting on its client, which is told "-1" when its reply has
// not begun.
#pragma once

#include "command_bytes.h"
#include "command_parser.h"
#include "device_uri.h"

#include <cstddef>
#include <cstdint>

// The largest payload a device exchange carries (its reply is capped the
// same); a longer one is refused, and skipped, without reserving it.
inline constexpr int32_t kMaxPayloadBytes = 16 * 1024 * 1024;

// What the filter does with the bytes that follow a SendXmlData line.
enum class PayloadRule {
    Read,          // exactly xmlLength bytes are read and exchanged
    SkipCutLine,   // the line was too long: refused, its payload stepped over
    LeaveCutLine,  // too long before its length ended: refused, and the
                   // bytes after it are read as directives
    LeaveNoLength, // xmlLength not above 0: refused, and the bytes after it
                   // are read as directives
    SkipTooLarge,  // above kMaxPayloadBytes: refused, stepped over
};

PayloadRule payloadRule(bool lineCut, const CommandRequest& request);

// Reads and drops `length` bytes, or up to the end of the file, the
// command-file bound or damage; returns how many there were. lineEnds, when
// given, receives the line feeds among them.
size_t skipPayload(CommandReader& commandFile, int32_t length, size_t* lineEnds = nullptr);

enum class LoopEnd {
    Completed, // the command file was read to its end
    Failed,    // no driver root or no DEVICE_URI, or the file goes on past
               // the command-file bound (after expansion, when compressed),
               // or it is damaged (a compressed file cut short or corrupt,
               // a failed read): the directives before the damage have run
    Stopped,   // SIGTERM: the job was cancelled
};

LoopEnd processDirectives(CommandReader& commandFile, const char* queueName,
                          const DeviceUri& deviceUri);

// Reads the directive's payload from commandFile, exchanges it through the
// printer-information library and replies to request.replyPort.
void handleSendXmlData(CommandReader& commandFile, const char* queueName, const char* driverRoot,
                       const DeviceUri& deviceUri, const CommandRequest& request);
