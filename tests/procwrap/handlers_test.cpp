// SPDX-License-Identifier: Apache-2.0
// Handlers called in this process on a state of the test's own, where a
// process test would need a fixture library made for the one case, or would
// wait the worker's real pauses: here the state can hold what no client
// could make the worker hold.
#include "handlers.h"
#include "library_use.h"

#include "process_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace pw_test;

namespace {

WireText wireText(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.c_str()),
            static_cast<int32_t>(text.size())};
}

// Puts bytes in place of the finished request, as if the writer had made
// them.
void replaceRequest(WorkerState& state, const std::string& bytes) {
    state.requestBytes.reset(static_cast<unsigned char*>(std::malloc(bytes.size())));
    ASSERT_TRUE(state.requestBytes);
    std::memcpy(state.requestBytes.get(), bytes.data(), bytes.size());
    state.requestSize = static_cast<int32_t>(bytes.size());
}

// An environment variable set for one scope, removed at its end.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const std::string& value) : name_(name) {
        setenv(name_, value.c_str(), 1);
    }
    ~ScopedSetting() { unsetenv(name_); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    const char* name_;
};

} // namespace

// A device that stays busy is asked again after the state's pause, here a
// few milliseconds in place of the worker's second: every retry waits it,
// and only a send that succeeds leaves a reader.
TEST(Handlers, BusyDeviceIsAskedAgainAfterThePauseOfTheState) {
    constexpr std::chrono::milliseconds kPause{5};
    struct Case {
        const char* results;
        int32_t limit;
        int32_t outcome;
        int attempts;
    };
    for (const Case& c : {Case{"-5,-5,0", 5, 0, 3}, Case{"-5", 3, -4, 4}}) {
        SCOPED_TRACE(c.results);
        TempDir dir;
        const ScopedSetting log("PH_FAKE_LOG", dir.file("calls.log"));
        const ScopedSetting results("PH_FAKE_SEND_RESULTS", c.results);
        const std::string root = fixtureRoot("procwrap-fake");
        const std::string printer = "queue-a";
        const std::string text = "text";
        const std::string key = "k";
        WorkerState state;
        state.busyRetryPause = kPause;
        // A URI found earlier: no lookup runs, so the time taken is the
        // attempts' and the pauses'.
        state.cachedDeviceUri.reset(strdup("fake://device"));
        ASSERT_EQ(handleWriterNew(state, {nullptr, wireText(root)}).result(), 0);
        ASSERT_EQ(handleWriterFinish(state, {}).result(), 0);
        ExchangeFields exchange;
        exchange.printerName = wireText(printer);
        exchange.exchangeText1 = wireText(text);
        exchange.exchangeText2 = wireText(text);
        exchange.retryWhileBusy = 1;
        exchange.retryLimit = c.limit;
        ReaderGetFields getLong;
        getLong.getOp = 1;
        getLong.getKey = wireText(key);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(handleExchange(state, exchange).result(), c.outcome);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(countLinesStartingWith(readLines(dir.file("calls.log")), "sendXmlData"),
                  c.attempts);
        EXPECT_GE(took, (c.attempts - 1) * kPause) << "a retry came before its pause";
        EXPECT_EQ(handleReaderGet(state, getLong).result(), c.outcome == 0 ? 0 : -1)
            << "a reader exists only after a successful send";
        EXPECT_EQ(handleRelease(state, {}).result(), 0);
    }
}

// The echoing device hands the request back as the reply, and the real XML
// library reads it: a request it cannot read makes a reply it cannot read.
// The send still succeeded, so the exchange answers 0; the earlier reader is
// gone all the same, and reads answer -1 until a readable reply comes.
TEST(Handlers, ExchangeWhoseReplyCannotBeReadAnswersZeroAndLeavesNoReader) {
    TempDir dir;
    setenv("CUPS_SERVER", "127.0.0.1:1", 1); // the lookup finds no scheduler
    setenv("HOME", (dir.path() + "/home").c_str(), 1);
    const std::string root = fixtureRoot("procwrap-echo");
    const std::string printer = "echo-queue";
    const std::string text = "text";
    const std::string key = "k";
    WorkerState state;
    ASSERT_EQ(handleWriterNew(state, {nullptr, wireText(root)}).result(), 0);
    const std::string value("\x2a\0\0\0\0\0\0\0", 8);
    WriterSetFields setLong;
    setLong.setOp = 1;
    setLong.setValue = wireText(value);
    setLong.setKey = wireText(key);
    ASSERT_EQ(handleWriterSet(state, setLong).result(), 0);
    ASSERT_EQ(handleWriterFinish(state, {}).result(), 0);
    ExchangeFields exchange;
    exchange.printerName = wireText(printer);
    exchange.exchangeText1 = wireText(text);
    exchange.exchangeText2 = wireText(text);
    ReaderGetFields getLong;
    getLong.getOp = 1;
    getLong.getKey = wireText(key);

    ASSERT_EQ(handleExchange(state, exchange).result(), 0);
    const CommandReply read = handleReaderGet(state, getLong);
    EXPECT_EQ(read.result(), 0);
    EXPECT_EQ(read.payload().size(), 8u);

    replaceRequest(state, "not a document");
    EXPECT_EQ(handleExchange(state, exchange).result(), 0);
    EXPECT_EQ(state.reader.get(), nullptr);
    const CommandReply none = handleReaderGet(state, getLong);
    EXPECT_EQ(none.result(), -1);
    EXPECT_TRUE(none.payload().empty());

    EXPECT_EQ(handleRelease(state, {}).result(), 0);
    EXPECT_EQ(libraryUseCount(state), 0);
}
