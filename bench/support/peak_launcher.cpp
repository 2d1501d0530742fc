// SPDX-License-Identifier: Apache-2.0
// ph_bench_launcher: runs a program as its child and, once the child has
// ended, appends to standard output what the child used, as three 8-byte
// little-endian numbers: user time (us), system time (us) and peak resident
// memory (KiB), the peak last. Exits 0 only if the child exited with 0.
//
//   ph_bench_launcher [--argv0 NAME] PROGRAM [ARGS...]
//
// --argv0 gives the child another argv[0] than its path, as the CUPS
// scheduler starts a filter under its queue's name.
//
// Peak memory from wait4 is only meaningful when the process that starts
// the measured program is small: Linux folds the high-water mark of the
// address space that exec replaces into the new program's ru_maxrss, so a
// program started straight from the large benchmark would be charged with
// the benchmark's own pages. This launcher needs nothing but libc.
#include "child_signals.h"
#include "full_io.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::uint64_t microseconds(const struct timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_usec);
}

void putLe64(unsigned char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(value & 0xFFu);
        value >>= 8;
    }
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* argv0 = nullptr;
    if (argc >= 3 && std::strcmp(argv[1], "--argv0") == 0) {
        argv0 = argv[2];
        first = 3;
    }
    if (argc <= first) {
        return 2;
    }
    const char* program = argv[first];
    if (argv0 != nullptr) {
        argv[first] = const_cast<char*>(argv0);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return 2;
    }
    if (pid == 0) {
        ph::resetSignalsBeforeExec();
        execv(program, argv + first);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return 2;
        }
    }
    unsigned char trailer[24];
    putLe64(trailer, microseconds(usage.ru_utime));
    putLe64(trailer + 8, microseconds(usage.ru_stime));
    putLe64(trailer + 16, static_cast<std::uint64_t>(usage.ru_maxrss));
    // The shared loop from its header alone: the launcher links no library
    // of ours.
    const FdResult sent = transferFull(sizeof trailer, [&](std::size_t done) {
        return write(STDOUT_FILENO, trailer + done, sizeof trailer - done);
    });
    if (!sent.complete()) {
        return 2;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
