// SPDX-License-Identifier: Apache-2.0
// The worker's process-test helpers; see process_test_support.h.
#include "process_test_support.h"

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

// Stands in the namespace of Reply because googletest finds PrintTo by argument-dependent lookup;
// elsewhere it would be passed over and the reply printed in a default form.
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
    // With the signal ignored, a write to a pipe whose reader has ended fails with EPIPE, which
    // the caller can handle, instead of killing the test process.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};
// The initializer runs before main, so linking this code in is enough to register the environment.
// Googletest takes ownership of the object, so nothing here may delete it.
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
    std::filesystem::create_directory(file("home"));
}

int countLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line.
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// Entries in extra win over the defaults: when a test passes its own CUPS_SERVER, the default for
// that name is left out, so the result never holds both.
std::vector<std::string> workerEnv(const TempDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> env = std::move(extra);
    const auto givenAlready = [&env](const std::string& name) {
        // The equals sign is part of the match, so a longer name that merely begins the same way
        // does not suppress a default.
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
    // The pipe is closed before the wait because the worker ends when its commands run out;
    // waiting first would leave both sides waiting for each other.
    closeCommandPipe();
    const int status = waitForExit();
    const std::string err = takeStderr();
    // The text is searched as well as the status, since an undefined-behaviour report ("runtime
    // error") does not by default change how the process exits.
    const bool sanitizerSpoke = err.find("Sanitizer") != std::string::npos ||
                                err.find("runtime error") != std::string::npos;
    if (!isExitStatus(status, 0) || sanitizerSpoke) {
        ADD_FAILURE() << "procwrap ended with wait status " << status << ", stderr:\n" << err;
    }
}

std::unique_ptr<CheckedWorker> startWorker(const TempDir& dir, std::vector<std::string> extra,
                                           const std::string& terminal) {
    return std::make_unique<CheckedWorker>(procwrapPath(), workerEnv(dir, std::move(extra)),
                                           terminal);
}

Spawned spawnProcwrap(const std::vector<std::string>& args,
                      const std::vector<std::pair<int, int>>& childFds,
                      const std::vector<std::string>& env) {
    // The program's own path comes first as argv[0], so args holds just the options.
    std::vector<std::string> argv = {procwrapPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ph::ChildStart start{.argv = std::move(argv),
                               .environment = ph::environmentWith(env),
                               .streams = {.in = ph::kInherit,
                                           .out = ph::kInherit,
                                           .err = ph::kMakePipe,
                                           .extra = childFds},
                               .builtHere = true};
    Spawned spawned;
    if (!ph::spawnChild(start, spawned.child, spawned.error)) {
        // The failure does not stop the test: the caller still receives the Spawned, with the
        // reason in error.
        ADD_FAILURE() << "procwrap did not start: " << spawned.error;
    }
    return spawned;
}

int finish(Spawned spawned, std::string* stderrText) {
    int status = -1;
    if (!spawned.child.process.wait(std::chrono::seconds(10), status)) {
        // Overwrites whatever the timed-out wait left behind, so that -1 reliably marks a child
        // that did not end within ten seconds.
        status = -1;
    }
    if (spawned.child.err) {
        const std::vector<unsigned char> err = phtest::readToEnd(spawned.child.err.get());
        // Appends, so text already in the caller's string is kept.
        stderrText->append(err.begin(), err.end());
    }
    return status;
}

bool isExitStatus(int waitStatus, int code) {
    // The -1 from finish is a marker and not a wait status, so it is ruled out before the macros
    // decode the value. A child ended by a signal matches no code either.
    return waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == code;
}

namespace {

std::vector<std::string> withLog(std::vector<std::string> args, const std::string& log) {
    args.insert(args.end(), {"--log", log});
    return args;
}

} // namespace

// The base class starts the helper and is built before log_, so the log path is composed
// separately for its arguments; using log_ there would read a member that does not exist yet. The
// helper's port arrives through NAME.port in the same folder.
Server::Server(const std::string& binary, std::vector<std::string> args, const TempDir& dir,
               const std::string& name)
    : HelperServer(binary, withLog(std::move(args), dir.file(name + ".log")),
                   dir.file(name + ".port")),
      log_(dir.file(name + ".log")) {
    // Port 0 means that the helper never reported one. The object is still built, so the test goes
    // on with the failure recorded.
    if (port() == 0) {
        ADD_FAILURE() << binary << " did not start";
    }
}

} // namespace pw_test
