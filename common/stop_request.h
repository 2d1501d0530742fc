// SPDX-License-Identifier: Apache-2.0
// The stop request of a worker or filter: SIGTERM from the scheduler (a job
// cancelled) or from a driver filter (a stream ended early).
//
// A flag alone cannot be checked and waited on in one step: a signal that
// lands after the check and before the wait is only seen when the wait ends
// for some other reason, which may be never. So the handler also writes one
// byte into a pipe of its own, and every wait of the program watches that
// pipe beside its descriptor. The byte is never read back: once asked to
// stop, every later wait sees it at once.
//
// The handler is installed with an empty mask and without SA_RESTART, so a
// blocking call elsewhere (inside a library) is interrupted, not resumed.
#pragma once

#include <csignal>

// Set by the handler and never cleared. Code under test may set it itself
// to act as if the signal had come.
extern volatile std::sig_atomic_t stopRequested;

// Creates the wake pipe and installs the handler for `signalNumber`. False
// when either fails; nothing is left installed then.
bool installStopRequest(int signalNumber);

enum class WaitOutcome {
    Ready,    // the descriptor has what was asked for (or has ended)
    Stopped,  // a stop was requested before or during the wait
    TimedOut, // nothing happened within the time-out
    Failed,   // the descriptor cannot be waited on
};

// Waits until `fd` has one of `events` (POLLIN, POLLOUT), a stop is
// requested, or `timeoutMs` milliseconds pass (-1: no time-out). A stop
// wins over readiness that arrives with it. Signals other than the stop
// request do not end the wait. Without installStopRequest only `fd` and the
// flag are watched, so code under test can use it without a handler.
WaitOutcome waitUnlessStopped(int fd, short events, int timeoutMs);

// As waitUnlessStopped, but a stop request does not end the wait: what a
// program finishes after a stop still needs a bounded wait.
WaitOutcome waitIgnoringStop(int fd, short events, int timeoutMs);
