// SPDX-License-Identifier: Apache-2.0
// The worker's state: what its commands leave behind for the commands that
// follow. main makes the one WorkerState of the process and hands it to the
// command loop, which hands it to each handler. One thread runs everything;
// libMutex guards only the library use count, the loads and unloads, and
// each call into the device-communication library.
//
// Each resource the state holds has one owner here that ends it the way its
// maker requires: the XML library's handles through the library's own entry
// points, its malloc'ed request and the looked-up URI with free.
#pragma once

#include "cups_lookup.h"
#include "library_tables.h"
#include "malloc_ptr.h"

#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <utility>

struct WorkerChannels {
    int32_t cmdFd; // only ever read
    int32_t resFd; // only ever written
};

// One open handle of the XML dictionary library, a writer or a reader, ended
// by End through the table it came from. A handle is open only while the
// library is loaded (library_use.h), so End finds its entry point in place.
template <void (*End)(const XmlWrapTable& xml, XmlHandle handle)> class XmlDocument {
public:
    explicit XmlDocument(const XmlWrapTable& xml) : xml_(&xml) {}
    ~XmlDocument() {
        if (xml_ != nullptr) {
            reset();
        }
    }
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    XmlHandle get() const { return handle_; }

    // Holds fresh in place of the handle held, then ends the old one. Where
    // the library must see the old document ended before the new one is
    // made, reset() comes first.
    void reset(XmlHandle fresh = nullptr) {
        XmlHandle old = std::exchange(handle_, fresh);
        if (old != nullptr) {
            End(*xml_, old);
        }
    }

    // Hands the handle to a library call that ends it itself.
    [[nodiscard]] XmlHandle release() { return std::exchange(handle_, nullptr); }

    // For the exit path alone: the handle stays open until the process
    // ends, and stays held here, so a leak checker still finds the
    // library's memory reachable. Nothing may use the document afterwards.
    void leaveToProcessEnd() { xml_ = nullptr; }

private:
    const XmlWrapTable* xml_;
    XmlHandle handle_ = nullptr;
};

// Set_Destroy, whose finished document nobody asked for, dropped with free.
void discardWriterDocument(const XmlWrapTable& xml, XmlHandle writer);
// Get_Destroy.
void destroyReader(const XmlWrapTable& xml, XmlHandle reader);

using XmlWriter = XmlDocument<discardWriterDocument>;
using XmlReader = XmlDocument<destroyReader>;

// How long the exchange waits before it asks a busy device again.
inline constexpr std::chrono::milliseconds kBusyRetryPause = std::chrono::seconds(1);

struct WorkerState {
    WorkerState() = default;
    WorkerState(const WorkerState&) = delete;
    WorkerState& operator=(const WorkerState&) = delete;

    // The process is ending with its libraries loaded: the writer and the
    // reader are left open to its end rather than ended through them. The
    // request and the device URI are still freed with the state.
    void leaveHandlesToProcessEnd() {
        writer.leaveToProcessEnd();
        reader.leaveToProcessEnd();
    }

    // The tables come first: the handles' owners end them through xmlWrap.
    XmlWrapTable xmlWrap = {};
    CommTable comm = {};
    XmlWriter writer{xmlWrap};             // from CMD_WRITER_NEW until CMD_WRITER_FINISH
    MallocPtr<unsigned char> requestBytes; // made by the XML library, dropped by CMD_RELEASE
    int32_t requestSize = 0;
    XmlReader reader{xmlWrap};       // over the device's last reply
    MallocPtr<char> cachedDeviceUri; // first device URI found; kept for the process's life
    int64_t libUseCount = 0;
    // Guards the use count, the loads and unloads, and each call of the
    // device library's send functions. One thread runs the worker, so
    // nothing contends for it today; it stays so that a send never overlaps
    // a load, an unload or another send, and a decision on the count is
    // never parted from what follows it, by the lock rather than by the
    // thread count: the rule still holds should the worker's code ever be
    // entered from a second thread.
    pthread_mutex_t libMutex = PTHREAD_MUTEX_INITIALIZER;
    // How long a device-URI lookup may wait for the scheduler. The worker
    // keeps the default; tests shorten it.
    std::chrono::milliseconds lookupBudget = kLookupBudget;
    // The pause between two attempts at a busy device. The worker keeps the
    // default; tests shorten it.
    std::chrono::milliseconds busyRetryPause = kBusyRetryPause;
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
