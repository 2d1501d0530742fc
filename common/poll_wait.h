// SPDX-License-Identifier: Apache-2.0
// pollWait: a poll that a signal neither cuts short nor stretches, for the
// waits of the programs, tools and tests that ride out EINTR.
//
// A handled signal ends a poll with EINTR whatever its time-out. Polling
// again with the whole time-out would let a steady stream of signals hold a
// bounded wait for ever, so the wait keeps its deadline: each retry polls
// for what is left of it. Where a signal can mean "stop", the caller names a
// check that is asked after each EINTR; when it answers yes the wait ends
// there, so the stop is seen at once instead of after the next readiness.
//
// Free of the C++ runtime (the stop request and so jbigenc use it); the
// steady-clock form below is inline and costs nothing to those that do not
// call it.
#pragma once

#include <poll.h>

#include <chrono>
#include <climits>

// Asked after a signal broke the wait; true ends it.
using PollStopCheck = bool (*)();

// poll(watched, count, timeoutMs), -1 waiting without a time-out, retried on
// EINTR with what is left of timeoutMs. Returns what poll returned last: the
// count of ready entries, 0 when the time is up, -1 with errno on failure,
// or -1 with errno EINTR when `stopNow` answered yes after a signal.
int pollWait(pollfd* watched, nfds_t count, int timeoutMs, PollStopCheck stopNow = nullptr);

// The same up to a steady-clock deadline; one already passed polls without
// waiting.
inline int pollWaitUntil(pollfd* watched, nfds_t count,
                         std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    const int timeoutMs = left <= 0 ? 0 : left >= INT_MAX ? INT_MAX : static_cast<int>(left);
    return pollWait(watched, count, timeoutMs);
}
