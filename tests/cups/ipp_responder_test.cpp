// SPDX-License-Identifier: Apache-2.0
// Process tests of ipp_responder: libcups's own cupsGetDests and a
// CUPS-Get-Printers request of the lookup's shape, against the real binary
// over loopback, and its request log and SIGTERM ending.

#include "files.h"
#include "helper_server.h"
#include "ipp_walk.h"
#include "temp_dir.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ph::ippwalk::AttributeView;
using phtest::readLines;

constexpr const char* kPrinter = "lookupq";
constexpr const char* kDeviceUri = "devsim://127.0.0.1:9/";

// ipp_responder in a temporary folder of its own, stopped with SIGTERM
// when it goes unless the test stops it itself.
class Responder {
public:
    explicit Responder(const std::string& order)
        : server_(
              PH_IPP_RESPONDER_PATH,
              {"--log", log(), "--printer", kPrinter, "--device-uri", kDeviceUri, "--order", order},
              dir_.file("port")) {}

    int port() const { return server_.port(); }
    std::string server() const { return server_.address(); }
    std::string log() const { return dir_.file("requests.log"); }
    // SIGTERM, then the exit status (or -1 when it did not exit normally).
    int stop() { return server_.stop().exitStatus; }

private:
    phtest::TempDir dir_;
    phtest::HelperServer server_;
};

struct DestsDeleter {
    int count;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};

// cupsGetDests through the default connection, as the lookup makes it.
const char* printerStateOf(const std::string& server, std::string& stateCopy, bool& listed) {
    cupsSetServer(server.c_str());
    cups_dest_t* raw = nullptr;
    const int count = cupsGetDests(&raw);
    std::unique_ptr<cups_dest_t, DestsDeleter> dests(raw, DestsDeleter{count});
    const cups_dest_t* dest = cupsGetDest(kPrinter, nullptr, count, dests.get());
    listed = dest != nullptr;
    const char* state = dest != nullptr
                            ? cupsGetOption("printer-state", dest->num_options, dest->options)
                            : nullptr;
    if (state == nullptr) {
        return nullptr;
    }
    stateCopy = state;
    return stateCopy.c_str();
}

TEST(IppResponder, CupsGetDestsListsThePrinterWithOrWithoutPrinterState) {
    struct Case {
        const char* order;
        bool hasState;
    };
    for (const Case c : {Case{"normal", true}, Case{"no-printer-state", false}}) {
        SCOPED_TRACE(c.order);
        Responder responder(c.order);
        ASSERT_GT(responder.port(), 0);
        std::string state;
        bool listed = false;
        const char* found = printerStateOf(responder.server(), state, listed);
        EXPECT_TRUE(listed) << cupsLastErrorString();
        if (c.hasState) {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, "3");
        } else {
            EXPECT_EQ(found, nullptr);
        }
        // libcups 2.4 asks for the default destination, then for every
        // printer with a long attribute list: two requests, in that order.
        const auto lines = readLines(responder.log());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("operation-id=0x4001 ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("operation-id=0x4002 ", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find(",printer-state,"), std::string::npos) << lines[1];
    }
}

TEST(IppResponder, LookupRequestIsAnsweredInTheChosenOrderAndLogged) {
    const AttributeView name{IPP_TAG_PRINTER, "printer-name", IPP_TAG_NAME, kPrinter};
    const AttributeView uri{IPP_TAG_PRINTER, "device-uri", IPP_TAG_URI, kDeviceUri};
    struct Case {
        const char* order;
        std::vector<AttributeView> printerGroup;
    };
    const Case cases[] = {
        {"normal", {name, uri}},
        {"no-printer-state", {name, uri}},
        {"uri-first", {uri, name}},
        {"name-last", {name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        Responder responder(c.order);
        ASSERT_GT(responder.port(), 0);
        ph::ippwalk::HttpPtr http(httpConnect2("127.0.0.1", responder.port(), nullptr, AF_INET,
                                               HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr));
        ASSERT_TRUE(http);
        ph::ippwalk::IppPtr request(
            ph::ippwalk::newGetPrintersRequest({"printer-name", "device-uri"}));
        const auto sent = ph::ippwalk::listAttributes(request.get());
        ASSERT_EQ(sent.size(), 3u);
        // cupsDoFileRequest takes the request over.
        ph::ippwalk::IppPtr response(
            cupsDoFileRequest(http.get(), request.release(), "/", nullptr));
        ASSERT_TRUE(response) << cupsLastErrorString();
        EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);

        const auto attrs = ph::ippwalk::listAttributes(response.get());
        ASSERT_GE(attrs.size(), 2u);
        EXPECT_EQ(attrs[0].name, "attributes-charset");
        EXPECT_EQ(attrs[1].name, "attributes-natural-language");
        EXPECT_EQ(std::vector<AttributeView>(attrs.begin() + 2, attrs.end()), c.printerGroup);

        const auto lines = readLines(responder.log());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "operation-id=0x4002 version=2.0 request-id=1 resource=/ "
                            "attributes-charset=" +
                                sent[0].value + " attributes-natural-language=" + sent[1].value +
                                " requested-attributes=printer-name,device-uri");
    }
}

TEST(IppResponder, SigtermEndsItWithStatusZeroWhileAClientStaysConnected) {
    Responder responder("normal");
    ASSERT_GT(responder.port(), 0);
    // cupsGetDests leaves libcups's default connection open, as it is in
    // the worker when its lookup opens a second one.
    std::string state;
    bool listed = false;
    printerStateOf(responder.server(), state, listed);
    ASSERT_TRUE(listed);
    EXPECT_EQ(responder.stop(), 0);
}

} // namespace
