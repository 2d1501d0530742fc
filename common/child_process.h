// SPDX-License-Identifier: Apache-2.0
// The one way tests, tools and benchmarks start a program and collect its
// end. Every child starts with default signal dispositions and an empty
// mask (child_signals.h), with an environment made from the current one,
// with chosen descriptors at chosen numbers, and, when it is one of this
// build's programs, through the emulator of a cross build
// (emulated_launch.h). Tools use it too, so it lives here and not with the
// tests.
#pragma once

#include "unique_fd.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ph {

// The current environment changed by `changes`, in order: "NAME=VALUE"
// sets NAME, a bare "NAME" removes it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// The one owner of a child process. A child still running when its owner
// goes is killed and reaped, so that a failed test leaves none behind.
class UniquePid {
public:
    UniquePid() = default;
    explicit UniquePid(pid_t pid) : pid_(pid) {}
    UniquePid(const UniquePid&) = delete;
    UniquePid& operator=(const UniquePid&) = delete;
    UniquePid(UniquePid&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    UniquePid& operator=(UniquePid&& other) noexcept;
    ~UniquePid() { killAndReap(); }

    // -1 once the child has been reaped.
    pid_t get() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // False when there is no child to send the signal to.
    bool signal(int signalNumber) const;
    // Reaps the child if it has ended, without waiting for it.
    bool reapIfEnded(int& status);
    // Waits for the end and stores the wait status (and the resource use,
    // when asked for). With a positive `limit` a child still running after
    // it is killed and false is returned; a zero limit waits as long as it
    // takes.
    bool wait(std::chrono::milliseconds limit, int& status, struct rusage* usage = nullptr);

private:
    void killAndReap();

    pid_t pid_ = -1;
};

// What the child gets as descriptors 0, 1 and 2: a descriptor of the
// caller's, kMakePipe for a new pipe whose other end the caller keeps, or
// kInherit for the caller's own stream of that number.
inline constexpr int kMakePipe = -1;
inline constexpr int kInherit = -2;
struct ChildStreams {
    int in = kMakePipe;
    int out = kMakePipe;
    int err = kMakePipe;
    // More of the caller's descriptors, each as {number in the child,
    // descriptor of the caller}.
    std::vector<std::pair<int, int>> extra = {};
};

// Meant for designated initializers; every member has a default, so that
// one may be left out without a warning.
struct ChildStart {
    // What the program sees; argv[0] names it unless `program` does.
    std::vector<std::string> argv = {};
    std::vector<std::string> environment = environmentWith({});
    ChildStreams streams = {};
    // One of this build's programs: a cross build runs it through its
    // emulator. Programs of the build machine (jbgtopbm, lp) start as they are.
    bool builtHere = false;
    std::string program = {}; // the file to run, when argv[0] is not its path
    // A terminal (a pseudo-terminal's slave) that the child gets, in a
    // session of its own, as its controlling terminal and as its standard
    // input and output, as a program started from a shell has one: whatever
    // would ask a person finds one there. streams.in and streams.out are
    // then not used.
    std::string terminal = {};
};

struct Child {
    UniquePid process;
    UniqueFd in;  // write end of the child's standard input pipe
    UniqueFd out; // read end of its standard output pipe
    UniqueFd err; // read end of its standard error pipe
};

// False, with a message in `error`, when the program cannot be started.
bool spawnChild(const ChildStart& start, Child& child, std::string& error);

} // namespace ph
