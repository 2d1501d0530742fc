// SPDX-License-Identifier: Apache-2.0
// Work that waits on a peer we do not control, run in a child process that
// our own clock ends.
//
// libcups asks a connection's time-out callback whether to go on only after
// a wait that saw no data, and after some answers it reconnects by itself,
// so a scheduler that sends a byte now and then, or one that keeps making
// libcups start over, holds a request made in this process for as long as
// it likes. A child process can be ended at the deadline whatever it is
// doing, without a thread, a timer or a signal handler in the caller. The
// child is reaped before the call returns, so nothing of it outlives the
// work, and it dies with the thread that started it should that go first.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

using DeadlineClock = std::chrono::steady_clock;

// What the child runs: it writes its whole answer to answerFd and returns.
using ChildWork = void (*)(void* context, int answerFd);

// Runs work(context, fd) in a child process and collects what it writes
// into answer, which the caller owns: nothing here allocates, so a worker
// out of memory gets a failed answer, not an exception. True, with the
// count in *length, when the child closed its end before the deadline
// having written no more than answer holds; false when it could not be
// started, wrote more, or was still at work at the deadline (it is then
// killed).
bool answerFromChild(DeadlineClock::time_point deadline, ChildWork work, void* context,
                     std::span<unsigned char> answer, std::size_t* length);
