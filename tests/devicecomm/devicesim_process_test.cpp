// SPDX-License-Identifier: Apache-2.0
// The simulated printer as a process: how it starts, answers raw HTTP,
// shares itself between clients and stops.
#include "devicecomm_support.h"
#include "files.h"

#include "portwardr.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

using namespace devtest;
using phtest::readFile;
using phtest::TempDir;
using namespace std::chrono_literals;

namespace {

// Runs the simulated printer as a child process and checks its start, its answers to hand-written
// HTTP, its patience with stuck clients and its shutdown. Most tests write raw bytes to a loopback
// connection and compare what readAll collects; some then read the printer's log as a second
// witness. Requests from post have a Content-Length that matches the body, and extra must consist
// of whole header lines ending in CRLF, because the blank line follows it directly. Malformed
// requests are spelled out by hand instead.
std::string post(const std::string& target, const std::string& body, const char* extra = "") {
    return "POST " + target +
           " HTTP/1.1\r\nHost: printer\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "\r\n" + body;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(DevicesimTest, AnnouncesItsPortOnStdoutAndInThePortFile) {
    SimProcess sim({});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    EXPECT_EQ(sim.firstLine(),
              "devicesim listening on 127.0.0.1:" + std::to_string(sim.port()) + "\n");
    EXPECT_EQ(readFile(sim.portFile()), std::to_string(sim.port()) + "\n");
}

TEST(DevicesimTest, RefusesABadCommandLineAndABusyPort) {
    int port = 0;
    // Must stay open through the loop, since it is what keeps the port busy for the case that
    // expects status 1.
    const UniqueFd taken = listenLoopback(1, port);
    TempDir dir;
    // Status 2 is expected where the arguments themselves are refused, such as port 70000, above
    // the TCP limit of 65535. Status 1 is for well-formed arguments that cannot be carried out: a
    // port in use or a reply file that does not exist.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--busy", "many"}, 2},
        {{"--port", "70000"}, 2},
        {{"--colour", "red"}, 2},
        {{"--log"}, 2},
        {{"--dribble-ms", "0"}, 2},
        {{"--reply-file", ""}, 2},
        {{"--port", std::to_string(port)}, 1},
        {{"--reply-file", dir.path() + "/missing.xml"}, 1},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        EXPECT_FALSE(sim.started());
        const auto status = sim.stop(0, 10s); // signal 0: only wait for its exit
        ASSERT_TRUE(status.has_value()) << c.args[0];
        // WEXITSTATUS means something only after a normal exit, so death by a signal is ruled out
        // first.
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), c.status) << c.args[0];
    }
}

