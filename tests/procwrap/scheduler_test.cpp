// SPDX-License-Identifier: Apache-2.0
// The worker against the real private scheduler of the test fixture and the
// simulated printer behind its queue: the device URI comes from cupsd, and
// every value read back was made by the printer.
#include "cups_fixture.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

using namespace pw_test;
using procwrap_client::ExchangeRequest;
using procwrap_client::le64;
namespace item = procwrap_client;

namespace {

// Drives two workers in turn against a private scheduler, which both find through CUPS_SERVER in
// their environment. The first loads a fake device library whose call log shows the device URI it
// was handed; the second loads the real one and reaches the simulated printer. In each, a writer
// is created and finished before the exchange, and values are read back after it. The printer's
// own log gives the number of requests that arrived.
ph::cupsfixture::CupsFixture scheduler() {
    std::string error;
    auto fixture = ph::cupsfixture::loadCupsFixture(PH_CUPS_FIXTURE_DIR, error);
    if (!fixture) {
        ADD_FAILURE() << "no private scheduler: " << error;
        // ADD_FAILURE does not leave the function, and the fatal macros cannot be used where a
        // value is returned, so an empty fixture goes back with the test already marked as failed.
        return {};
    }
    return *fixture;
}

// The printer behind the fixture's queue serves every scheduler test, and
// they run side by side: only requests whose body (logged in hex) holds
// this test's marker key are its own.
constexpr char kMarkerKey[] = "job-id";

int printerRequestsWithMarker(const ph::cupsfixture::CupsFixture& fixture) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : std::string(kMarkerKey)) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 0x0f];
    }
    int count = 0;
    for (const std::string& line : readLines(fixture.devsimLog)) {
        const auto body = line.find(" body=");
        count += body != std::string::npos && line.find(hex, body) != std::string::npos;
    }
    return count;
}

} // namespace

TEST(Scheduler, WholeConversationThroughTheQueue) {
    const auto cups = scheduler();
    TempDir dir;
    // The fake device library records the URI the worker found; the real one
    // then carries a second worker's request to the printer.
    {
        auto w = startWorker(dir, {"CUPS_SERVER=" + cups.cupsServer});
        ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
        ASSERT_EQ(w->writerFinish().result, 0);
        ExchangeRequest request;
        request.printerName = cups.queue;
        EXPECT_EQ(w->exchange(request).result, 0);
        request.printerName = "another-queue";
        EXPECT_EQ(w->exchange(request).result, 0);
        const auto calls = readLines(dir.file("calls.log"));
        EXPECT_EQ(countLinesStartingWith(calls, "sendXmlData printer=" + cups.queue +
                                                    " uri=" + cups.deviceUri + " "),
                  1);
        EXPECT_EQ(countLinesStartingWith(
                      calls, "sendXmlData printer=another-queue uri=" + cups.deviceUri + " "),
                  1)
            << "the first URI found is kept for every later exchange";
    }
    const int before = printerRequestsWithMarker(cups);
    auto w = startWorker(dir, {"CUPS_SERVER=" + cups.cupsServer});
    ASSERT_EQ(w->writerNew(realDriverRoot()).result, 0);
    ASSERT_EQ(w->writerSet(item::Long, le64(4711), kMarkerKey).result, 0);
    ASSERT_EQ(w->writerSet(item::String, {'s', 't', 'a', 't', 'u', 's'}, "query", "text").result,
              0);
    ASSERT_EQ(w->writerSetDict("options", 0).result, 0);
    ASSERT_EQ(w->writerSet(item::Double, procwrap_client::leDouble(0.75), "scale").result, 0);
    ASSERT_EQ(w->writerClose(item::CloseDict).result, 0);
    ASSERT_EQ(w->writerFinish().result, 0);
    for (const bool pdl : {false, true}) {
        ExchangeRequest request;
        request.printerName = cups.queue;
        request.pdlText = "PostScript";
        ASSERT_EQ(w->exchange(request, pdl).result, 0) << "pdl " << pdl;
        EXPECT_EQ(w->readerGet(item::String, "printer-state", 0, "text").text(), "idle");
        EXPECT_EQ(w->readerGet(item::String, "X-Device-Printer", 0, "text").text(), cups.queue);
        EXPECT_EQ(w->readerGet(item::DictCount, "tray").number(), 2);
        ASSERT_EQ(w->readerGet(item::OpenDict, "tray", 1).result, 0);
        EXPECT_GT(w->readerGet(item::Long, "capacity").number(), 0);
        EXPECT_EQ(w->readerGet(item::CloseDict, "").result, 0);
        const std::string echoed = w->readerGet(item::Binary, "request").text();
        EXPECT_NE(echoed.find("job-id"), std::string::npos);
        EXPECT_NE(echoed.find("options"), std::string::npos);
    }
    EXPECT_EQ(w->readerGet(item::String, "X-Device-Pdl", 0, "text").text(), "PostScript");
    EXPECT_EQ(w->release().result, 0);
    EXPECT_EQ(printerRequestsWithMarker(cups) - before, 2);
}
