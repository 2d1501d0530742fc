// SPDX-License-Identifier: Apache-2.0
// Child processes with their output in files; see process.h.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace phtest {

namespace {

// The descriptor a child gets for one stream; kInherit for an empty path.
int openFor(const std::string& path, int flags, UniqueFd& holder) {
    if (path.empty()) {
        return ph::kInherit;
    }
    // The holder owns the descriptor and the return value only borrows it, so the holder has to
    // outlive the spawn. A failed open returns -1.
    holder.reset(open(path.c_str(), flags | O_CLOEXEC, 0644));
    return holder.get();
}

} // namespace

// Nothing here throws: a failure leaves started_ false and its reason in error_. The three holders
// close this process's copies when the constructor returns, after the spawn.
Process::Process(ph::ChildStart start, const std::string& outPath, const std::string& errPath) {
    UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd out;
    UniqueFd err;
    const int outputFlags = O_WRONLY | O_CREAT | O_TRUNC;
    start.streams.in = in.get();
    start.streams.out = openFor(outPath, outputFlags, out);
    // Equal paths share one descriptor and so one file offset. Two separate opens would each write
    // from offset 0 and overwrite each other's output.
    start.streams.err = errPath == outPath ? start.streams.out : openFor(errPath, outputFlags, err);
    if (!in || start.streams.out == -1 || start.streams.err == -1) {
        error_ = std::string("cannot open the child's streams: ") + std::strerror(errno);
        return;
    }
    startTime_ = std::chrono::steady_clock::now();
    started_ = ph::spawnChild(start, child_, error_);
}

bool Process::ended() {
    int status = 0;
    // A child can be reaped only once, so the first result is kept and later calls answer from it.
    if (!result_ && child_.process.reapIfEnded(status)) {
        result_ = resultOf(status, false);
    }
    return result_.has_value() || !child_.process.running();
}

ProcessResult Process::wait(std::chrono::milliseconds limit) {
    if (!result_ && child_.process.running()) {
        int status = -1;
        // The spawner reads a zero limit as no limit at all.
        const bool ended =
            child_.process.wait(std::max(limit, std::chrono::milliseconds(1)), status);
        result_ = resultOf(status, !ended);
    }
    return result_.value_or(ProcessResult{});
}

ProcessResult Process::stop(int signalNumber, std::chrono::milliseconds limit) {
    // ended() reaps a child that is already gone, so no signal goes to a process id that may since
    // belong to another process.
    if (!ended()) {
        (void)signal(signalNumber);
    }
    return wait(limit);
}

ProcessResult Process::resultOf(int waitStatus, bool timedOut) const {
    ProcessResult result;
    result.waitStatus = waitStatus;
    result.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    result.timedOut = timedOut;
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - startTime_);
    return result;
}

ProcessResult runProgram(const ph::ChildStart& start, const std::string& outputPrefix,
                         std::chrono::milliseconds limit) {
    Process process(start, outputPrefix + ".out", outputPrefix + ".err");
    return process.wait(limit);
}

bool exitedWith(int waitStatus, int code) {
    return waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == code;
}

std::string describeStatus(int waitStatus) {
    // This has to come first: on Linux, WEXITSTATUS(-1) is 255, and the text would read "exit
    // status 255".
    if (waitStatus == -1) {
        return "did not end in time";
    }
    if (WIFSIGNALED(waitStatus)) {
        return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
}

} // namespace phtest
