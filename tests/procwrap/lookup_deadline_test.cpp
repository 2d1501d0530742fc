// The device-URI lookup against schedulers that accept a connection and
// never answer, called in this process with a budget of one second so that
// no test waits the worker's thirty: both questions must end by the one
// deadline, whichever of them the scheduler leaves unanswered.
#include "cups_lookup.h"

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

using namespace pw_test;

namespace {

constexpr auto kBudget = std::chrono::seconds(1);
// Far beyond the budget and what libcups adds to it, far below the two
// budgets of the worker's own 30 seconds a lookup used to take.
constexpr auto kEndedBound = std::chrono::seconds(20);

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

struct Outcome {
    DeviceUriLookup lookup;
    std::string deviceUri; // empty when none was found
};

// Runs the lookup against the scheduler at address on a thread of its own
// (libcups reads CUPS_SERVER once per thread); nullopt when it has not ended
// within kEndedBound.
std::optional<Outcome> lookUp(const TempDir& dir, const std::string& address) {
    setenv("CUPS_SERVER", address.c_str(), 1);
    setenv("HOME", (dir.path() + "/home").c_str(), 1);
    auto running = std::async(std::launch::async, [] {
        char* uri = nullptr;
        const DeviceUriLookup lookup = findQueueDeviceUri("printer-a", &uri, kBudget);
        Outcome outcome{lookup, uri != nullptr ? uri : ""};
        std::free(uri);
        return outcome;
    });
    if (running.wait_for(kEndedBound) != std::future_status::ready) {
        return std::nullopt; // the future's end still waits for the lookup
    }
    return running.get();
}

} // namespace

TEST(LookupDeadline, SchedulerThatNeverAnswersTheDestinationsQuestion) {
    TempDir dir;
    SilentScheduler scheduler;
    const auto outcome = lookUp(dir, scheduler.address());
    ASSERT_TRUE(outcome) << "the lookup did not end";
    EXPECT_EQ(outcome->lookup, DeviceUriLookup::NotADestination);
    EXPECT_EQ(outcome->deviceUri, "");
}

TEST(LookupDeadline, SchedulerThatNeverAnswersTheDeviceUriQuestion) {
    TempDir dir;
    Server scheduler(PH_IPP_RESPONDER,
                     {"--printer", "printer-a", "--device-uri", "devsim://127.0.0.1:9/", "--order",
                      "silent-lookup"},
                     dir, "responder");
    const auto outcome = lookUp(dir, scheduler.address());
    ASSERT_TRUE(outcome) << "the lookup did not end";
    EXPECT_EQ(outcome->lookup, DeviceUriLookup::NoAnswer) << "the destination was known";
    EXPECT_EQ(outcome->deviceUri, "");
    const auto requests = readLines(scheduler.logFile());
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("requested-attributes=printer-name,device-uri"),
              std::string::npos)
        << "the second question was asked and left unanswered";
}
