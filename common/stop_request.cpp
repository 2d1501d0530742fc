// SPDX-License-Identifier: Apache-2.0
// Stop request by signal, seen by waits without a race; see stop_request.h.
// Kept free of the C++ runtime: jbigenc links it and nothing else of ours.
#include "stop_request.h"

#include "poll_wait.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

volatile std::sig_atomic_t stopRequested = 0;

namespace {

// Read end and write end of the wake pipe; -1 until installed.
int wakeReadFd = -1;
volatile int wakeWriteFd = -1;

extern "C" void onStopSignal(int) {
    const int savedErrno = errno;
    stopRequested = 1;
    const unsigned char wake = 1;
    // Non-blocking: a full pipe already says what this byte would.
    const ssize_t ignored = write(wakeWriteFd, &wake, 1);
    (void)ignored;
    errno = savedErrno;
}

bool stopSeen() {
    return stopRequested != 0;
}

WaitOutcome waitFor(int fd, short events, int timeoutMs, bool watchStop) {
    if (fd < 0) {
        return WaitOutcome::Failed;
    }
    if (watchStop && stopRequested != 0) {
        return WaitOutcome::Stopped;
    }
    const nfds_t watchedCount = watchStop && wakeReadFd >= 0 ? 2 : 1;
    pollfd watched[2] = {{fd, events, 0}, {wakeReadFd, POLLIN, 0}};
    // A stop signal that breaks the poll ends the wait at once; any other
    // signal, or any signal while the stop is ignored, is ridden out.
    const int ready = pollWait(watched, watchedCount, timeoutMs, watchStop ? stopSeen : nullptr);
    if (watchStop && (stopRequested != 0 || watched[1].revents != 0)) {
        return WaitOutcome::Stopped;
    }
    if (ready < 0 || (watched[0].revents & POLLNVAL) != 0) {
        return WaitOutcome::Failed;
    }
    if (ready == 0) {
        return WaitOutcome::TimedOut;
    }
    return WaitOutcome::Ready;
}

} // namespace

bool installStopRequest(int signalNumber) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    wakeReadFd = ends[0];
    wakeWriteFd = ends[1];
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(signalNumber, &action, nullptr) != 0) {
        wakeReadFd = -1;
        wakeWriteFd = -1;
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    return true;
}

WaitOutcome waitUnlessStopped(int fd, short events, int timeoutMs) {
    return waitFor(fd, events, timeoutMs, true);
}

WaitOutcome waitIgnoringStop(int fd, short events, int timeoutMs) {
    return waitFor(fd, events, timeoutMs, false);
}
