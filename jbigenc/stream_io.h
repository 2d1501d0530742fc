// SPDX-License-Identifier: Apache-2.0
// Whole-count reads and writes on the worker's standard streams.
//
// The worker keeps these loops of its own instead of common/full_io.h: it
// links nothing but libc, and its loops differ from the shared one where the
// page stream needs it (zero-byte reads tolerated, pieces of at most
// PIPE_BUF written only after a wait that sees the stop request).
//
// Both take the descriptor as a parameter so that tests can drive them over
// a pipe or socketpair. Every wait watches the stop request as well
// (stop_request.h), so a SIGTERM is never missed between a check and a wait.
#pragma once

#include <span>

// How long a frame in hand may go without a single byte taken by the reader
// once a stop was requested, before the worker gives it up.
inline constexpr int kStopStallMs = 5000;

// Fills `destination` completely from `fd`. Waits (no time-out) before each
// read, so an idle worker uses no processor time. Fails on a read error, on
// a stop request before or during a wait, and on end of input: ten
// zero-byte reads are tolerated within one call, the eleventh fails. An
// empty destination succeeds without touching `fd`.
bool readInput(int fd, std::span<unsigned char> destination);

// Writes all of `source` to `fd`, carrying on after short writes. Fails on
// a write error. After a stop request it goes on while the reader takes
// bytes, and fails once none has moved for kStopStallMs: a frame is never
// cut short for a reader that still reads, and a reader that never reads
// again cannot hold the worker.
bool writeOutput(int fd, std::span<const unsigned char> source);
