// SPDX-License-Identifier: Apache-2.0
// The worker's command line and its command loop: wait for the command
// pipe, read one request header and its payload, hand the decoded request
// to the handler its command id names, write the handler's reply, and stop
// at a failed wait, a lost header, an unknown command id or a client that
// no longer reads its replies.
#include "command_loop.h"

#include "diagnostics.h"
#include "fd_io.h"
#include "handlers.h"
#include "poll_wait.h"
#include "wire.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <utility>

namespace {

constexpr char kCmdFdPrefix[] = "--cmd_fd=";
constexpr char kResFdPrefix[] = "--res_fd=";
constexpr size_t kPrefixLength = sizeof kCmdFdPrefix - 1;

// Reads one command's payload, of payloadLength bytes, and serves it.
using CommandServer = CommandReply (*)(WorkerState& state, int cmdFd, int16_t payloadLength);

// A command's payload read into its fields and, when they could be had,
// handed to its handler; a payload that cannot be had is answered -1
// without the handler.
template <typename Fields, bool (*Receive)(int, int16_t, Fields*),
          CommandReply (*Handle)(WorkerState&, const Fields&)>
CommandReply serve(WorkerState& state, int cmdFd, int16_t payloadLength) {
    Fields fields;
    if (!Receive(cmdFd, payloadLength, &fields)) {
        return CommandReply(-1);
    }
    return Handle(state, fields);
}

constexpr std::array<std::pair<int16_t, CommandServer>, 7> kCommands = {{
    {CMD_WRITER_NEW, serve<WriterNewFields, receiveDriverRoot, handleWriterNew>},
    {CMD_WRITER_SET, serve<WriterSetFields, receiveWriterSet, handleWriterSet>},
    {CMD_WRITER_FINISH, serve<EmptyFields, receiveEmpty, handleWriterFinish>},
    {CMD_EXCHANGE, serve<ExchangeFields, receiveExchange, handleExchange>},
    {CMD_READER_GET, serve<ReaderGetFields, receiveReaderGet, handleReaderGet>},
    {CMD_RELEASE, serve<EmptyFields, receiveEmpty, handleRelease>},
    {CMD_EXCHANGE_PDL, serve<ExchangeFields, receiveExchangePdl, handleExchangePdl>},
}};

int32_t descriptorValue(const char* text) {
    // strtol's rules (white space, sign, stop at the first non-digit, no
    // digits give 0), cut to 32 bits.
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// Waits until the command descriptor has something to read (or has ended).
// poll rather than select: a descriptor above the range of an fd_set must
// never index one. A descriptor poll cannot watch counts as a failed wait.
bool waitForCommand(int cmdFd) {
    if (cmdFd < 0) {
        return false;
    }
    // No signal asks the worker to stop (SIGTERM keeps its default action
    // and ends it outright), so an EINTR, from a handler a driver library
    // may have set, is ridden out.
    pollfd watched = {cmdFd, POLLIN, 0};
    return pollWait(&watched, 1, -1) > 0 && (watched.revents & POLLNVAL) == 0;
}

bool CheckCommand(int cmdFd, RequestHeader* header) {
    if (!receiveHeader(cmdFd, header)) {
        writeDiagnostic(kMsgCheckCommandError);
        writeDiagnostic(kMsgCmdError);
        return false;
    }
    return true;
}

CommandServer serverFor(int16_t commandId) {
    for (const auto& [id, server] : kCommands) {
        if (id == commandId) {
            return server;
        }
    }
    return nullptr;
}

// Writes a command's reply. False when the client no longer reads replies:
// SIGPIPE is ignored for the whole run (libcups ignores it anyway once a
// device URI has been looked up), so this is the one way a vanished client
// ends the worker, through the normal exit path. Any other failed write is
// reported and the loop goes on.
bool answer(int resFd, int16_t commandId, const CommandReply& reply) {
    const ReplySent sent = send_response(resFd, commandId, reply.result(), reply.payload());
    if (sent == ReplySent::Failed) {
        writeDiagnostic(kMsgSendResponseError);
    }
    return sent != ReplySent::ReaderGone;
}

} // namespace

bool parseChannelArguments(int argc, char** argv, int32_t* cmdFd, int32_t* resFd) {
    *cmdFd = -1;
    *resFd = -1;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) {
            continue;
        }
        if (std::strncmp(argument, kCmdFdPrefix, kPrefixLength) == 0) {
            *cmdFd = descriptorValue(argument + kPrefixLength);
        } else if (std::strncmp(argument, kResFdPrefix, kPrefixLength) == 0) {
            *resFd = descriptorValue(argument + kPrefixLength);
        }
    }
    return *cmdFd != -1 && *resFd != -1;
}

void procwrapCmdCheck(const WorkerChannels& channels, WorkerState& state) {
    for (;;) {
        if (!waitForCommand(channels.cmdFd)) {
            writeDiagnostic(kMsgSelectError);
            return;
        }
        RequestHeader header;
        if (!CheckCommand(channels.cmdFd, &header)) {
            return;
        }
        const CommandServer server = serverFor(header.commandId);
        if (server == nullptr) {
            return;
        }
        const CommandReply reply = server(state, channels.cmdFd, header.payloadLength);
        if (!answer(channels.resFd, header.commandId, reply)) {
            return;
        }
    }
}
