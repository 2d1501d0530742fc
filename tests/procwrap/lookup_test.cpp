// SPDX-License-Identifier: Apache-2.0
// The device-URI lookup, against a scripted IPP responder that plays the
// scheduler: which answers yield a URI, that it is asked for once and kept,
// and what the worker asks. The device library is the recording fixture, so
// the URI each send carried can be read from its log.
#include "process_test_support.h"

#include <gtest/gtest.h>

using namespace pw_test;
using procwrap_client::ExchangeRequest;

namespace {

constexpr char kUri[] = "devsim://127.0.0.1:9/";

// Serves the single queue printer-a at kUri, so a test changes the course of the lookup through
// order alone. The requests it receives are logged to responder.log in dir, which lookups() reads
// back.
std::unique_ptr<Server> responder(const TempDir& dir, const std::string& order) {
    return std::make_unique<Server>(
        PH_IPP_RESPONDER,
        std::vector<std::string>{"--printer", "printer-a", "--device-uri", kUri, "--order", order},
        dir, "responder");
}

ExchangeRequest naming(const char* printer) {
    ExchangeRequest request;
    request.printerName = printer;
    return request;
}

// Lookups are the CUPS-Get-Printers requests that ask for exactly the
// printer's name and device URI.
int lookups(const Server& server) {
    int count = 0;
    for (const std::string& line : readLines(server.logFile())) {
        count += line.find("requested-attributes=printer-name,device-uri") != std::string::npos;
    }
    return count;
}

// Collects the URIs in the order of the sends. A send made without one shows up as the text
// (null), so it still counts as an entry.
std::vector<std::string> sentUris(const TempDir& dir) {
    std::vector<std::string> uris;
    for (const std::string& line : readLines(dir.file("calls.log"))) {
        const size_t at = line.find(" uri=");
        if (line.rfind("sendXmlData", 0) == 0 && at != std::string::npos) {
            // The 5 skips " uri=", and the value runs up to the next space. From "sendXmlData
            // printer=printer-a uri=(null) " this takes "(null)".
            uris.push_back(line.substr(at + 5, line.find(' ', at + 5) - at - 5));
        }
    }
    return uris;
}

std::unique_ptr<CheckedWorker> workerAgainst(const TempDir& dir, const Server& scheduler,
                                             bool finished = true) {
    // This CUPS_SERVER entry takes the place of the dead address that workerEnv would otherwise
    // add. With finished false the writer stays open, so the worker holds no finished request to
    // send.
    auto w = startWorker(dir, {"CUPS_SERVER=" + scheduler.address()});
    EXPECT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    if (finished) {
        EXPECT_EQ(w->writerFinish().result, 0);
    }
    return w;
}

} // namespace

// The responder knows printer-a only, yet the send for printer-b carries the same URI and no
// second lookup is logged: the kept URI is not tied to the printer's name.
TEST(Lookup, UriFoundOnceAndKeptForEveryPrinter) {
    TempDir dir;
    auto scheduler = responder(dir, "normal");
    auto w = workerAgainst(dir, *scheduler);
    EXPECT_EQ(w->exchange(naming("printer-a")).result, 0);
    EXPECT_EQ(w->exchange(naming("printer-b")).result, 0);
    EXPECT_EQ(sentUris(dir), (std::vector<std::string>{kUri, kUri}));
    EXPECT_EQ(lookups(*scheduler), 1);
    const auto requests = readLines(scheduler->logFile());
    const std::string lookup = *std::find_if(requests.begin(), requests.end(), [](auto& l) {
        return l.find("requested-attributes=printer-name,device-uri") != std::string::npos;
    });
    // 0x4002 is the CUPS-Get-Printers operation. The natural language is matched only up to its
    // equals sign, so that any value passes.
    for (const char* part : {"operation-id=0x4002", "request-id=1", "resource=/",
                             "attributes-charset=utf-8", "attributes-natural-language="}) {
        EXPECT_NE(lookup.find(part), std::string::npos) << part << " in " << lookup;
    }
}

TEST(Lookup, AnswersThatYieldNoUriLeaveNothingCached) {
    struct Case {
        const char* order;
        const char* printer;
        int lookupsAfterTwoExchanges;
    };
    for (const Case& c :
         {Case{"uri-first", "printer-a", 2}, Case{"name-last", "printer-a", 2},
          Case{"text-after-name", "printer-a", 2}, Case{"uri-as-text", "printer-a", 2},
          Case{"normal", "printer-z", 0}, Case{"no-printer-state", "printer-a", 0}}) {
        TempDir dir;
        auto scheduler = responder(dir, c.order);
        auto w = workerAgainst(dir, *scheduler);
        EXPECT_EQ(w->exchange(naming(c.printer)).result, 0) << c.order;
        EXPECT_EQ(w->exchange(naming(c.printer)).result, 0) << c.order;
        EXPECT_EQ(sentUris(dir), (std::vector<std::string>{"(null)", "(null)"})) << c.order;
        EXPECT_EQ(lookups(*scheduler), c.lookupsAfterTwoExchanges) << c.order << " " << c.printer;
    }
}

// An exchange without a finished request is refused, but its lookup has already run: one question
// is logged although nothing is sent. Moving the argument check ahead of the lookup would turn
// that 1 into 0.
TEST(Lookup, HappensBeforeTheArgumentsAreCheckedButNeedsAPrinterName) {
    TempDir dir;
    auto scheduler = responder(dir, "normal");
    auto w = workerAgainst(dir, *scheduler, false);
    ExchangeRequest nameless;
    EXPECT_EQ(w->exchange(nameless).result, -1);
    EXPECT_TRUE(readLines(scheduler->logFile()).empty()) << "no printer name, no question";
    EXPECT_EQ(w->exchange(naming("printer-a")).result, -1) << "no finished request";
    EXPECT_EQ(lookups(*scheduler), 1);
    EXPECT_TRUE(sentUris(dir).empty());
}
