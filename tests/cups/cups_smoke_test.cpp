// SPDX-License-Identifier: Apache-2.0
// Pins what the device-URI lookup relies on from the real scheduler of the
// `cups` fixture: the queue is a destination with a "printer-state" option,
// and CUPS-Get-Printers for printer-name and device-uri answers the queue's
// printer-name directly followed by its device-uri.

#include "cups_fixture.h"
#include "ipp_walk.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using ph::cupsfixture::CupsFixture;
using ph::cupsfixture::loadCupsFixture;
using ph::ippwalk::AttributeView;

CupsFixture& fixture() {
    static CupsFixture loaded = [] {
        std::string error;
        auto f = loadCupsFixture(PH_CUPS_FIXTURE_DIR, error);
        if (!f) {
            ADD_FAILURE() << error;
            return CupsFixture{};
        }
        // libcups reads CUPS_SERVER once, on its first use, exactly as the
        // worker does in its own process.
        setenv("CUPS_SERVER", f->cupsServer.c_str(), 1);
        return *f;
    }();
    return loaded;
}

struct DestsDeleter {
    int count;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};

TEST(CupsScheduler, GetDestsListsTheQueueWithAPrinterState) {
    const CupsFixture& f = fixture();
    ASSERT_FALSE(f.queue.empty());
    cups_dest_t* raw = nullptr;
    const int count = cupsGetDests(&raw);
    std::unique_ptr<cups_dest_t, DestsDeleter> dests(raw, DestsDeleter{count});

    const cups_dest_t* dest = cupsGetDest(f.queue.c_str(), nullptr, count, dests.get());
    ASSERT_NE(dest, nullptr) << "cupsGetDests does not list " << f.queue << ": "
                             << cupsLastErrorString();
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    ASSERT_NE(state, nullptr);
    // 3 idle or 4 printing (another test may be printing right now); a
    // stopped queue (5) would be a fault of the fixture.
    EXPECT_TRUE(std::string(state) == "3" || std::string(state) == "4") << state;
}

TEST(CupsScheduler, GetPrintersAnswersPrinterNameDirectlyFollowedByDeviceUri) {
    const CupsFixture& f = fixture();
    ASSERT_FALSE(f.queue.empty());
    ph::ippwalk::HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                           cupsEncryption(), 1, 30000, nullptr));
    ASSERT_TRUE(http) << cupsLastErrorString();

    ph::ippwalk::IppPtr response(cupsDoFileRequest(
        http.get(), ph::ippwalk::newGetPrintersRequest({"printer-name", "device-uri"}), "/",
        nullptr));
    ASSERT_TRUE(response) << cupsLastErrorString();
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);

    const auto attrs = ph::ippwalk::listAttributes(response.get());
    ASSERT_GE(attrs.size(), 4u);
    EXPECT_EQ(attrs[0],
              (AttributeView{IPP_TAG_OPERATION, "attributes-charset", IPP_TAG_CHARSET, "utf-8"}));
    EXPECT_EQ(attrs[1].name, "attributes-natural-language");
    EXPECT_EQ(attrs[1].valueTag, IPP_TAG_LANGUAGE);

    // One queue, so the printer group is exactly these two, in this order.
    const std::vector<AttributeView> printerGroup(attrs.begin() + 2, attrs.end());
    const std::vector<AttributeView> expected = {
        {IPP_TAG_PRINTER, "printer-name", IPP_TAG_NAME, f.queue},
        {IPP_TAG_PRINTER, "device-uri", IPP_TAG_URI, f.deviceUri},
    };
    EXPECT_EQ(printerGroup, expected);
}

} // namespace
