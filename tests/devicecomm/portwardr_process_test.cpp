// SPDX-License-Identifier: Apache-2.0
// The device-communication library as its callers use it: loaded by path
// from the driver root and talking to the real simulated printer, or to
// hand-made devices that refuse, stall or answer nonsense.
#include "devicecomm_support.h"
#include "files.h"

#include "ovxmlwrap.h"
#include "portwardr.h"

#include <cups/http.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <ostream>

using namespace devtest;
using phtest::readFile;
using phtest::TempDir;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    int32_t result = 1;
    MallocPtr<unsigned char> reply;
    int32_t replySize = -1;
    std::chrono::milliseconds elapsed{0};
};

// The worker's call, with the arguments it always passes; individual cases
// override what they need.
struct Call {
    const char* printer = "Queue";
    std::string uri;
    int32_t timeoutMs = 0; // the library's default
    std::vector<unsigned char> request = makeRequest("status");
    bool nullRequest = false;
    int32_t requestSize = -1; // -1: the request's own size
    bool nullReply = false;
    const char* text1 = "first";
    const char* text2 = "second";
    int32_t value2 = 9;
    const char* pdl = nullptr; // non-null: selectSendFunctionFromPdlType

    Outcome run(const CommLibrary& library) const {
        Outcome out;
        unsigned char* reply = reinterpret_cast<unsigned char*>(&out); // must be overwritten
        out.replySize = 77;
        const unsigned char* bytes = nullRequest ? nullptr : request.data();
        const int32_t size = requestSize >= 0 ? requestSize : static_cast<int32_t>(request.size());
        const char* deviceUri = uri.empty() ? nullptr : uri.c_str();
        unsigned char** replyOut = nullReply ? nullptr : &reply;
        const auto start = std::chrono::steady_clock::now();
        out.result = pdl == nullptr
                         ? library.sendXmlData(printer, deviceUri, timeoutMs, bytes, size, replyOut,
                                               &out.replySize, text1, text2, value2)
                         : library.selectSend(printer, deviceUri, timeoutMs, bytes, size, replyOut,
                                              &out.replySize, text1, text2, value2, pdl);
        out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (!nullReply) {
            if (reply == reinterpret_cast<unsigned char*>(&out)) {
                ADD_FAILURE() << "reply pointer left untouched";
            } else {
                out.reply.reset(reply);
            }
        }
        return out;
    }
};

class PortwardrTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = openCommLibrary(driverRootLibrary());
        ASSERT_TRUE(library_.handle) << driverRootLibrary();
        ASSERT_NE(library_.sendXmlData, nullptr);
        ASSERT_NE(library_.selectSend, nullptr);
    }
    CommLibrary library_;
};

// Drivers rewrite device URIs into schemes such as "multi_usb_nvlk" that are
// not valid URI schemes; only the host and port count.
TEST_F(PortwardrTest, DriverSchemesThatNoUriParserAcceptsStillNameTheDevice) {
    SimProcess sim({});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    for (const char* scheme : {"multi_usb_nvlk", "multi_usb_nvlkket", "http"}) {
        Call call;
        call.uri = sim.uri(scheme);
        EXPECT_EQ(call.run(library_).result, PORTWARDR_OK) << call.uri;
    }
}

