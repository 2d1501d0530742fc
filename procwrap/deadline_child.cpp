// SPDX-License-Identifier: Apache-2.0
// Work in a child process ended by the caller's clock; see deadline_child.h.
#include "deadline_child.h"

#include "full_io.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The child's life: it must never return into the caller's code, nor run
// the caller's exit handlers or flush the caller's buffered streams.
[[noreturn]] void runChild(pid_t parent, UniqueFd answerEnd, ChildWork work, void* context) {
    // A caller killed while the child waits on its peer takes the child
    // with it, rather than leaving it holding the caller's descriptors.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(1);
    }
    work(context, answerEnd.get());
    _exit(0);
}

int millisecondsLeft(DeadlineClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - DeadlineClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Everything the child writes until it closes its end, or a failure when
// the deadline comes first or the answer outgrows its buffer (which a
// byte more than it holds, read to see whether one comes, would show).
bool collectAnswer(int answerFd, DeadlineClock::time_point deadline,
                   std::span<unsigned char> answer, std::size_t* length) {
    unsigned char excess = 0;
    const auto place = [&](std::size_t done) {
        return done < answer.size() ? answer.data() + done : &excess;
    };
    const FdResult read = transferFull(answer.size() + 1, [&](std::size_t done) -> ssize_t {
        pollfd watched = {answerFd, POLLIN, 0};
        const int ready = poll(&watched, 1, millisecondsLeft(deadline));
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const std::size_t room = done < answer.size() ? answer.size() - done : 1;
        return ready < 0 ? -1 : ::read(answerFd, place(done), room);
    });
    *length = read.done;
    return read.end == FdEnd::EndOfFile;
}

// A child whose parent ignores SIGCHLD is reaped by the kernel, and the
// wait then fails with ECHILD once it has ended: either way it is gone.
void reap(pid_t child) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool answerFromChild(DeadlineClock::time_point deadline, ChildWork work, void* context,
                     std::span<unsigned char> answer, std::size_t* length) {
    *length = 0;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        readEnd.reset();
        runChild(parent, std::move(writeEnd), work, context);
    }
    writeEnd.reset();
    const bool complete = collectAnswer(readEnd.get(), deadline, answer, length);
    // Harmless when the child has already ended: until it is reaped its
    // process id cannot be another's.
    kill(child, SIGKILL);
    reap(child);
    if (!complete) {
        *length = 0;
    }
    return complete;
}
