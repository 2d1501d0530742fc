#include "process_test_support.h"

#include "child_signals.h"
#include "emulated_launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace procwrap_client {

void PrintTo(const Reply& reply, std::ostream* out) {
    *out << "{command " << reply.commandId << ", result " << reply.result << ", payload "
         << ::testing::PrintToString(reply.payload) << "}";
}

} // namespace procwrap_client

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
    std::vector<std::string> env = std::move(extra);
    const auto givenAlready = [&env](const std::string& name) {
        return std::any_of(env.begin(), env.end(),
                           [&name](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    };
    for (std::string entry :
         {"PH_FAKE_LOG=" + dir.file("calls.log"), std::string("CUPS_SERVER=127.0.0.1:1"),
          "HOME=" + dir.path() + "/home"}) {
        if (!givenAlready(entry.substr(0, entry.find('=')))) {
            env.push_back(std::move(entry));
        }
    }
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
    std::vector<std::string> words = {procwrapPath()};
    words.insert(words.end(), args.begin(), args.end());
    const ph::Launch launch = ph::emulatedLaunch(std::move(words));
    std::vector<char*> argv;
    for (const std::string& word : launch.argv) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp = procwrap_client::mergedEnvironment(env);
    const pid_t pid = fork();
    if (pid == 0) {
        ph::resetSignalsBeforeExec();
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
        execve(launch.path.c_str(), argv.data(), envp.data());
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

Server::Server(const std::string& binary, std::vector<std::string> args, const TempDir& dir,
               const std::string& name)
    : log_(dir.file(name + ".log")) {
    const std::string portFile = dir.file(name + ".port");
    args.insert(args.end(), {"--port-file", portFile, "--log", log_});
    args.insert(args.begin(), binary);
    const ph::Launch launch = ph::emulatedLaunch(std::move(args));
    std::vector<char*> argv;
    for (const std::string& word : launch.argv) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        ph::resetSignalsBeforeExec();
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        execv(launch.path.c_str(), argv.data());
        _exit(127);
    }
    for (int waited = 0; waited < 10000 && port_ == 0; waited += 10) {
        std::ifstream in(portFile);
        in >> port_;
        if (port_ == 0) {
            usleep(10 * 1000);
        }
    }
    if (port_ == 0) {
        ADD_FAILURE() << binary << " did not start";
    }
}

Server::~Server() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace pw_test
