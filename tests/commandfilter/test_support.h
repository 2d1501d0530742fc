// Helpers for the command-file filter's tests: a temporary folder per test,
// files, child processes with a time limit, and the loopback reply client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cftest {

// A fresh folder under TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
// lstat: true for anything at path, a dangling symbolic link included.
bool pathExists(const std::string& path);
// A loopback port that nothing listens on at the moment of the call.
int unusedLoopbackPort();

struct ProcessResult {
    int exitStatus = -1; // -1 when it did not exit normally
    bool timedOut = false;
    std::chrono::milliseconds elapsed{0};
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A child process with standard input from /dev/null and its output in
// files. Killed and reaped on destruction if still running.
class Process {
public:
    // program is run with argv as its arguments (argv[0] need not name it).
    Process(const std::string& program, const std::vector<std::string>& argv, const EnvChanges& env,
            const std::string& stdoutPath, const std::string& stderrPath);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    bool started() const { return pid_ > 0; }
    // Sends a signal to the running process; false when it is not running.
    bool signal(int signalNumber) const;
    // Waits at most timeout; a process still running then is killed.
    ProcessResult wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point startTime_;
};

// Runs a program to its end (at most timeout); its standard output and
// error go to outputPrefix + ".out" and ".err".
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                         const EnvChanges& env, const std::string& outputPrefix,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The replyclient tool, started in its own sub-folder of a test folder.
class ReplyClient {
public:
    ReplyClient(const TempDir& dir, const std::string& name,
                const std::vector<std::string>& extraArgs = {});
    int port() const { return port_; }
    ProcessResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Its status lines without the "replyclient: " prefix.
    std::vector<std::string> statusLines() const;
    std::string answer(int connection) const;

private:
    std::string folder_;
    std::optional<Process> process_;
    int port_ = 0;
};

std::string hexOf(const std::string& bytes);

} // namespace cftest
