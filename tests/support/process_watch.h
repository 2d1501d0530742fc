// SPDX-License-Identifier: Apache-2.0
// What a running child is doing, read from /proc: whether it sleeps, and in
// which system call. Tests time a signal, or a reader that stops, by it.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace phtest {

// The state letter of /proc/<pid>/stat ('R', 'S', ...); '?' when unreadable.
char schedulerState(pid_t pid);

// Waits at most `limit` until the process sleeps in poll or ppoll: a signal
// sent then interrupts that wait and nothing else.
bool waitUntilBlockedInPoll(pid_t pid, std::chrono::milliseconds limit);

} // namespace phtest
