// SPDX-License-Identifier: Apache-2.0
// The worker's state; see worker_state.h.
#include "worker_state.h"

#include <cstdlib>

WorkerState::~WorkerState() {
    std::free(requestBytes);
    std::free(cachedDeviceUri);
}
