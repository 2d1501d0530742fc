// SPDX-License-Identifier: Apache-2.0
// The worker's state: what its commands leave behind for the commands that
// follow. main makes the one WorkerState of the process and hands it to the
// command loop, which hands it to each handler. One thread runs everything;
// libMutex guards only the library use count, the loads and unloads, and
// each call into the device-communication library.
#pragma once

#include "cups_lookup.h"
#include "library_tables.h"

#include <chrono>
#include <cstdint>
#include <pthread.h>

struct WorkerChannels {
    int32_t cmdFd; // only ever read
    int32_t resFd; // only ever written
};

struct WorkerState {
    WorkerState() = default;
    // Frees the memory it owns outright (the request and the device URI).
    // Handles and libraries are the commands' to end: a worker that exits
    // leaves them to the process's end.
    ~WorkerState();
    WorkerState(const WorkerState&) = delete;
    WorkerState& operator=(const WorkerState&) = delete;

    XmlHandle writer = nullptr;            // from CMD_WRITER_NEW until CMD_WRITER_FINISH
    unsigned char* requestBytes = nullptr; // malloc'ed by the XML library, freed by CMD_RELEASE
    int32_t requestSize = 0;
    XmlHandle reader = nullptr;      // over the device's last reply
    char* cachedDeviceUri = nullptr; // first device URI found; kept for the process's life
    int64_t libUseCount = 0;
    pthread_mutex_t libMutex = PTHREAD_MUTEX_INITIALIZER;
    XmlWrapTable xmlWrap = {};
    CommTable comm = {};
    // How long a device-URI lookup may wait for the scheduler. The worker
    // keeps the default; tests shorten it.
    std::chrono::milliseconds lookupBudget = kLookupBudget;
};

// Holds libMutex for one scope.
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~MutexLock() { pthread_mutex_unlock(mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};
