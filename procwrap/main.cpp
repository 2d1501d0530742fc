// SPDX-License-Identifier: Apache-2.0
// procwrap: the device-exchange worker. A driver component starts it with
// the numbers of two pipe descriptors and drives it with binary commands that
// build an XML request, send it to the printer and read the reply item by
// item. See wire.h for the frames.
#include "command_loop.h"
#include "diagnostics.h"
#include "fd_io.h"
#include "worker_state.h"

#include <csignal>
#include <cstdlib>

namespace {

[[noreturn]] void failStartUp(const char* message) {
    writeDiagnostic(message);
    std::exit(1);
}

WorkerChannels* procwrapNew(int argc, char** argv) {
    int32_t cmdFd = -1;
    int32_t resFd = -1;
    if (argc <= 1 || !parseChannelArguments(argc, argv, &cmdFd, &resFd)) {
        failStartUp(kMsgArgumentError);
    }
    auto* channels = static_cast<WorkerChannels*>(std::calloc(1, sizeof(WorkerChannels)));
    if (channels == nullptr) {
        failStartUp(kMsgNewMallocError);
    }
    channels->cmdFd = cmdFd;
    channels->resFd = resFd;
    return channels;
}

// Libraries stay loaded and handles open on purpose: the process is ending
// and its client is gone or has broken the protocol. The state's own end,
// at exit, frees the device URI (and a request not yet released).
[[noreturn]] void exitPath(WorkerChannels* channels, WorkerState& state) {
    std::free(channels);
    state.leaveHandlesToProcessEnd();
    std::exit(0);
}

// libcups ignores SIGPIPE the first time it talks to the scheduler, so
// the reaction to a vanished client would change in the middle of a run.
// Ignoring it from the start makes it one: a reply that finds no reader
// ends the worker through the exit path (see the command loop). Putting the
// default back after libcups would let a printer that closes its socket
// kill the worker.
void ignoreSigpipe() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // The worker's one state, in static storage and empty: no device URI,
    // nothing loaded.
    static WorkerState state;
    ignoreSigpipe();
    WorkerChannels* channels = procwrapNew(argc, argv);
    procwrapCmdCheck(*channels, state);
    exitPath(channels, state);
}
