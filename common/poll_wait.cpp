// SPDX-License-Identifier: Apache-2.0
// A poll that rides out signals with its deadline kept; see poll_wait.h.
// Built without exceptions and run-time type information, like every piece
// jbigenc links.
#include "poll_wait.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

std::int64_t nowMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What is left of `timeoutMs` that started at `startMs`; -1 stays -1.
int remainingMs(int timeoutMs, std::int64_t startMs) {
    if (timeoutMs < 0) {
        return -1;
    }
    const std::int64_t left = timeoutMs - (nowMs() - startMs);
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

int pollWait(pollfd* watched, nfds_t count, int timeoutMs, PollStopCheck stopNow) {
    const std::int64_t startMs = nowMs();
    for (;;) {
        const int ready = poll(watched, count, remainingMs(timeoutMs, startMs));
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
        if (stopNow != nullptr && stopNow()) {
            errno = EINTR;
            return -1;
        }
    }
}
