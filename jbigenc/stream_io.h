// Whole-count reads and writes on the worker's standard streams.
//
// Both take the descriptor as a parameter so that tests can drive them over
// a pipe or socketpair.
#pragma once

#include <csignal>
#include <span>

// Fills `destination` completely from `fd`. Waits with select (no time-out)
// before each read, so an idle worker uses no processor time. Fails on a
// read error, on a wait or read interrupted while `*stopRequested` is set,
// and on end of input: ten zero-byte reads are tolerated within one call,
// the eleventh fails. An empty destination succeeds without touching `fd`.
bool readInput(int fd, std::span<unsigned char> destination,
               const volatile std::sig_atomic_t* stopRequested);

// Writes all of `source` to `fd`, carrying on after short writes. Fails on
// a write error, and on an interruption while `*stopRequested` is set: a
// consumer that asked the worker to stop and has stopped reading must not
// keep it blocked here.
bool writeOutput(int fd, std::span<const unsigned char> source,
                 const volatile std::sig_atomic_t* stopRequested);
