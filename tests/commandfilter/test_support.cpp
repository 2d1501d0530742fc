// Helpers for the command-file filter's tests; see test_support.h.
#include "test_support.h"

#include "child_signals.h"
#include "emulated_launch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

#ifndef PH_REPLYCLIENT_PATH
#error "PH_REPLYCLIENT_PATH must name the replyclient binary"
#endif

namespace cftest {

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return std::remove(path);
}

std::vector<std::string> mergedEnvironment(const EnvChanges& changes) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos) {
            values[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            values[name] = *value;
        } else {
            values.erase(name);
        }
    }
    std::vector<std::string> merged;
    for (const auto& [name, value] : values) {
        merged.push_back(name + "=" + value);
    }
    return merged;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/cftest-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool pathExists(const std::string& path) {
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0;
}

int unusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

Process::Process(const std::string& program, const std::vector<std::string>& argv,
                 const EnvChanges& env, const std::string& stdoutPath,
                 const std::string& stderrPath) {
    const ph::Launch launch = ph::emulatedLaunch(program, argv);
    std::vector<std::string> arguments = launch.argv;
    std::vector<std::string> environment = mergedEnvironment(env);
    std::vector<char*> argumentPointers = pointersTo(arguments);
    std::vector<char*> environmentPointers = pointersTo(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const ph::DefaultSignals defaultSignals;
    startTime_ = std::chrono::steady_clock::now();
    const int error = posix_spawn(&pid_, launch.path.c_str(), &actions, defaultSignals.get(),
                                  argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
    }
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Process::signal(int signalNumber) const {
    return pid_ > 0 && kill(pid_, signalNumber) == 0;
}

ProcessResult Process::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    if (pid_ <= 0) {
        return result;
    }
    const auto deadline = startTime_ + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - startTime_);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                         const EnvChanges& env, const std::string& outputPrefix,
                         std::chrono::milliseconds timeout) {
    Process process(program, argv, env, outputPrefix + ".out", outputPrefix + ".err");
    return process.wait(timeout);
}

ReplyClient::ReplyClient(const TempDir& dir, const std::string& name,
                         const std::vector<std::string>& extraArgs)
    : folder_(dir / name) {
    if (mkdir(folder_.c_str(), 0755) != 0 || mkdir((folder_ + "/answers").c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + folder_);
    }
    const std::string portFile = folder_ + "/port";
    std::vector<std::string> argv = {PH_REPLYCLIENT_PATH, "--port-file", portFile, "--save-dir",
                                     folder_ + "/answers"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    process_.emplace(argv[0], argv, EnvChanges{}, folder_ + "/stdout", folder_ + "/stderr");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pathExists(portFile)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("replyclient did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    port_ = std::atoi(readFile(portFile).c_str());
}

ProcessResult ReplyClient::finish(std::chrono::milliseconds timeout) {
    return process_->wait(timeout);
}

std::vector<std::string> ReplyClient::statusLines() const {
    std::vector<std::string> lines;
    const std::string prefix = "replyclient: ";
    for (const std::string& line : readLines(folder_ + "/stderr")) {
        lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return lines;
}

std::string ReplyClient::answer(int connection) const {
    return readFile(folder_ + "/answers/answer-" + std::to_string(connection));
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0F]);
    }
    return text;
}

} // namespace cftest