TEST_F(PortwardrTest, RoundTripEchoesRequestAndFieldsThroughTheSimulatedPrinter) {
    TempDir dir;
    const std::string log = dir.path() + "/sim.log";
    SimProcess sim({"--log", log});
    ASSERT_TRUE(sim.started()) << sim.firstLine();

    // Texts that a query string or libcups's own encoding could mangle.
    const std::string printer = "Queue A&B=C";
    const std::string text1 = "50% off? #1 + a/b\\c";
    const std::string text2 = "\xc3\xbc\x01\t\x7f end";
    Call call;
    call.uri = sim.uri("socket");
    call.printer = printer.c_str();
    call.text1 = text1.c_str();
    call.text2 = text2.c_str();
    call.value2 = -123456;
    call.pdl = "PCL XL";

    for (int64_t number = 1; number <= 2; ++number) {
        SCOPED_TRACE(number);
        const Outcome out = call.run(library_);
        ASSERT_EQ(out.result, PORTWARDR_OK);
        ASSERT_GT(out.replySize, 0);
        const Reply reply(out.reply.get(), out.replySize);
        ASSERT_TRUE(reply.valid());
        EXPECT_EQ(reply.getLong("status"), 0);
        EXPECT_EQ(reply.getString("printer-state"), "idle");
        EXPECT_EQ(reply.getLong("request-number"), number);
        EXPECT_EQ(reply.getLong("request-size"), static_cast<int64_t>(call.request.size()));
        EXPECT_EQ(reply.getBinary("request"), call.request);
        EXPECT_EQ(reply.getString("resource"), "/xml");
        EXPECT_EQ(reply.getString("X-Device-Printer"), printer);
        EXPECT_EQ(reply.getString("X-Device-Text1"), text1);
        EXPECT_EQ(reply.getString("X-Device-Text2"), text2);
        EXPECT_EQ(reply.getString("X-Device-Value2"), "-123456");
        EXPECT_EQ(reply.getString("X-Device-Pdl"), "PCL XL");
        ASSERT_TRUE(ovxmlwrapGet_OpenDict(reply.reader(), "tray", 1));
        EXPECT_EQ(reply.getLong("capacity"), 500);
    }

    // sendXmlData sends no PDL field.
    call.pdl = nullptr;
    const Outcome plain = call.run(library_);
    ASSERT_EQ(plain.result, PORTWARDR_OK);
    const Reply reply(plain.reply.get(), plain.replySize);
    EXPECT_EQ(reply.getLong("request-number"), 3);
    EXPECT_EQ(reply.getString("X-Device-Pdl"), std::nullopt);

    const std::string lines = readFile(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_NE(lines.find("POST /xml " + std::to_string(call.request.size()) +
                         " 200 X-Device-Printer=Queue%20A&B%3dC"),
              std::string::npos)
        << lines;
}

TEST_F(PortwardrTest, LargeRequestComesBackByteForByte) {
    SimProcess sim({});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    Call call;
    call.uri = sim.uri();
    call.request.resize(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < call.request.size(); ++i) {
        call.request[i] = static_cast<unsigned char>((i * 131) ^ (i >> 9));
    }
    call.timeoutMs = 20000;
    const Outcome out = call.run(library_);
    ASSERT_EQ(out.result, PORTWARDR_OK);
    const Reply reply(out.reply.get(), out.replySize);
    EXPECT_EQ(reply.getBinary("request"), call.request);
}

// libcups cuts a request target at 1023 bytes: the longest one that fits
// must arrive whole, and one byte more must be refused rather than cut.
TEST_F(PortwardrTest, FieldsUpToTheTargetLimitArriveWholeAndLongerOnesAreRefused) {
    SimProcess sim({});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    // "/xml?Printer=Queue&Text1=" + text + "&Text2=second&Value2=9"
    const size_t fixedPart = 47;
    for (const size_t extra : {0, 1}) {
        const std::string text(1023 - fixedPart + extra, 'a');
        Call call;
        call.uri = sim.uri();
        call.text1 = text.c_str();
        const Outcome out = call.run(library_);
        if (extra == 0) {
            ASSERT_EQ(out.result, PORTWARDR_OK);
            EXPECT_EQ(Reply(out.reply.get(), out.replySize).getString("X-Device-Text1"), text);
            EXPECT_EQ(Reply(out.reply.get(), out.replySize).getString("X-Device-Value2"), "9");
        } else {
            EXPECT_EQ(out.result, PORTWARDR_ARGUMENT);
        }
    }
}

TEST_F(PortwardrTest, BusyPrinterAnswersBusyAsOftenAsToldThenSucceeds) {
    SimProcess sim({"--busy", "3"});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    Call call;
    call.uri = sim.uri();
    for (int i = 0; i < 3; ++i) {
        const Outcome busy = call.run(library_);
        EXPECT_EQ(busy.result, PORTWARDR_BUSY) << i;
        EXPECT_EQ(busy.reply, nullptr);
        EXPECT_EQ(busy.replySize, 0);
    }
    const Outcome out = call.run(library_);
    ASSERT_EQ(out.result, PORTWARDR_OK);
    EXPECT_EQ(Reply(out.reply.get(), out.replySize).getLong("request-number"), 4);
}

TEST_F(PortwardrTest, SilentPrinterTimesOutAfterItsLastAnswer) {
    SimProcess sim({"--silent-after", "1"});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    Call call;
    call.uri = sim.uri();
    call.timeoutMs = PORTWARDR_MIN_TIMEOUT_MS;
    EXPECT_EQ(call.run(library_).result, PORTWARDR_OK);
    const Outcome silent = call.run(library_);
    EXPECT_EQ(silent.result, PORTWARDR_TIMEOUT);
    EXPECT_LT(silent.elapsed, 5s);
}

// One deadline for the whole exchange: a reply dribbled a byte at a time
// ends at it with the time-out, and one dribbled fast enough to be over in
// time is whole.
TEST_F(PortwardrTest, DribbledReplyIsCutAtTheDeadlineUnlessItIsOverByThen) {
    const struct {
        const char* dribbleMs;
        int32_t timeoutMs;
        int32_t expected;
    } cases[] = {
        {"200", PORTWARDR_MIN_TIMEOUT_MS, PORTWARDR_TIMEOUT},
        {"1", 20000, PORTWARDR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dribbleMs);
        SimProcess sim({"--dribble-ms", c.dribbleMs});
        ASSERT_TRUE(sim.started()) << sim.firstLine();
        Call call;
        call.uri = sim.uri();
        call.timeoutMs = c.timeoutMs;
        const Outcome out = call.run(library_);
        ASSERT_EQ(out.result, c.expected);
        if (c.expected == PORTWARDR_OK) {
            EXPECT_EQ(Reply(out.reply.get(), out.replySize).getBinary("request"), call.request);
            continue;
        }
        EXPECT_EQ(out.reply, nullptr);
        EXPECT_GE(out.elapsed, std::chrono::milliseconds(c.timeoutMs));
        EXPECT_LT(out.elapsed, std::chrono::milliseconds(c.timeoutMs) + 4s); // not a timing
    }
}

// A printer's reply with one start tag of 100 000 attributes (1 MiB) travels
// like any other; the worker's reader then refuses it at once, where libxml2
// would spend half a minute comparing the attributes.
TEST_F(PortwardrTest, AttributeFloodedReplyArrivesAndTheReaderRefusesItAtOnce) {
    TempDir dir;
    const std::string path = dir.path() + "/flood.xml";
    std::string flood = "<dict><long key=\"a\"";
    for (int i = 0; i < 100000; ++i) {
        flood += " a" + std::to_string(i) + "=\"\"";
    }
    flood += ">1</long></dict>";
    std::ofstream(path, std::ios::binary) << flood;
    SimProcess sim({"--reply-file", path});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    Call call;
    call.uri = sim.uri();
    call.timeoutMs = 20000;
    const Outcome out = call.run(library_);
    ASSERT_EQ(out.result, PORTWARDR_OK);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.reply.get()),
                          static_cast<size_t>(out.replySize)),
              flood);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Reply(out.reply.get(), out.replySize).valid());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s); // ends instead of hanging
}

