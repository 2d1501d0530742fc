// SPDX-License-Identifier: Apache-2.0
// Starting and collecting child processes; see child_process.h.
#include "child_process.h"

#include "child_signals.h"
#include "emulated_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

// Starts a program with chosen descriptors, arguments and environment, and owns the resulting
// process until it is reaped. spawnChild first settles the three standard streams, then turns all
// placements into spawn actions, builds the launch and its pointer arrays, and calls posix_spawn.
// The caller receives the process and its pipe ends together, and only on success. From then on
// UniquePid holds the process number and resets it to -1 once the child is reaped.
extern char** environ;

namespace ph {

namespace {

// Without '=' find returns npos and substr keeps the whole text, so "PATH=/bin" and a bare "PATH"
// both give "PATH".
std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Spawn file actions, released with their owner.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Puts each source at its target number in the child. Every source is
// first parked above all the numbers involved, so that placing one never
// overwrites another still to be placed, and so that a descriptor placed at
// its own number loses its close-on-exec flag like any other.
bool placeAll(const std::vector<std::pair<int, int>>& placements, FileActions& actions) {
    // Starting at 3 keeps parked copies off inherited standard streams. For {1, 7} and {2, 1}
    // parking becomes 8: 7 and 1 are copied to 8 and 9, then 8 goes to 1 and 9 to 2. Placed
    // directly, 7 would overwrite descriptor 1 before it was copied to 2.
    int parking = 3;
    for (const auto& [target, source] : placements) {
        parking = std::max({parking, target + 1, source + 1});
    }
    for (std::size_t i = 0; i < placements.size(); ++i) {
        if (posix_spawn_file_actions_adddup2(actions.get(), placements[i].second,
                                             parking + static_cast<int>(i)) != 0) {
            return false;
        }
    }
    // dup2 leaves close-on-exec off, so each parked copy must be closed here. A leftover copy of a
    // pipe's write end would hold back end of file after the child closes its own stream.
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const int parked = parking + static_cast<int>(i);
        if (posix_spawn_file_actions_adddup2(actions.get(), parked, placements[i].first) != 0 ||
            posix_spawn_file_actions_addclose(actions.get(), parked) != 0) {
            return false;
        }
    }
    return true;
}

// The child's descriptor for one standard stream: the caller's own, or one
// end of a new pipe whose other end goes to `parentEnd`. kInherit adds no
// placement.
bool chooseEnd(int given, int number, UniqueFd& parentEnd, UniqueFd& childHeld,
               std::vector<std::pair<int, int>>& placements) {
    if (given == kInherit) {
        return true;
    }
    if (given != kMakePipe) {
        placements.emplace_back(number, given);
        return true;
    }
    int ends[2];
    // Close-on-exec keeps the parent's ends out of the new program. A child that held the write
    // end of its own input pipe would never read end of file.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    const bool childReads = number == STDIN_FILENO;
    parentEnd.reset(childReads ? ends[1] : ends[0]);
    // The child's end must stay open until the spawn has copied it, so it is kept in the caller's
    // `childHeld` and not in a local here.
    childHeld.reset(childReads ? ends[0] : ends[1]);
    placements.emplace_back(number, childHeld.get());
    return true;
}

// The pointers borrow the strings' storage, so the vector must stay alive and unchanged until the
// spawn. The closing null is what exec expects at the end of both arrays.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Needs a non-empty argv when `program` is empty, which spawnChild checks first. `environment` may
// be rewritten here, so pointers into it can be taken only afterwards.
Launch launchOf(const ChildStart& start, std::vector<std::string>& environment) {
    std::string program = start.program.empty() ? start.argv.front() : start.program;
    if (start.builtHere) {
        return emulatedLaunch(std::move(program), start.argv, &environment);
    }
    return Launch{std::move(program), start.argv};
}

// The terminal opened in the child after it has left its parent's session:
// a session leader without a terminal that opens one gets it as its
// controlling terminal. Opened once, as standard input, and copied to
// standard output.
bool openTerminal(const std::string& terminal, FileActions& actions) {
    return terminal.empty() ||
           (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, terminal.c_str(), O_RDWR,
                                             0) == 0 &&
            posix_spawn_file_actions_adddup2(actions.get(), STDIN_FILENO, STDOUT_FILENO) == 0);
}

} // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        result.emplace_back(*entry);
    }
    // Each change drops all entries of its name before adding its own, so the last one wins: "A=1"
    // then "A" leaves no A, while "A=" leaves it set but empty.
    for (const std::string& change : changes) {
        const std::string_view name = nameOf(change);
        std::erase_if(result, [name](const std::string& entry) { return nameOf(entry) == name; });
        if (change.find('=') != std::string::npos) {
            result.push_back(change);
        }
    }
    return result;
}

UniquePid& UniquePid::operator=(UniquePid&& other) noexcept {
    if (this != &other) {
        killAndReap();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

// The guard matters because kill gives special meaning to other numbers: -1 would signal every
// process the caller may signal, and 0 its own process group.
bool UniquePid::signal(int signalNumber) const {
    return pid_ > 0 && kill(pid_, signalNumber) == 0;
}

bool UniquePid::reapIfEnded(int& status) {
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be reused by an unrelated process, so it is forgotten at
        // once.
        pid_ = -1;
        return true;
    }
    return false;
}

bool UniquePid::wait(std::chrono::milliseconds limit, int& status, struct rusage* usage) {
    if (pid_ <= 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int flags = limit.count() > 0 ? WNOHANG : 0;
    for (;;) {
        const pid_t done = wait4(pid_, &status, flags, usage);
        if (done == pid_) {
            pid_ = -1;
            return true;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        // Checked after the wait4 attempt, so a child that ended during the last sleep still
        // counts as ended in time. With a limit of 5 ms and polls near 0, 2, 4 and 6 ms, the kill
        // comes at about 6 ms.
        if (flags != 0 && std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            while (wait4(pid_, &status, 0, usage) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            return false;
        }
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// SIGKILL cannot be caught or ignored, so the blocking wait that follows has an end to collect,
// and no zombie remains.
void UniquePid::killAndReap() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

bool spawnChild(const ChildStart& start, Child& child, std::string& error) {
    if (start.argv.empty()) {
        error = "no program to start";
        return false;
    }
    Child started;
    std::array<UniqueFd, 3> childHeld;
    std::vector<std::pair<int, int>> placements;
    const bool terminal = !start.terminal.empty();
    if (!chooseEnd(terminal ? kInherit : start.streams.in, STDIN_FILENO, started.in, childHeld[0],
                   placements) ||
        !chooseEnd(terminal ? kInherit : start.streams.out, STDOUT_FILENO, started.out,
                   childHeld[1], placements) ||
        !chooseEnd(start.streams.err, STDERR_FILENO, started.err, childHeld[2], placements)) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    placements.insert(placements.end(), start.streams.extra.begin(), start.streams.extra.end());
    FileActions actions;
    if (!placeAll(placements, actions) || !openTerminal(start.terminal, actions)) {
        error = "cannot prepare the child's descriptors";
        return false;
    }
    std::vector<std::string> environment = start.environment;
    Launch launch = launchOf(start, environment);
    std::vector<char*> args = pointersTo(launch.argv);
    std::vector<char*> env = pointersTo(environment);
    const DefaultSignals defaultSignals(terminal);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, launch.path.c_str(), actions.get(), defaultSignals.get(),
                               args.data(), env.data());
    if (rc != 0) {
        error = launch.path + ": " + std::strerror(rc);
        return false;
    }
    started.process = UniquePid(pid);
    child = std::move(started);
    return true;
}

} // namespace ph
