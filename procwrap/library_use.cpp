// SPDX-License-Identifier: Apache-2.0
// The libraries' use count; see library_use.h.
#include "library_use.h"

// Loads both driver tables for the first use and unloads them with the last; uses in between only
// move the count, so their driverRoot is ignored.
int acquireLibraries(WorkerState& state, const char* driverRoot) {
    MutexLock lock(&state.libMutex);
    if (state.libUseCount != 0) {
        state.libUseCount += 1;
        return 0;
    }
    if (xmlWrapTableLoad(&state.xmlWrap, driverRoot) != 0) {
        return -1;
    }
    if (commTableLoad(&state.comm, driverRoot) != 0) {
        // The count is still 0, so the next call loads both tables again.
        xmlWrapTableUnload(&state.xmlWrap);
        return -1;
    }
    state.libUseCount = 1;
    return 0;
}

void releaseLibraries(WorkerState& state) {
    MutexLock lock(&state.libMutex);
    if (state.libUseCount <= 0) {
        return;
    }
    state.libUseCount -= 1;
    if (state.libUseCount == 0) {
        // A writer still open would outlive its library.
        state.writer.reset();
        // Cleanup's entry point comes from the table, so it runs before the unload.
        state.xmlWrap.Cleanup()();
        xmlWrapTableUnload(&state.xmlWrap);
        commTableUnload(&state.comm);
    }
}

int64_t libraryUseCount(WorkerState& state) {
    MutexLock lock(&state.libMutex);
    return state.libUseCount;
}