// Whatever a case starts for its call to talk to, kept until the call is over.
struct Peers {
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::vector<UniqueFd> listeners;

    std::string fake(FakeAnswer answer, const char* scheme = "http") {
        devices.push_back(std::make_unique<FakeDevice>(std::move(answer)));
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(devices.back()->port()) + "/";
    }
    // A listener that never accepts: the kernel completes the connection and
    // takes the request into its buffers, but no answer ever comes.
    std::string mute(const char* scheme) {
        int port = 0;
        listeners.push_back(listenLoopback(4, port));
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
    }
    // A listener whose queue is full: the kernel drops further connection
    // requests, so a connect neither succeeds nor fails.
    std::string full() {
        int port = 0;
        listeners.push_back(listenLoopback(0, port));
        for (int i = 0; i < 4; ++i) {
            UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            (void)::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
            listeners.push_back(std::move(filler));
        }
        return "socket://127.0.0.1:" + std::to_string(port) + "/";
    }
};

// One case of a call that cannot get a usable answer.
struct FailureCase {
    const char* name;
    int32_t expected;
    std::function<void(Call&, Peers&)> prepare;
    std::chrono::seconds bound = 5s; // generous: it catches hangs, it does not time
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class PortwardrFailureTest : public PortwardrTest,
                             public ::testing::WithParamInterface<FailureCase> {
protected:
    // libcups ignores SIGPIPE when it first starts up; a caller may well
    // restore the default afterwards, and must not die of a closed socket.
    void SetUp() override {
        PortwardrTest::SetUp();
        httpInitialize();
        std::signal(SIGPIPE, SIG_DFL);
    }
    void TearDown() override { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(PortwardrFailureTest, GivesItsCodeWithinBoundsAndLeavesNoReply) {
    Peers peers;
    Call call;
    call.timeoutMs = 1; // raised to the library's minimum
    GetParam().prepare(call, peers);
    const Outcome out = call.run(library_);
    EXPECT_EQ(out.result, GetParam().expected);
    EXPECT_EQ(out.reply, nullptr);
    EXPECT_EQ(out.replySize, 0);
    EXPECT_LT(out.elapsed, GetParam().bound);
    if (out.result == PORTWARDR_TIMEOUT) {
        EXPECT_GE(out.elapsed, std::chrono::milliseconds(PORTWARDR_MIN_TIMEOUT_MS));
    }
}

const FailureCase kFailures[] = {
    {"NoUri", PORTWARDR_NO_URI, [](Call& c, Peers&) { c.uri.clear(); }},
    {"NoHost", PORTWARDR_BAD_URI, [](Call& c, Peers&) { c.uri = "socket://:9100/"; }},
    {"NotAUri", PORTWARDR_BAD_URI, [](Call& c, Peers&) { c.uri = "printer on the left"; }},
    {"SchemeWithoutPort", PORTWARDR_BAD_URI, [](Call& c, Peers&) { c.uri = "usb://127.0.0.1/"; }},
    {"Refused", PORTWARDR_REFUSED,
     [](Call& c, Peers&) {
         c.uri = "http://127.0.0.1:" + std::to_string(phtest::unusedLoopbackPort()) + "/";
     }},
    {"ConnectNeverCompletes", PORTWARDR_TIMEOUT, [](Call& c, Peers& p) { c.uri = p.full(); }},
    {"NeverAnswers", PORTWARDR_TIMEOUT, [](Call& c, Peers& p) { c.uri = p.mute("socket"); }},
    // libcups gives a TLS handshake 10 seconds of its own, whatever the
    // caller's time-out, and reports a failed one like a refusal.
    {"NeverAnswersTls", PORTWARDR_REFUSED, [](Call& c, Peers& p) { c.uri = p.mute("ipps"); }, 15s},
    {"StallsInsideBody", PORTWARDR_TIMEOUT,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 3000});
     }},
    {"StallsInsideChunk", PORTWARDR_TIMEOUT,
     [](Call& c, Peers& p) {
         c.uri = p.fake(
             {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5", true, 3000});
     }},
    {"StallsBeforeClosing", PORTWARDR_TIMEOUT,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"HTTP/1.0 200 OK\r\n\r\nabc", true, 3000});
     }},
    // libcups reads a header in a loop of its own; every byte comes well
    // within a wait, and the whole would take ten seconds.
    {"TricklesItsHeader", PORTWARDR_TIMEOUT,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"HTTP/1.1 200 OK\r\nX-Filler: " + std::string(500, 'a') +
                             "\r\nContent-Length: 7\r\n\r\n<dict/>",
                         true, 0, 20});
     }},
    {"ClosesInsideChunk", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake(
             {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nab", true, 0});
     }},
    {"Garbage", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"\x01\x02 nonsense\r\n\r\n", true, 0});
     }},
    {"NotFound", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", true, 0});
     }},
    {"EmptyBody", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 0});
     }},
    {"ShorterThanItsLength", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 0});
     }},
    {"LongerThanAnyReply", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\nabc", true, 0});
     }},
    {"ClosesWithoutAnswer", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"", true, 0});
     }},
    // The peer resets while a large request is still going out: the caller
    // must get an error, not die of SIGPIPE.
    {"ResetsDuringRequest", PORTWARDR_BAD_ANSWER,
     [](Call& c, Peers& p) {
         c.uri = p.fake({"", false, 0});
         c.request.assign(8 * 1024 * 1024, 'x');
     }},
    {"NoPrinterName", PORTWARDR_ARGUMENT, [](Call& c, Peers&) { c.printer = nullptr; }},
    {"NoRequest", PORTWARDR_ARGUMENT, [](Call& c, Peers&) { c.nullRequest = true; }},
    {"EmptyRequest", PORTWARDR_ARGUMENT, [](Call& c, Peers&) { c.requestSize = 0; }},
    {"NoReplyPointer", PORTWARDR_ARGUMENT, [](Call& c, Peers&) { c.nullReply = true; }},
    {"NoFirstText", PORTWARDR_ARGUMENT, [](Call& c, Peers&) { c.text1 = nullptr; }},
    {"NoSecondText", PORTWARDR_ARGUMENT, [](Call& c, Peers&) { c.text2 = nullptr; }},
};

