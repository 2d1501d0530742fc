// The worker's command line and its command loop: wait for the command
// pipe, read one request header, hand the request to the handler its
// command id names, and stop at a failed wait, a lost header, an unknown
// command id or a client that no longer reads its replies.
#include "command_loop.h"

#include "diagnostics.h"
#include "fd_io.h"
#include "handlers.h"
#include "wire.h"
#include "worker_state.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <utility>

namespace {

constexpr char kCmdFdPrefix[] = "--cmd_fd=";
constexpr char kResFdPrefix[] = "--res_fd=";
constexpr size_t kPrefixLength = sizeof kCmdFdPrefix - 1;

constexpr std::array<std::pair<int16_t, CommandHandler>, 7> kHandlers = {{
    {CMD_WRITER_NEW, handleWriterNew},
    {CMD_WRITER_SET, handleWriterSet},
    {CMD_WRITER_FINISH, handleWriterFinish},
    {CMD_EXCHANGE, handleExchange},
    {CMD_READER_GET, handleReaderGet},
    {CMD_RELEASE, handleRelease},
    {CMD_EXCHANGE_PDL, handleExchangePdl},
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
    for (;;) {
        pollfd watched = {cmdFd, POLLIN, 0};
        const int ready = poll(&watched, 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (watched.revents & POLLNVAL) != 0) {
            return false;
        }
        if (ready > 0) {
            return true;
        }
    }
}

bool CheckCommand(int cmdFd, RequestHeader* header) {
    if (!receiveHeader(cmdFd, header)) {
        writeDiagnostic(kMsgCheckCommandError);
        writeDiagnostic(kMsgCmdError);
        return false;
    }
    return true;
}

CommandHandler handlerFor(int16_t commandId) {
    for (const auto& [id, handler] : kHandlers) {
        if (id == commandId) {
            return handler;
        }
    }
    return nullptr;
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

void procwrapCmdCheck(const WorkerChannels& channels) {
    for (;;) {
        if (!waitForCommand(channels.cmdFd)) {
            writeDiagnostic(kMsgSelectError);
            return;
        }
        RequestHeader header;
        if (!CheckCommand(channels.cmdFd, &header)) {
            return;
        }
        const CommandHandler handler = handlerFor(header.commandId);
        if (handler == nullptr) {
            return;
        }
        handler(channels, header.payloadLength, header.commandId);
        if (workerState.resultReaderGone) {
            return;
        }
    }
}
