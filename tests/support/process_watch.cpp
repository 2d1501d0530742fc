// SPDX-License-Identifier: Apache-2.0
// Watching a running child through /proc; see process_watch.h.
#include "process_watch.h"

#include "files.h"

#include <sys/syscall.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace phtest {

namespace {

// The number of the system call a sleeping process is in, from
// /proc/<pid>/syscall; -1 when it runs or the file cannot be read.
long currentSyscall(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/syscall");
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? number : -1;
}

bool isPoll(long number) {
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

} // namespace

char schedulerState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold blanks and ')'.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

bool waitUntilBlockedInPoll(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (schedulerState(pid) == 'S' && isPoll(currentSyscall(pid))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace phtest
