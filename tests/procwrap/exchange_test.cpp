// SPDX-License-Identifier: Apache-2.0
// Sending the finished request through the device-communication library:
// refusals, the busy retry loop, and what stays in place between exchanges.
// The library here is a recording fixture; the scheduler lookup finds nothing
// (no scheduler listens where these workers look), so sends carry no URI.
#include "process_test_support.h"

#include <gtest/gtest.h>

using namespace pw_test;
using procwrap_client::ExchangeRequest;
namespace item = procwrap_client;

namespace {

ExchangeRequest toQueue(const char* queue = "queue-a") {
    ExchangeRequest request;
    // The two numbers differ, so that a mix-up of value1 and value2 would show in the log.
    request.value1 = 11;
    request.value2 = 22;
    request.printerName = queue;
    return request;
}

std::unique_ptr<CheckedWorker> workerWithRequest(const TempDir& dir, const std::string& root,
                                                 std::vector<std::string> env = {}) {
    auto w = startWorker(dir, std::move(env));
    // Both steps must succeed before an exchange can send. The writer is used up by the finish,
    // and what stays is the finished request.
    EXPECT_EQ(w->writerNew(root).result, 0);
    EXPECT_EQ(w->writerFinish().result, 0);
    return w;
}

int sends(const TempDir& dir) {
    const auto calls = readLines(dir.file("calls.log"));
    // A send goes through one of two library functions, depending on whether it names a PDL type,
    // so both are counted.
    return countLinesStartingWith(calls, "sendXmlData") +
           countLinesStartingWith(calls, "selectSendFunctionFromPdlType");
}

} // namespace

TEST(Exchange, PassesEveryArgumentThrough) {
    TempDir dir;
    auto w = workerWithRequest(dir, fixtureRoot("procwrap-fake"));
    EXPECT_EQ(w->exchange(toQueue()).result, 0);
    ExchangeRequest pdl = toQueue();
    pdl.pdlText = "PCL";
    // The flag chooses the library function and pdlText is its extra argument. The request
    // finished once serves both exchanges.
    EXPECT_EQ(w->exchange(pdl, true).result, 0);
    const auto calls = readLines(dir.file("calls.log"));
    // The size 7 is the length of the request text that follows it. A plain send has no PDL
    // argument, which the fixture logs as (none).
    EXPECT_EQ(countLinesStartingWith(calls, "sendXmlData printer=queue-a uri=(null) value1=11 "
                                            "size=7 request=<fake/> text1=text1 text2=text2 "
                                            "value2=22 pdl=(none)"),
              1);
    EXPECT_EQ(countLinesStartingWith(calls, "selectSendFunctionFromPdlType printer=queue-a "
                                            "uri=(null) value1=11 size=7 request=<fake/> "
                                            "text1=text1 text2=text2 value2=22 pdl=PCL"),
              1);
}

TEST(Exchange, RefusalsWithoutASend) {
    TempDir dir;
    auto w = startWorker(dir);
    ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    // A writer is open at this point, but only its finish makes a request that can be sent.
    EXPECT_EQ(w->exchange(toQueue()).result, -1) << "no finished request";
    ASSERT_EQ(w->writerFinish().result, 0);
    struct Case {
        const char* what;
        ExchangeRequest request;
        bool pdl;
    };
    // Every case starts as a complete request and is then spoiled in one place, so each refusal
    // has a single cause.
    std::vector<Case> cases(5, Case{"", toQueue(), false});
    cases[0].what = "printer name absent";
    cases[0].request.printerName.reset();
    cases[1].what = "first text absent";
    cases[1].request.text1.reset();
    cases[2].what = "second text absent";
    // An empty text counts as absent, just like one that was reset.
    cases[2].request.text2 = "";
    cases[3].what = "PDL text absent";
    // toQueue sets no PDL text, so turning the flag on is enough to make the required text absent.
    cases[3].pdl = true;
    cases[4].what = "printer name of length 0";
    cases[4].request.printerName = "";
    for (const Case& c : cases) {
        EXPECT_EQ(w->exchange(c.request, c.pdl).result, -1) << c.what;
    }
    EXPECT_EQ(sends(dir), 0);
}