INSTANTIATE_TEST_SUITE_P(Devices, PortwardrFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Good answers in every framing HTTP allows: the body must arrive whole.
class PortwardrFramingTest : public PortwardrTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(PortwardrFramingTest, DeliversTheWholeBody) {
    FakeDevice device({GetParam(), true, 0});
    Call call;
    call.uri = "http://127.0.0.1:" + std::to_string(device.port()) + "/";
    const Outcome out = call.run(library_);
    ASSERT_EQ(out.result, PORTWARDR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.reply.get()),
                          static_cast<size_t>(out.replySize)),
              "<dict/>");
}

std::string framingName(const ::testing::TestParamInfo<const char*>& info) {
    static const char* const kNames[] = {"Length", "Chunked", "UntilClose", "AfterContinue"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortwardrFramingTest,
    ::testing::Values("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n<dict/>",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\n<di\r\n4\r\nct/>\r\n0\r\n\r\n",
                      "HTTP/1.0 200 OK\r\n\r\n<dict/>",
                      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n"
                      "<dict/>"),
    framingName);

TEST(PortwardrLibraryTest, ExportsOnlyItsEntryPointsAndTheFixtureLacksThePdlOne) {
    const CommLibrary full = openCommLibrary(driverRootLibrary());
    ASSERT_TRUE(full.handle);
    EXPECT_NE(full.sendXmlData, nullptr);
    EXPECT_NE(full.selectSend, nullptr);
    EXPECT_EQ(dlsym(full.handle.get(), "devicePostXml"), nullptr);

    const CommLibrary fixture = openCommLibrary(noPdlFixtureLibrary());
    ASSERT_TRUE(fixture.handle) << noPdlFixtureLibrary();
    EXPECT_NE(fixture.sendXmlData, nullptr);
    EXPECT_EQ(fixture.selectSend, nullptr);
}

} // namespace
