// The worker's process-wide state, shared by the command handlers. One
// thread runs everything; libMutex guards only the library use count, the
// loads and unloads, and each call into the device-communication library.
#pragma once

#include "library_tables.h"

#include <cstdint>
#include <pthread.h>

struct WorkerChannels {
    int32_t cmdFd; // only ever read
    int32_t resFd; // only ever written
};

struct WorkerState {
    XmlHandle writer;            // from CMD_WRITER_NEW until CMD_WRITER_FINISH
    unsigned char* requestBytes; // malloc'ed by the XML library, freed by CMD_RELEASE
    int32_t requestSize;
    XmlHandle reader;      // over the device's last reply
    char* cachedDeviceUri; // first device URI found; kept for the process's life
    int64_t libUseCount;
    pthread_mutex_t libMutex;
    XmlWrapTable xmlWrap;
    CommTable comm;
    // A reply met a result pipe without a reader (EPIPE): the client is
    // gone, and the command loop takes the exit path after this command.
    bool resultReaderGone;
};

extern WorkerState workerState;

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
