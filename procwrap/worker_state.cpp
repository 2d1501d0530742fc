// The worker's one process-wide state, empty until the first
// CMD_WRITER_NEW. Its initialiser is all constants, the mutex included, so
// it is ready before main runs and setting it up cannot fail.
#include "worker_state.h"

WorkerState workerState = {
    .writer = nullptr,
    .requestBytes = nullptr,
    .requestSize = 0,
    .reader = nullptr,
    .cachedDeviceUri = nullptr,
    .libUseCount = 0,
    .libMutex = PTHREAD_MUTEX_INITIALIZER,
    .xmlWrap = {},
    .comm = {},
    .resultReaderGone = false,
};
