// SPDX-License-Identifier: Apache-2.0
// A child process of a test whose output goes to files, run to its end or
// stopped, with a time limit on every wait (child_process.h starts it), and
// words for wait statuses.
#pragma once

#include "child_process.h"

#include <chrono>
#include <optional>
#include <string>

namespace phtest {

struct ProcessResult {
    int exitStatus = -1; // -1 when it did not exit normally
    int waitStatus = -1; // as waitpid gives it; -1 when it never ran
    bool timedOut = false;
    std::chrono::milliseconds elapsed{0}; // from the start to the end
};

// Started with standard input from /dev/null and standard output and error
// written to the files at outPath and errPath (made or emptied; one file
// when the paths are the same; an empty path leaves the caller's own
// stream). The standard streams of start.streams are set here; its extra
// descriptors are kept. Killed and reaped when it goes, if still running.
class Process {
public:
    Process(ph::ChildStart start, const std::string& outPath, const std::string& errPath);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return child_.process.get(); }
    // Whether it has ended (or never started), learnt without waiting.
    bool ended();
    // False when it is not running.
    bool signal(int signalNumber) const { return child_.process.signal(signalNumber); }
    // Waits at most `limit`; one still running then is killed. There is no
    // waiting without end: a limit below a millisecond counts as one.
    ProcessResult wait(std::chrono::milliseconds limit);
    ProcessResult stop(int signalNumber, std::chrono::milliseconds limit);

private:
    ProcessResult resultOf(int waitStatus, bool timedOut) const;

    ph::Child child_;
    bool started_ = false;
    std::string error_;
    std::chrono::steady_clock::time_point startTime_;
    std::optional<ProcessResult> result_;
};

// Runs a program to its end (at most `limit`) with its standard output and
// error in outputPrefix + ".out" and ".err".
ProcessResult runProgram(const ph::ChildStart& start, const std::string& outputPrefix,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

bool exitedWith(int waitStatus, int code);
// "exit status N", "killed by signal N", or "did not end in time" for -1.
std::string describeStatus(int waitStatus);

} // namespace phtest
