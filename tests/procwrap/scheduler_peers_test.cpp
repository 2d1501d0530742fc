// SPDX-License-Identifier: Apache-2.0
// The device-URI lookup of a real worker, with its own thirty-second
// deadline, against schedulers that a healthy cupsd never is: one that
// leaves a question unanswered, one that sends its answer a byte every
// 0.2 s for as long as anyone listens, and one that demands a password
// while the worker has a terminal on which a person could be asked. Every
// CMD_EXCHANGE must be answered by the deadline and a little more, sending
// without a URI, and the worker must go on serving, with no process or
// thread of the lookup left behind. The cases run side by side, so the
// whole table costs one deadline.
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace pw_test;
using procwrap_client::ExchangeRequest;

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);
// What the worker may add to the deadline: killing and reaping the lookup,
// the send through the fixture library, the reply; generous for a loaded
// machine, a sanitizer build or an emulator.
constexpr auto kMargin = std::chrono::seconds(6);
constexpr char kPrinter[] = "printer-a";

// A pseudo-terminal; the test holds the master side and the worker gets
// the slave as its controlling terminal.
class Terminal {
public:
    Terminal() {
        master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        char name[128] = {};
        if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0 ||
            ptsname_r(master_.get(), name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        slave_ = name;
        (void)fcntl(master_.get(), F_SETFL, O_NONBLOCK);
    }
    const std::string& slave() const { return slave_; }
    // Whatever the worker wrote to its terminal so far.
    std::string written() const {
        std::string text;
        char buffer[512];
        ssize_t got;
        while ((got = read(master_.get(), buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

private:
    UniqueFd master_;
    std::string slave_;
};

// The worker's child processes, and its thread count, as the kernel lists
// them.
std::string childrenOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int threadsOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return -1;
}

struct Peer {
    const char* order; // ipp_responder's --order
    bool terminal;     // the worker has a controlling terminal
};

// One case in flight: its folder, its scheduler, its worker.
struct PeerRun {
    Peer peer;
    TempDir dir;
    std::unique_ptr<Terminal> terminal;
    std::unique_ptr<Server> scheduler;
    std::unique_ptr<CheckedWorker> worker;
    int threadsBefore = 0;
    std::chrono::steady_clock::time_point asked;
};

std::unique_ptr<PeerRun> start(const Peer& peer) {
    auto run = std::make_unique<PeerRun>();
    run->peer = peer;
    if (peer.terminal) {
        run->terminal = std::make_unique<Terminal>();
    }
    run->scheduler = std::make_unique<Server>(
        PH_IPP_RESPONDER,
        std::vector<std::string>{"--printer", kPrinter, "--device-uri", "devsim://127.0.0.1:9/",
                                 "--order", peer.order},
        run->dir, "responder");
    run->worker = startWorker(run->dir, {"CUPS_SERVER=" + run->scheduler->address()},
                              peer.terminal ? run->terminal->slave() : "");
    EXPECT_EQ(run->worker->writerNew(fixtureRoot("procwrap-fake")).result, 0) << peer.order;
    EXPECT_EQ(run->worker->writerFinish().result, 0) << peer.order;
    run->threadsBefore = threadsOf(run->worker->pid());
    ExchangeRequest exchange;
    exchange.printerName = kPrinter;
    run->asked = std::chrono::steady_clock::now();
    run->worker->sendRequest(procwrap_client::Exchange, procwrap_client::exchangePayload(exchange));
    return run;
}

void check(PeerRun& run) {
    const char* order = run.peer.order;
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
        kDeadline + kMargin - (std::chrono::steady_clock::now() - run.asked));
    const auto reply = run.worker->readReply(static_cast<int>(std::max<long>(bound.count(), 1)));
    const auto took = std::chrono::steady_clock::now() - run.asked;
    ASSERT_TRUE(reply) << order << ": CMD_EXCHANGE not answered within the deadline and "
                       << kMargin.count() << " s";
    EXPECT_EQ(reply->commandId, procwrap_client::Exchange) << order;
    EXPECT_EQ(reply->result, 0) << order << ": the send goes ahead without a URI";
    EXPECT_LE(took, kDeadline + kMargin) << order;
    if (run.peer.terminal) {
        EXPECT_LT(took, kDeadline) << order << ": nobody is waited for";
        EXPECT_EQ(run.terminal->written(), "") << order << ": the terminal was spoken to";
    }
    EXPECT_EQ(childrenOf(run.worker->pid()), "") << order << ": the lookup left a process";
    EXPECT_EQ(threadsOf(run.worker->pid()), run.threadsBefore) << order;
    EXPECT_EQ(run.worker->release().result, 0) << order << ": the worker serves on";
    EXPECT_FALSE(readLines(run.scheduler->logFile()).empty()) << order << ": never asked";
    EXPECT_EQ(countLinesStartingWith(readLines(run.dir.file("calls.log")),
                                     "sendXmlData printer=printer-a uri=(null) "),
              1)
        << order;
}

} // namespace

TEST(SchedulerPeers, EveryLookupEndsByItsDeadlineAndNobodyIsAskedForAPassword) {
    // Replies are timed when they are read, in this order: the cases that
    // must be answered at once come before those that take the deadline.
    static constexpr Peer kPeers[] = {
        {"password", true}, {"password-lookup", true}, {"silent-lookup", false},
        {"trickle", false}, {"trickle-lookup", false},
    };
    std::vector<std::unique_ptr<PeerRun>> runs;
    for (const Peer& peer : kPeers) {
        runs.push_back(start(peer));
    }
    for (auto& run : runs) {
        check(*run);
    }
}
