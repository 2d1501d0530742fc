// Shared pieces of the worker's process tests: paths of the build's binaries
// and fixture roots, a temporary folder, the call log of the fixture
// libraries, and a raw spawner for command lines the pipe client won't make.
#pragma once

#include "procwrap_client.h"

#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace procwrap_client {
// Lets a failed comparison of whole replies show what came back.
void PrintTo(const Reply& reply, std::ostream* out);
} // namespace procwrap_client

namespace pw_test {

using procwrap_client::Bytes;
using procwrap_client::Reply;
using procwrap_client::Worker;

std::string procwrapPath();
std::string fixtureRoot(const std::string& name); // e.g. "procwrap-fake"
std::string realDriverRoot();

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::string> readLines(const std::string& file);
int countLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// Environment for a worker under test: its fixture log, a scheduler address
// where nothing listens (the lookup must never reach a real scheduler), an
// empty HOME, plus any extra NAME=VALUE entries.
std::vector<std::string> workerEnv(const TempDir& dir, std::vector<std::string> extra = {});

// A worker whose end is checked: when the test has not waited for it, the
// command pipe is closed and the worker must end with status 0 and without
// a sanitizer report.
class CheckedWorker : public Worker {
public:
    using Worker::Worker;
    ~CheckedWorker();
};

std::unique_ptr<CheckedWorker> startWorker(const TempDir& dir, std::vector<std::string> extra = {});

// Runs procwrap with args, the given parent descriptors placed at the given
// descriptor numbers in the child; returns the child's pid and a read end of
// its standard error.
struct Spawned {
    pid_t pid = -1;
    int stderrFd = -1;
};
Spawned spawnProcwrap(const std::vector<std::string>& args,
                      const std::vector<std::pair<int, int>>& childFds,
                      const std::vector<std::string>& env = {});
// Waits (bounded) for the child and returns its wait status; collects stderr.
int finish(const Spawned& child, std::string* stderrText);

bool isExitStatus(int waitStatus, int code);

// A helper server of the tests (the scripted IPP responder, the simulated
// printer): started with --port-file, ready once it has written its port,
// stopped with SIGTERM when the object goes.
class Server {
public:
    Server(const std::string& binary, std::vector<std::string> args, const TempDir& dir,
           const std::string& name);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& logFile() const { return log_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string log_;
};

} // namespace pw_test
