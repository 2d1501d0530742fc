// SPDX-License-Identifier: Apache-2.0
// The worker with the real driver libraries of the build and the simulated
// printer, the device URI coming from the scripted scheduler: the reply's
// values reach the client, and a busy device is retried as the client allows.
#include "process_test_support.h"

#include <gtest/gtest.h>

using namespace pw_test;
using procwrap_client::ExchangeRequest;
using procwrap_client::le64;
namespace item = procwrap_client;

namespace {

// Runs a worker against a simulated printer and a scripted scheduler, and checks what the client
// gets back. The scheduler hands out a device URI holding the printer's address, so an exchange by
// queue name ends at that printer. Its log then gives the number of attempts, one line per
// request. The directory is declared first, so it exists before both servers and outlives them.
struct Rig {
    TempDir dir;
    std::unique_ptr<Server> printer;
    std::unique_ptr<Server> scheduler;

    // The printer has to be up before the scheduler, whose arguments contain the printer's
    // address.
    explicit Rig(std::vector<std::string> printerArgs = {}) {
        printer = std::make_unique<Server>(PH_DEVICESIM, printerArgs, dir, "devicesim");
        scheduler = std::make_unique<Server>(
            PH_IPP_RESPONDER,
            std::vector<std::string>{"--printer", "phqueue", "--device-uri",
                                     "devsim://" + printer->address() + "/"},
            dir, "responder");
    }

    std::unique_ptr<CheckedWorker> workerWithRequest() {
        auto w = startWorker(dir, {"CUPS_SERVER=" + scheduler->address()});
        EXPECT_EQ(w->writerNew(realDriverRoot()).result, 0);
        EXPECT_EQ(w->writerSet(item::Long, le64(4711), "job-id").result, 0);
        EXPECT_EQ(w->writerFinish().result, 0);
        return w;
    }

    int requestsSeen() const { return static_cast<int>(readLines(printer->logFile()).size()); }
};

ExchangeRequest toQueue(bool retry, int32_t limit) {
    ExchangeRequest request;
    request.printerName = "phqueue";
    request.retryWhileBusy = retry;
    request.retryLimit = limit;
    return request;
}

} // namespace

TEST(Device, ReplyValuesComeFromThePrinter) {
    Rig rig;
    auto w = rig.workerWithRequest();
    for (const bool pdl : {false, true}) {
        // Both rounds carry the PDL text; the flag given to exchange picks the call that uses it.
        // The PDL round runs last, so the reader checked after the loop is from that round.
        ExchangeRequest request = toQueue(false, 0);
        request.pdlText = "PCL";
        ASSERT_EQ(w->exchange(request, pdl).result, 0) << "pdl " << pdl;
        EXPECT_EQ(w->readerGet(item::String, "printer-state", 0, "text").text(), "idle");
        EXPECT_EQ(w->readerGet(item::String, "X-Device-Printer", 0, "text").text(), "phqueue");
        auto echoed = w->readerGet(item::Binary, "request");
        EXPECT_EQ(echoed.result, 0);
        EXPECT_NE(echoed.text().find("job-id"), std::string::npos) << echoed.text();
    }
    EXPECT_EQ(w->readerGet(item::String, "X-Device-Pdl", 0, "text").text(), "PCL");
    EXPECT_EQ(rig.requestsSeen(), 2);
    EXPECT_EQ(w->release().result, 0);
}

TEST(Device, BusyPrinterIsRetriedAsAllowed) {
    struct Case {
        int busy;
        bool retry;
        int32_t limit;
        int16_t outcome;
        int attempts;
    };
    // Two busy answers with a limit of 5 give two retries and success on the third request. With
    // 100 busy answers and a limit of 1, the first try and one retry both fail, giving -4. Without
    // retrying, the first busy answer comes back as -5.
    for (const Case& c :
         {Case{2, true, 5, 0, 3}, Case{100, true, 1, -4, 2}, Case{100, false, 5, -5, 1}}) {
        Rig rig({"--busy", std::to_string(c.busy)});
        auto w = rig.workerWithRequest();
        EXPECT_EQ(w->exchange(toQueue(c.retry, c.limit)).result, c.outcome) << c.busy;
        EXPECT_EQ(rig.requestsSeen(), c.attempts) << c.busy;
        EXPECT_EQ(w->readerGet(item::Long, "status").result, c.outcome == 0 ? 0 : -1);
    }
}
