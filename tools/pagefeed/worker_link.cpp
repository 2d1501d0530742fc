// Process and frame plumbing for talking to jbigenc over pipes.
#include "worker_link.h"

#include "child_signals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool resetSignals() { return ph::setDefaultSignals(&attributes_); }
    bool place(int from, int target) {
        return from == target || posix_spawn_file_actions_adddup2(&actions_, from, target) == 0;
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Picks the child's descriptor for one stream: the caller's own, or one
// end of a new pipe (the other end goes to `parentEnd`).
bool childEnd(int given, bool childReads, UniqueFd& parentEnd, UniqueFd& childHeld, int& chosen) {
    if (given != kMakePipe) {
        chosen = given;
        return true;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    parentEnd = childReads ? std::move(writeEnd) : std::move(readEnd);
    childHeld = childReads ? std::move(readEnd) : std::move(writeEnd);
    chosen = childHeld.get();
    return true;
}

std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string current(*entry);
        bool replaced = false;
        for (const std::string& o : overrides) {
            replaced = replaced || nameOf(o) == nameOf(current);
        }
        if (!replaced) {
            result.push_back(current);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

bool spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const ChildStreams& streams, Child& child, std::string& error) {
    Child started;
    std::array<UniqueFd, 3> childHeld;
    std::array<int, 3> chosen{};
    if (argv.empty() || !childEnd(streams.in, true, started.in, childHeld[0], chosen[0]) ||
        !childEnd(streams.out, false, started.out, childHeld[1], chosen[1]) ||
        !childEnd(streams.err, false, started.err, childHeld[2], chosen[2])) {
        error = argv.empty() ? "no program to start" : std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    SpawnSetup setup;
    if (!setup.resetSignals() || !setup.place(chosen[0], 0) || !setup.place(chosen[1], 1) ||
        !setup.place(chosen[2], 2)) {
        error = "cannot prepare the child's descriptors";
        return false;
    }
    std::vector<char*> args = pointersTo(argv);
    std::vector<char*> env = pointersTo(environment);
    const int rc = posix_spawn(&started.pid, argv[0].c_str(), setup.actions(), setup.attributes(),
                               args.data(), env.data());
    if (rc != 0) {
        error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    child = std::move(started);
    return true;
}

bool waitChild(pid_t pid, std::chrono::milliseconds limit, int& status, struct rusage* usage) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int flags = limit.count() > 0 ? WNOHANG : 0;
    for (;;) {
        const pid_t done = wait4(pid, &status, flags, usage);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        if (flags != 0 && std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
            }
            return false;
        }
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

bool writeAll(int fd, std::span<const unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::size_t readAll(int fd, std::span<unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool sendPage(int fd, const PageHeader& header, std::span<const unsigned char> bitmap) {
    std::array<unsigned char, kPageHeaderSize> bytes{};
    encodePageHeader(header, bytes);
    return writeAll(fd, bytes) && writeAll(fd, bitmap);
}

FrameRead readFrame(int fd, std::vector<unsigned char>& data) {
    std::array<unsigned char, kFrameLengthSize> lengthBytes{};
    const std::size_t got = readAll(fd, lengthBytes);
    if (got == 0) {
        return FrameRead::End;
    }
    if (got < lengthBytes.size()) {
        return FrameRead::Broken;
    }
    const std::int32_t length = decodeFrameLength(lengthBytes);
    if (length < 0) {
        return FrameRead::Broken;
    }
    data.resize(static_cast<std::size_t>(length));
    return readAll(fd, data) == data.size() ? FrameRead::Frame : FrameRead::Broken;
}
