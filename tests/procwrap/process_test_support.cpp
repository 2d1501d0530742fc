#include "process_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pw_test {

namespace {

// A worker that has gone must not take the test with it.
class IgnoreSigpipe : public ::testing::Environment {
public:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};
const auto* const kSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

} // namespace

std::string procwrapPath() {
    return PH_PROCWRAP;
}

std::string fixtureRoot(const std::string& name) {
    return std::string(PH_FIXTURE_ROOTS) + "/" + name;
}

std::string realDriverRoot() {
    return PH_DRIVER_ROOT;
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/procwrap-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    std::filesystem::create_directory(path_ + "/home");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> readLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

int countLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : lines) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

std::vector<std::string> workerEnv(const TempDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> env = {"PH_FAKE_LOG=" + dir.file("calls.log"),
                                    "CUPS_SERVER=127.0.0.1:1", "HOME=" + dir.path() + "/home"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

CheckedWorker::~CheckedWorker() {
    if (pid() <= 0) {
        return;
    }
    closeCommandPipe();
    const int status = waitForExit();
    const std::string err = takeStderr();
    const bool sanitizerSpoke = err.find("Sanitizer") != std::string::npos ||
                                err.find("runtime error") != std::string::npos;
    if (!isExitStatus(status, 0) || sanitizerSpoke) {
        ADD_FAILURE() << "procwrap ended with wait status " << status << ", stderr:\n" << err;
    }
}

std::unique_ptr<CheckedWorker> startWorker(const TempDir& dir, std::vector<std::string> extra) {
    return std::make_unique<CheckedWorker>(procwrapPath(), workerEnv(dir, std::move(extra)));
}

Spawned spawnProcwrap(const std::vector<std::string>& args,
                      const std::vector<std::pair<int, int>>& childFds,
                      const std::vector<std::string>& env) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const std::string binary = procwrapPath();
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        envp.push_back(*e);
    }
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Park the sources high first so that placing one never overwrites
        // another that is still to be placed.
        const int parkedErr = fcntl(err[1], F_DUPFD, 900);
        int parked[16];
        for (size_t i = 0; i < childFds.size() && i < 16; ++i) {
            parked[i] = fcntl(childFds[i].second, F_DUPFD, 900);
        }
        for (size_t i = 0; i < childFds.size() && i < 16; ++i) {
            dup2(parked[i], childFds[i].first);
            close(parked[i]);
        }
        dup2(parkedErr, STDERR_FILENO);
        close(parkedErr);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    return Spawned{pid, err[0]};
}

int finish(const Spawned& child, std::string* stderrText) {
    int status = -1;
    for (int waited = 0; waited < 10000; waited += 10) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            break;
        }
        usleep(10 * 1000);
        status = -1;
    }
    if (status == -1) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
    }
    char chunk[512];
    ssize_t n;
    while ((n = read(child.stderrFd, chunk, sizeof chunk)) > 0) {
        stderrText->append(chunk, static_cast<size_t>(n));
    }
    close(child.stderrFd);
    return status;
}

bool isExitStatus(int waitStatus, int code) {
    return waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == code;
}

} // namespace pw_test
