// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the worker's process tests: paths of the build's binaries
// and fixture roots, a temporary folder with an empty HOME, the call log of
// the fixture libraries, and a raw start for command lines the pipe client
// won't make. Starting, folders and files are tests/support's.
#pragma once

#include "child_process.h"
#include "files.h"
#include "helper_server.h"
#include "procwrap_client.h"
#include "temp_dir.h"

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

using phtest::readLines;

// A test's own folder, with the empty HOME that workerEnv names.
class TempDir : public phtest::TempDir {
public:
    TempDir();
};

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

std::unique_ptr<CheckedWorker> startWorker(const TempDir& dir, std::vector<std::string> extra = {},
                                           const std::string& terminal = {});

// procwrap started with args, the given parent descriptors placed at the
// given descriptor numbers in the child, and its standard error on a pipe.
struct Spawned {
    ph::Child child;
    std::string error; // why it could not start
};
Spawned spawnProcwrap(const std::vector<std::string>& args,
                      const std::vector<std::pair<int, int>>& childFds,
                      const std::vector<std::string>& env = {});
// Waits (bounded) for the child and returns its wait status, -1 when it had
// to be killed; collects its standard error.
int finish(Spawned spawned, std::string* stderrText);

bool isExitStatus(int waitStatus, int code);

// A helper server of the tests (the scripted IPP responder, the simulated
// printer) that logs to DIR/NAME.log.
class Server : public phtest::HelperServer {
public:
    Server(const std::string& binary, std::vector<std::string> args, const TempDir& dir,
           const std::string& name);
    const std::string& logFile() const { return log_; }

private:
    std::string log_;
};

} // namespace pw_test