// Raw requests, each on a connection of its own that the client closes for
// writing once it has sent: what the printer answers, if anything.
TEST(DevicesimTest, AnswersRawRequestsWithTheRightStatusOrNotAtAll) {
    TempDir dir;
    const std::string log = dir.path() + "/sim.log";
    SimProcess sim({"--log", log});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    // The first case sends the body in chunks of 3 and 4 bytes, "<di" and "ct/>", which must be
    // joined to the seven bytes of "<dict/>" that the log is checked for below.
    const std::string chunkedHead =
        "POST /xml HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The length 16777217 is one byte more than 16 MiB. No body follows it, so the 413 has to come
    // from the header alone.
    const struct {
        std::string request;
        std::string answerStart; // empty: no answer at all
    } cases[] = {
        {chunkedHead + "3\r\n<di\r\n4\r\nct/>\r\n0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"GET /xml HTTP/1.1\r\nHost: printer\r\n\r\n", "HTTP/1.1 405 "},
        {"BREW /xml HTTP/1.1\r\nHost: printer\r\n\r\n", "HTTP/1.1 400 "},
        {post("/xml?Printer=%zz", "<dict/>"), "HTTP/1.1 400 "},
        {"POST /xml HTTP/1.1\r\nHost: printer\r\n\r\n", "HTTP/1.1 411 "},
        {"POST /xml HTTP/1.1\r\nHost: printer\r\nContent-Length: 16777217\r\n\r\n", "HTTP/1.1 413 "},
        // Requests cut short must not be answered as if they were whole.
        {"POST /xml HTTP/1.1\r\nHost: printer\r\nContent-Length: 50\r\n\r\n<di", ""},
        {chunkedHead + "3\r\n<di\r\n", ""},
    };
    for (const auto& c : cases) {
        const UniqueFd connection = connectLoopback(sim.port());
        ASSERT_TRUE(writeAll(connection.get(), c.request));
        ::shutdown(connection.get(), SHUT_WR);
        // Only the sending side is shut, so the answer can still be read, while the printer sees
        // the end of input at once and need not wait for the rest of a cut request.
        const std::string answer = readAll(connection.get(), 5s);
        // Needs a branch of its own: every string starts with the empty one, so the prefix check
        // below would accept any answer.
        if (c.answerStart.empty()) {
            EXPECT_EQ(answer, "") << c.request;
        } else {
            EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.request << "\n" << answer;
        }
    }
    // The chunked request arrived whole; the cut ones are logged unanswered.
    const std::string lines = readFile(log);
    // Cases run in table order, so the chunked request must be the first line of the log: 7 body
    // bytes, status 200 and the body in hex.
    EXPECT_EQ(lines.rfind("POST /xml 7 200 body=3c646963742f3e\n", 0), 0u) << lines;
    // For a cut request the count is of the bytes that came, here the 3 of "<di", and a dash takes
    // the place of the status.
    EXPECT_NE(lines.find("POST /xml 3 - body=3c6469\n"), std::string::npos) << lines;
}

TEST(DevicesimTest, ServesSeveralRequestsOnOneConnectionThenClosesWhenAsked) {
    SimProcess sim({});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    const UniqueFd connection = connectLoopback(sim.port());
    // All three requests go out in one write, so the printer must keep the bytes it has read
    // beyond the first request for the next ones. Only the last asks for a close.
    ASSERT_TRUE(writeAll(connection.get(), post("/xml", "<dict/>") + post("/xml", "<dict/>") +
                                               post("/xml", "<dict/>", "Connection: close\r\n")));
    // Without a close from the printer this would run into the time-out.
    const auto start = std::chrono::steady_clock::now();
    const std::string answers = readAll(connection.get(), 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(countOf(answers, "HTTP/1.1 200 OK\r\n"), 3u) << answers;
    EXPECT_NE(answers.find("<long key=\"request-number\">3</long>"), std::string::npos);
}

TEST(DevicesimTest, AStuckClientHoldsThePrinterOnlyForItsWaitBound) {
    SimProcess sim({"--wait-ms", "500"});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    // Neither this client nor the next lets go before the test ends, so the library's request has
    // to get through while both are still connected.
    const UniqueFd idle = connectLoopback(sim.port());
    const UniqueFd halfway = connectLoopback(sim.port());
    // Promises 50 bytes and sends 3. The sending side stays open, so the printer sees only
    // silence, not an end of input, and must rely on its own bound of 500 ms.
    ASSERT_TRUE(writeAll(halfway.get(), "POST /xml HTTP/1.1\r\nContent-Length: 50\r\n\r\n<di"));
    const CommLibrary library = openCommLibrary(driverRootLibrary());
    ASSERT_TRUE(library.handle);
    const std::vector<unsigned char> request = makeRequest("status");
    unsigned char* reply = nullptr;
    int32_t replySize = 0;
    const std::string uri = sim.uri();
    const int32_t rc =
        library.sendXmlData("Queue", uri.c_str(), 10000, request.data(),
                            static_cast<int32_t>(request.size()), &reply, &replySize, "a", "b", 0);
    // Takes the reply before the check on rc, so it is released whatever the call returned.
    MallocPtr<unsigned char> owned(reply);
    EXPECT_EQ(rc, PORTWARDR_OK);
    // The half-sent request was dropped, not answered.
    EXPECT_EQ(readAll(halfway.get(), 3s), "");
}

struct StopCase {
    const char* name;
    int sig;
    const char* pending; // what an open connection has sent when the signal comes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopCase; failures then show the case name and not the raw bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class DevicesimStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(DevicesimStopTest, StopsWithStatusZeroAndAFullLog) {
    TempDir dir;
    const std::string log = dir.path() + "/sim.log";
    SimProcess sim({"--log", log, "--wait-ms", "1500"});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    {
        // The inner scope closes this connection before the signal, so the pending one, if the
        // case has it, is the only one left open.
        const UniqueFd first = connectLoopback(sim.port());
        ASSERT_TRUE(writeAll(first.get(), post("/xml", "<dict/>", "Connection: close\r\n")));
        EXPECT_EQ(countOf(readAll(first.get(), 5s), " 200 OK"), 1u);
    }
    // Declared outside the if so that the connection lasts until the printer has stopped.
    UniqueFd open;
    // Null opens no second connection; an empty text opens one and sends nothing on it.
    if (GetParam().pending != nullptr) {
        open = connectLoopback(sim.port());
        ASSERT_TRUE(writeAll(open.get(), GetParam().pending));
        std::this_thread::sleep_for(200ms); // let the printer take the connection
    }
    // The limit of 4 s is above the printer's wait bound of 1.5 s, so a stop that first waits out
    // the pending client still passes.
    const auto status = sim.stop(GetParam().sig, 4s);
    ASSERT_TRUE(status.has_value()) << "devicesim did not stop";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The whole log is compared: the finished request must have been written out, and the one
    // broken off inside its head must leave no line.
    EXPECT_EQ(readFile(log), "POST /xml 7 200 body=3c646963742f3e\n");
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Signals, DevicesimStopTest,
                         ::testing::Values(StopCase{"TermWhileListening", SIGTERM, nullptr},
                                           StopCase{"IntWhileListening", SIGINT, nullptr},
                                           StopCase{"TermWithIdleConnection", SIGTERM, ""},
                                           StopCase{"TermInsideRequest", SIGTERM,
                                                    "POST /xml HTTP/1.1\r\nContent-"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
