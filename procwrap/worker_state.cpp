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
