// SPDX-License-Identifier: Apache-2.0
// Fuzz target: procwrap's request stream. The input is what a driver
// component writes to the command pipe (headers and payloads of any
// commands), served by the worker's own command loop and handlers. The
// real XML dictionary library builds and parses the documents; a recording
// device library echoes every request back as the printer's reply.
#include "command_loop.h"
#include "fuzz_support.h"
#include "handlers.h"
#include "library_use.h"
#include "worker_state.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

MemFile* requests;
NullSink* replies;
int fixtureRoot = -1;
int startDirectory = -1;

// Every use a client could still hold is released the way a client would,
// so nothing stays loaded or open past the input; the state itself, and
// with it a device URI found, lives for this one input.
void releaseEverything(WorkerState& state) {
    while (libraryUseCount(state) > 0) {
        handleRelease(state, EmptyFields{});
    }
    if (state.writer.get() != nullptr || state.reader.get() != nullptr || state.requestBytes) {
        fuzzFailure("the worker holds a handle after its last release");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The device fixture answers every send with success and logs nothing.
    unsetenv("PH_FAKE_SEND_RESULTS");
    unsetenv("PH_FAKE_REPLY_ON_FAILURE");
    unsetenv("PH_FAKE_LOG");
    keepLoaded(PH_FUZZ_XML_LIBRARY);
    keepLoaded(PH_FUZZ_COMM_LIBRARY);
    requests = new MemFile;
    replies = new NullSink;
    fixtureRoot = open(PH_FUZZ_PROCWRAP_ROOT, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    startDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fixtureRoot < 0 || startDirectory < 0) {
        fuzzFailure("cannot open the fixture root");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    requests->assign(data, size);
    // Inputs name the driver root "." (or anything else); only while a
    // request runs is "." the fixture root, so libFuzzer's own relative
    // paths keep working.
    if (fchdir(fixtureRoot) != 0) {
        fuzzFailure("fchdir failed");
    }
    WorkerState state;
    procwrapCmdCheck(WorkerChannels{requests->fd(), replies->fd()}, state);
    releaseEverything(state);
    if (fchdir(startDirectory) != 0) {
        fuzzFailure("fchdir failed");
    }
    return 0;
}
