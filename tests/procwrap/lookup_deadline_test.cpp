// SPDX-License-Identifier: Apache-2.0
// The device-URI lookup against schedulers that accept a connection and
// never answer, run in this process with a budget of a second (five under
// an emulator) so that no test waits the worker's thirty: both questions must end by the one
// deadline, whichever of them the scheduler leaves unanswered, and the
// exchange that asked must then be answered and send without a URI.
#include "cups_lookup.h"
#include "handlers.h"
#include "library_use.h"

#include "emulated_launch.h"
#include "process_test_support.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <future>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace pw_test;

namespace {

// Each question is asked by a child process; under an emulator starting one
// takes a good part of a second, which would leave the second question no
// time to be asked.
constexpr auto kBudget = std::chrono::seconds(ph::kUnderEmulation ? 5 : 1);
// Far beyond the budget and what libcups adds to it, far below the worker's
// own 30 seconds.
constexpr auto kEndedBound = std::chrono::seconds(20);
constexpr char kPrinter[] = "printer-a";

// Listens on a loopback port and never accepts: the kernel completes the
// handshake, so connecting works, and no byte ever comes back.
class SilentScheduler {
public:
    SilentScheduler() {
        fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (!fd_ || bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd_.get(), 16) != 0 ||
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    UniqueFd fd_;
    int port_ = 0;
};

// Runs work against the scheduler at address on a thread of its own
// (libcups reads CUPS_SERVER once per thread); nullopt when it has not ended
// within kEndedBound (the future's end then still waits for it).
template <typename Work>
auto endsAgainst(const TempDir& dir, const std::string& address, Work work)
    -> std::optional<decltype(work())> {
    setenv("CUPS_SERVER", address.c_str(), 1);
    setenv("HOME", (dir.path() + "/home").c_str(), 1);
    setenv("PH_FAKE_LOG", dir.file("calls.log").c_str(), 1);
    auto running = std::async(std::launch::async, work);
    if (running.wait_for(kEndedBound) != std::future_status::ready) {
        return std::nullopt;
    }
    return running.get();
}

struct Outcome {
    DeviceUriLookup lookup;
    std::string deviceUri; // empty when none was found
};

Outcome lookUpPrinter() {
    char* uri = nullptr;
    const DeviceUriLookup lookup = findQueueDeviceUri(kPrinter, &uri, kBudget);
    Outcome outcome{lookup, uri != nullptr ? uri : ""};
    std::free(uri);
    return outcome;
}

WireText wireText(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.c_str()),
            static_cast<int32_t>(text.size())};
}

} // namespace

TEST(LookupDeadline, SchedulerThatNeverAnswersTheDestinationsQuestion) {
    TempDir dir;
    SilentScheduler scheduler;
    const auto outcome = endsAgainst(dir, scheduler.address(), lookUpPrinter);
    ASSERT_TRUE(outcome) << "the lookup did not end";
    EXPECT_EQ(outcome->lookup, DeviceUriLookup::NotADestination);
    EXPECT_EQ(outcome->deviceUri, "");
}

TEST(LookupDeadline, SchedulerThatNeverAnswersTheDeviceUriQuestion) {
    TempDir dir;
    Server scheduler(PH_IPP_RESPONDER,
                     {"--printer", kPrinter, "--device-uri", "devsim://127.0.0.1:9/", "--order",
                      "silent-lookup"},
                     dir, "responder");
    const auto outcome = endsAgainst(dir, scheduler.address(), lookUpPrinter);
    ASSERT_TRUE(outcome) << "the lookup did not end";
    EXPECT_EQ(outcome->lookup, DeviceUriLookup::NoAnswer) << "the destination was known";
    EXPECT_EQ(outcome->deviceUri, "");
    const auto requests = readLines(scheduler.logFile());
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("requested-attributes=printer-name,device-uri"),
              std::string::npos)
        << "the second question was asked and left unanswered";
}

// The exchange handler looks up with its state's budget, and a lookup that
// gave up leaves the send to go ahead without a URI; the next exchange asks
// again, under a deadline of its own.
TEST(LookupDeadline, ExchangesAfterAStuckLookupAreAnsweredAndSendWithoutAUri) {
    TempDir dir;
    SilentScheduler scheduler;
    const std::string root = fixtureRoot("procwrap-fake");
    const std::string printer = kPrinter;
    const std::string text = "text";
    const auto results = endsAgainst(dir, scheduler.address(), [&] {
        WorkerState state;
        state.lookupBudget = kBudget;
        std::vector<int32_t> replies;
        replies.push_back(handleWriterNew(state, {nullptr, wireText(root)}).result());
        replies.push_back(handleWriterFinish(state, {}).result());
        ExchangeFields exchange;
        exchange.printerName = wireText(printer);
        exchange.exchangeText1 = wireText(text);
        exchange.exchangeText2 = wireText(text);
        for (int i = 0; i < 2; ++i) {
            replies.push_back(handleExchange(state, exchange).result());
        }
        replies.push_back(handleRelease(state, {}).result());
        replies.push_back(static_cast<int32_t>(libraryUseCount(state)));
        return replies;
    });
    ASSERT_TRUE(results) << "the exchanges did not end";
    EXPECT_EQ(*results, (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(countLinesStartingWith(readLines(dir.file("calls.log")),
                                     "sendXmlData printer=printer-a uri=(null) "),
              2);
}
