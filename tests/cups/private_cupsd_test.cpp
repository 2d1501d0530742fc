// SPDX-License-Identifier: Apache-2.0
// Tests of tools/privatecups/private-cupsd with the real cupsd: a job runs
// through the queue's filter as user lp with the PPD naming the copied
// driver root, wait-jobs gives up at once on a queue that cannot print,
// start refuses what it cannot set up without leaving a scheduler behind,
// and stop is idempotent.

#include "cups_fixture.h"
#include "files.h"
#include "ipp_walk.h"
#include "process.h"
#include "temp_dir.h"
#include "unique_fd.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using phtest::readFile;

constexpr const char* kQueue = "phqueue";
constexpr const char* kDeviceUri = "devsim://127.0.0.1:9/";

// Not TMPDIR: lp must traverse every folder above the scheduler's, and /tmp
// is the one place sure to allow that.
class LpReachableDir : public phtest::TempDir {
public:
    LpReachableDir() : TempDir("/tmp") { chmod(path().c_str(), 0755); }
};

struct Result {
    int status = -1;    // exit status, or -1 when it did not exit normally
    std::string output; // stdout and stderr together
};

// No limit of its own that matters: the test's time-out comes first.
Result run(std::vector<std::string> args, const std::string& outputFile) {
    phtest::Process process({.argv = std::move(args)}, outputFile, outputFile);
    if (!process.started()) {
        return Result{-1, "spawn failed: " + process.error()};
    }
    const int status = process.wait(std::chrono::minutes(30)).exitStatus;
    return Result{status, readFile(outputFile)};
}

Result privateCupsd(std::vector<std::string> args, const LpReachableDir& dir) {
    args.insert(args.begin(), PH_PRIVATE_CUPSD_PATH);
    return run(std::move(args), dir.file("output.txt"));
}

void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Whether the process behind /proc/PID is alive (not a zombie) and was
// started with ARG among its arguments. One that ends while it is read
// (its files then fail with ESRCH) is not.
bool processHasArg(const fs::path& entry, const std::string& arg) {
    try {
        const std::string stat = readFile(entry / "stat");
        const size_t close = stat.rfind(") ");
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) {
            return false;
        }
        std::stringstream args(readFile(entry / "cmdline"));
        for (std::string one; std::getline(args, one, '\0');) {
            if (one == arg) {
                return true;
            }
        }
    } catch (const std::ios_base::failure&) {
    }
    return false;
}

// True when some live process was started with ARG among its arguments.
bool anyProcessWithArg(const std::string& arg) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            processHasArg(entry.path(), arg)) {
            return true;
        }
    }
    return false;
}

std::map<std::string, std::string> parseEnv(const std::string& text) {
    std::istringstream in(text);
    std::string error;
    auto values = ph::cupsfixture::parseValueLines(in, error);
    EXPECT_TRUE(values) << error;
    return values ? *values : std::map<std::string, std::string>{};
}

int submitCommandFile(const std::string& server, const fs::path& file) {
    cupsSetServer(server.c_str());
    ph::ippwalk::HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                           HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr));
    if (!http) {
        return 0;
    }
    return cupsPrintFile2(http.get(), kQueue, file.c_str(), "command file", 0, nullptr);
}

// The stub filter reports, through the scheduler's log, who ran it, the
// device it was given and a file it read from the driver root the PPD names.
constexpr const char* kStubFilter = R"SH(#!/bin/sh
root=$(sed -n 's/^\*OVDriverRootPath: "\(.*\)"$/\1/p' "$PPD")
echo "DEBUG: stub-filter uid=$(id -u) device=$DEVICE_URI marker=$(cat "$root/marker")" >&2
exit 0
)SH";

