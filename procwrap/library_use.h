// SPDX-License-Identifier: Apache-2.0
// The use count that ties the two driver libraries' lifetime to the
// clients' CMD_WRITER_NEW and CMD_RELEASE. libMutex guards the count and
// every load and unload, and a decision on the count is taken under the
// same hold as what follows from it.
#pragma once

#include "worker_state.h"

// Takes one use of both libraries, loading them from driverRoot when no use
// is held. 0 when the use was taken, -1 when loading failed.
int acquireLibraries(WorkerState& state, const char* driverRoot);

// Drops one use. The last one ends a writer still open (it would outlive
// its library), cleans up and unloads both libraries.
void releaseLibraries(WorkerState& state);

// Number of uses held.
int64_t libraryUseCount(WorkerState& state);
