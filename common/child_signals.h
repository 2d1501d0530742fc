// SPDX-License-Identifier: Apache-2.0
// How tests, tools and benchmarks start a program: with every signal at its
// default action and none blocked, as the scheduler starts a filter and a
// driver starts a worker. A parent that ignores SIGPIPE (libcups does so on
// its first use) would otherwise hand that on through exec, and a test would
// see a program that no real caller ever runs.
#pragma once

#include <csignal>
#include <spawn.h>

namespace ph {

// For a forked child between fork and exec: only async-signal-safe calls.
// SIGKILL, SIGSTOP and the C library's own signals refuse the change, which
// leaves them as they must be.
inline void resetSignalsBeforeExec() {
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        (void)sigaction(signalNumber, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The same for posix_spawn, on attributes the caller has initialised.
inline bool setDefaultSignals(posix_spawnattr_t* attributes) {
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    return posix_spawnattr_setsigdefault(attributes, &all) == 0 &&
           posix_spawnattr_setsigmask(attributes, &none) == 0 &&
           posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) ==
               0;
}

// Spawn attributes that give the child default signals, released with it;
// with newSession, also a session of its own (and so no controlling
// terminal until it opens one).
class DefaultSignals {
public:
    explicit DefaultSignals(bool newSession = false) {
        posix_spawnattr_init(&attributes_);
        (void)setDefaultSignals(&attributes_);
        if (newSession) {
            short flags = 0;
            (void)posix_spawnattr_getflags(&attributes_, &flags);
            (void)posix_spawnattr_setflags(&attributes_, flags | POSIX_SPAWN_SETSID);
        }
    }
    ~DefaultSignals() { posix_spawnattr_destroy(&attributes_); }
    DefaultSignals(const DefaultSignals&) = delete;
    DefaultSignals& operator=(const DefaultSignals&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

} // namespace ph