TEST(PrivateCupsd, JobRunsTheFilterAsLpWithTheDriverRootAndStopIsIdempotent) {
    LpReachableDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path filter = dir.file("commandfilter");
    writeExecutable(filter, kStubFilter);
    fs::create_directory(dir.file("driver"));
    std::ofstream(dir.file("driver/marker")) << "driver-root-copy";
    // A blank and a quote: the path lands in cupsd's configuration, the PPD
    // value, the plain values line and the quoted env line, and must come
    // back whole from each.
    const fs::path root = dir.file("sched dir'q");

    const Result started = privateCupsd({"start", "--dir", root.string(), "--port", "0", "--queue",
                                         kQueue, "--device-uri", kDeviceUri, "--filter",
                                         filter.string(), "--driver-root", dir.file("driver")},
                                        dir);
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(started.output, readFile(root / "env")) << "start prints what it writes";
    auto env = parseEnv(readFile(root / "values"));
    EXPECT_EQ(env["PRIVATE_CUPSD_QUEUE"], kQueue);
    EXPECT_EQ(env["PRIVATE_CUPSD_DEVICE_URI"], kDeviceUri);
    EXPECT_EQ(env["PRIVATE_CUPSD_ROOT"], root.string());
    const Result sourced = run({"/bin/sh", "-c", ". \"$1\" && printf %s \"$PRIVATE_CUPSD_ROOT\"",
                                "sh", (root / "env").string()},
                               dir.file("sourced.txt"));
    EXPECT_EQ(sourced.output, root.string()) << "env, sourced by a shell, names the same root";
    const std::string pid = env["PRIVATE_CUPSD_PID"];
    ASSERT_FALSE(pid.empty());

    const fs::path commandFile = dir.file("job.cmd");
    std::ofstream(commandFile) << "#CUPS-COMMAND\nNoOp\n";
    EXPECT_GT(submitCommandFile(env["CUPS_SERVER"], commandFile), 0) << cupsLastErrorString();
    const Result waited =
        privateCupsd({"wait-jobs", "--dir", root.string(), "--timeout", "30"}, dir);
    EXPECT_EQ(waited.status, 0) << waited.output;
    EXPECT_NE(waited.output.find("phqueue-1"), std::string::npos) << waited.output;

    const passwd* lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    const std::string expected = "stub-filter uid=" + std::to_string(lp->pw_uid) +
                                 " device=" + kDeviceUri + " marker=driver-root-copy";
    EXPECT_NE(readFile(root / "log" / "error_log").find(expected), std::string::npos);

    const std::string conf = (root / "etc" / "cups-files.conf").string();
    for (int round = 0; round < 2; ++round) {
        const Result stopped = privateCupsd({"stop", "--dir", root.string()}, dir);
        EXPECT_EQ(stopped.status, 0) << "round " << round << ": " << stopped.output;
        EXPECT_FALSE(anyProcessWithArg(conf)) << "round " << round;
    }
    EXPECT_FALSE(fs::exists(root / "env"));
    EXPECT_FALSE(fs::exists(root / "values"));
}

TEST(PrivateCupsd, WaitJobsGivesUpAtOnceOnAQueueThatCannotRunItsFilter) {
    LpReachableDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path root = dir.file("sched");
    // Without our filter cupsd wants its own command filter, which this
    // private ServerBin does not have.
    const Result started = privateCupsd({"start", "--dir", root.string(), "--port", "0", "--queue",
                                         kQueue, "--device-uri", kDeviceUri},
                                        dir);
    ASSERT_EQ(started.status, 0) << started.output;
    auto env = parseEnv(started.output);
    const fs::path commandFile = dir.file("job.cmd");
    std::ofstream(commandFile) << "#CUPS-COMMAND\nNoOp\n";
    EXPECT_GT(submitCommandFile(env["CUPS_SERVER"], commandFile), 0) << cupsLastErrorString();

    // A time-out far beyond the test's own: only the early exit can pass.
    const Result waited =
        privateCupsd({"wait-jobs", "--dir", root.string(), "--timeout", "600"}, dir);
    EXPECT_NE(waited.status, 0);
    EXPECT_NE(waited.output.find("cannot finish its jobs"), std::string::npos) << waited.output;
    EXPECT_NE(waited.output.find("cups-missing-filter-warning"), std::string::npos)
        << waited.output;
    EXPECT_EQ(privateCupsd({"stop", "--dir", root.string()}, dir).status, 0);
}

// Holds a listening loopback socket so that its port is taken.
struct BusyPort {
    UniqueFd fd{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
    BusyPort() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (fd && bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(fd.get(), 1) == 0 &&
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
};

TEST(PrivateCupsd, StartRefusesWhatItCannotSetUpAndLeavesNothingRunning) {
    LpReachableDir dir;
    ASSERT_FALSE(dir.path().empty());
    BusyPort busy;
    ASSERT_GT(busy.port, 0);
    const fs::path foreign = dir.file("foreign");
    fs::create_directory(foreign);
    std::ofstream(foreign / "someone-elses-file") << "keep me";
    const fs::path closed = dir.file("closed");
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_all);

    struct Case {
        const char* what;
        fs::path root;
        std::string port;
        std::string queue;
        std::string uri;
        const char* message;
    };
    const std::string freeRoot = dir.file("sched");
    const Case cases[] = {
        {"port in use", freeRoot, std::to_string(busy.port), kQueue, kDeviceUri, "already in use"},
        {"port out of range", freeRoot, "65536", kQueue, kDeviceUri, "bad port"},
        {"queue name with a blank", freeRoot, "0", "two words", kDeviceUri, "bad queue name"},
        {"URI without a scheme", freeRoot, "0", kQueue, "/dev/null", "no scheme"},
        {"URI with a blank", freeRoot, "0", kQueue, "devsim://a b/", "blanks"},
        {"folder with other files", foreign, "0", kQueue, kDeviceUri, "not empty"},
        {"folder lp cannot reach", closed / "sched", "0", kQueue, kDeviceUri, "lp cannot reach"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = privateCupsd({"start", "--dir", c.root.string(), "--port", c.port,
                                            "--queue", c.queue, "--device-uri", c.uri},
                                           dir);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(c.root / "env"));
        EXPECT_FALSE(anyProcessWithArg((c.root / "etc" / "cups-files.conf").string()));
    }
    EXPECT_EQ(readFile(foreign / "someone-elses-file"), "keep me");
}

} // namespace