// A finished request of no bytes is no request: the device is not asked.
TEST(Exchange, EmptyFinishedRequestIsNeverSent) {
    TempDir dir;
    auto w = workerWithRequest(dir, fixtureRoot("procwrap-fake"), {"PH_FAKE_EMPTY_REQUEST=1"});
    // The finish itself answered 0 in the helper; the empty request is refused only when it is
    // about to be sent.
    EXPECT_EQ(w->exchange(toQueue()).result, -1);
    EXPECT_EQ(sends(dir), 0);
}

TEST(Exchange, PdlNeedsItsEntryPoint) {
    TempDir dir;
    auto w = workerWithRequest(dir, fixtureRoot("procwrap-echo-nopdl"));
    ExchangeRequest pdl = toQueue();
    pdl.pdlText = "PCL";
    // A library without the PDL function still loads, and only the exchange that needs the
    // function is refused. The request survives the refusal, so the plain exchange below sends it.
    EXPECT_EQ(w->exchange(pdl, true).result, -1);
    EXPECT_EQ(w->exchange(toQueue()).result, 0);
    EXPECT_EQ(sends(dir), 1);
}

// The cases that end without a pause between attempts. Those that wait
// for a busy device to come free run in this process, under a pause of a
// few milliseconds in place of the worker's second (handlers_test.cpp).
TEST(Exchange, BusyDeviceRetriesAsAllowed) {
    struct Case {
        const char* results;
        bool retry;
        int32_t limit;
        int16_t outcome;
        int attempts;
    };
    // Here -5 means busy. With retries on, a limit of 0 or less allows one attempt, and running
    // out of attempts answers -4. With retries off, the -5 itself comes back. A -7 is not busy, so
    // it ends at once despite the limit of 5. The last result is cut to 16 bits on the wire: 70000
    // arrives as 4464.
    for (const Case& c :
         {Case{"-5", true, 0, -4, 1}, Case{"-5", true, -2, -4, 1}, Case{"-5", false, 5, -5, 1},
          Case{"-7", true, 5, -7, 1}, Case{"70000", false, 0, 70000 - 65536, 1}}) {
        TempDir dir;
        auto w = workerWithRequest(dir, fixtureRoot("procwrap-fake"),
                                   {std::string("PH_FAKE_SEND_RESULTS=") + c.results});
        ExchangeRequest request = toQueue();
        request.retryWhileBusy = c.retry;
        request.retryLimit = c.limit;
        EXPECT_EQ(w->exchange(request).result, c.outcome) << c.results << " limit " << c.limit;
        EXPECT_EQ(sends(dir), c.attempts) << c.results << " limit " << c.limit;
        EXPECT_EQ(w->readerGet(item::Long, "k").result, c.outcome == 0 ? 0 : -1)
            << "a reader exists only after a successful send";
    }
}

TEST(Exchange, RequestStaysForFurtherExchangesAndFailuresKeepTheReader) {
    TempDir dir;
    // The three sends return 0, -9 and 0, and the failing one delivers a reply as well, which must
    // neither replace the reader nor leak.
    auto w = workerWithRequest(dir, fixtureRoot("procwrap-echo"),
                               {"PH_FAKE_SEND_RESULTS=0,-9,0", "PH_FAKE_REPLY_ON_FAILURE=1"});
    EXPECT_EQ(w->exchange(toQueue()).result, 0);
    EXPECT_EQ(w->exchange(toQueue()).result, -9);
    // Counting a key that is not there still succeeds, whereas without a reader the answer would
    // be -1. So the result alone tells whether a reader exists.
    EXPECT_EQ(w->readerGet(item::DictCount, "nothing").result, 0)
        << "the reader of the first exchange is still there";
    EXPECT_EQ(w->exchange(toQueue("queue-b")).result, 0);
    const auto calls = readLines(dir.file("calls.log"));
    // The failed send is logged too. ASSERT guards the indexing below.
    ASSERT_EQ(calls.size(), 3u);
    // Cuts out the part from the request up to the first text, so the different queue names do not
    // affect the comparison.
    const auto requestOf = [](const std::string& line) {
        return line.substr(line.find("request="), line.find(" text1=") - line.find("request="));
    };
    EXPECT_EQ(requestOf(calls[0]), requestOf(calls[2]));
    EXPECT_EQ(w->release().result, 0);
    // The worker ends when its command pipe closes, so this must come before the wait.
    w->closeCommandPipe();
    EXPECT_TRUE(isExitStatus(w->waitForExit(), 0)) << "no leak report from the sanitizer";
}
