// SPDX-License-Identifier: Apache-2.0
// jbigenc_bench_launcher: runs a program as its child and, once the child
// has ended, appends the child's peak resident memory to standard output as
// 8 little-endian bytes (KiB). Exits 0 only if the child exited with 0.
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return 2;
    }
    if (pid == 0) {
        ph::resetSignalsBeforeExec();
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return 2;
        }
    }
    unsigned char trailer[8];
    auto peak = static_cast<std::uint64_t>(usage.ru_maxrss);
    for (unsigned char& byte : trailer) {
        byte = static_cast<unsigned char>(peak & 0xFFu);
        peak >>= 8;
    }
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
