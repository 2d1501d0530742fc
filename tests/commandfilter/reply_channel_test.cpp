// SPDX-License-Identifier: Apache-2.0
// The loopback reply channel: the exchange over socketpairs (the client's
// side played by a thread) and the connecting operations over real
// loopback sockets.
#include "helper_server.h"
#include "loopback.h"
#include "reply_channel.h"
#include "test_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

namespace {

using phtest::LoopbackListener;
using phtest::receiveExactly;
using phtest::receiveSome;

struct SocketPair {
    UniqueFd filter;
    UniqueFd client;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            filter.reset(fds[0]);
            client.reset(fds[1]);
        }
    }
};

// The filter reaches its client through the name "localhost", as the
// driver's own filter does; where the name does not resolve, a connection
// is never made and there is nothing to test.
#define SKIP_UNLESS_LOCALHOST_RESOLVES()                                                           \
    do {                                                                                           \
        const std::string unresolved = phtest::localhostUnresolvedReason();                        \
        if (!unresolved.empty()) {                                                                 \
            GTEST_SKIP() << unresolved;                                                            \
        }                                                                                          \
    } while (false)

TEST(ReplyChannel, AnswerFollowsLengthTextAndAcknowledgement) {
    SocketPair pair;
    ASSERT_TRUE(pair.filter.valid());
    const std::string answer = "hello";
    std::string lengthText;
    bool quietBeforeAck = false;
    std::string received;
    std::thread client([&] {
        lengthText = receiveSome(pair.client.get());
        quietBeforeAck =
            phtest::nothingArrivesWithin(pair.client.get(), std::chrono::milliseconds(100));
        // The contents of the acknowledgement do not matter.
        send(pair.client.get(), "NO", 2, 0);
        received = receiveExactly(pair.client.get(), answer.size());
        send(pair.client.get(), "OK", 2, 0);
    });
    const ReplyOutcome outcome = replyExchangeAnswer(
        pair.filter.get(), reinterpret_cast<const unsigned char*>(answer.data()),
        static_cast<int32_t>(answer.size()));
    client.join();
    EXPECT_EQ(outcome, ReplyOutcome::Delivered);
    EXPECT_EQ(lengthText, "5");
    EXPECT_TRUE(quietBeforeAck) << "nothing but the length may come before the acknowledgement";
    EXPECT_EQ(received, answer);
}

// The time-out bounds each wait of the exchange, not the exchange: a client
// that takes the answer a piece at a time, never pausing for long, gets all
// of it, however long that takes in all. The answer is many times what the
// socket buffers hold, so the filter waits for room again and again, for
// longer in total than one time-out.
TEST(ReplyChannel, ASlowButSteadyClientGetsTheWholeAnswer) {
    constexpr size_t kPiece = 32 * 1024;
    constexpr size_t kPieces = 128;
    constexpr std::chrono::milliseconds kPause(50);
    static_assert(kPieces * kPause > std::chrono::seconds(kReplyTimeoutSeconds + 1));
    SocketPair pair;
    ASSERT_TRUE(pair.filter.valid());
    // No two pieces alike, so a piece lost or sent twice shows.
    std::string answer(kPieces * kPiece, '\0');
    for (size_t index = 0; index < answer.size(); ++index) {
        answer[index] = static_cast<char>(index % 251);
    }
    std::string lengthText;
    std::string received;
    std::thread client([&] {
        lengthText = receiveSome(pair.client.get());
        send(pair.client.get(), "ack", 3, 0);
        while (received.size() < answer.size()) {
            std::this_thread::sleep_for(kPause);
            const std::string piece = receiveSome(pair.client.get(), kPiece);
            if (piece.empty()) {
                break;
            }
            received += piece;
        }
        // The filter may have gone (SIGPIPE would end the test program).
        send(pair.client.get(), "OK", 2, MSG_NOSIGNAL);
    });
    const ReplyOutcome outcome = replyExchangeAnswer(
        pair.filter.get(), reinterpret_cast<const unsigned char*>(answer.data()),
        static_cast<int32_t>(answer.size()));
    // The filter closes after the exchange, whatever its outcome.
    pair.filter.reset();
    client.join();
    EXPECT_EQ(outcome, ReplyOutcome::Delivered);
    EXPECT_EQ(lengthText, std::to_string(answer.size()));
    EXPECT_EQ(received.size(), answer.size());
    EXPECT_TRUE(received == answer) << "the answer arrived changed";
}

TEST(ReplyChannel, ClientClosingInsteadOfAcknowledgingGetsNoAnswer) {
    SocketPair pair;
    std::thread client([&] {
        receiveSome(pair.client.get());
        pair.client.reset();
    });
    const unsigned char answer[] = "abc";
    EXPECT_EQ(replyExchangeAnswer(pair.filter.get(), answer, 3), ReplyOutcome::NotAcknowledged);
    client.join();
}

TEST(ReplyChannel, ClientGoneMidAnswerIsAnErrorNotASignal) {
    // SIGPIPE keeps its default action here: a send without MSG_NOSIGNAL
    // would end this test program.
    SocketPair pair;
    std::thread client([&] {
        receiveSome(pair.client.get());
        send(pair.client.get(), "K", 1, 0);
        pair.client.reset();
    });
    const std::string answer(8 * 1024 * 1024, 'z');
    EXPECT_EQ(replyExchangeAnswer(pair.filter.get(),
                                  reinterpret_cast<const unsigned char*>(answer.data()),
                                  static_cast<int32_t>(answer.size())),
              ReplyOutcome::AnswerIncomplete);
    client.join();
    // The failure mark to a vanished client fails quietly as well.
    EXPECT_FALSE(replyWriteFailure(pair.filter.get()));
}

TEST(ReplyChannel, FailureMarkIsTwoBytesThenEndOfStream) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    replySendFailure(listener.port());
    UniqueFd accepted = listener.accept();
    ASSERT_TRUE(accepted.valid()) << "the filter never connected";
    EXPECT_EQ(receiveExactly(accepted.get(), 100), "-1");
}

// A client runs as a user, so it listens on a port from 1024 to 65535. A
// command file that names any other number must not make the filter talk to
// whatever listens there (the scheduler, a mail server), nor reach a client
// through a number that wraps to its port: no socket is even made.
TEST(ReplyChannel, PortsOutsideTheUnprivilegedRangeGetNoConnection) {
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    const int32_t refused[] = {0,
                               1,
                               25,
                               631,
                               1023,
                               65536,
                               -1,
                               -1024,
                               65536 + 1024,
                               INT32_MIN,
                               INT32_MAX,
                               listener.port() + 65536,
                               listener.port() - 65536};
    for (const int32_t port : refused) {
        UniqueFd descriptor;
        EXPECT_EQ(replyConnect(&descriptor, port), ECONNREFUSED) << port;
        EXPECT_FALSE(descriptor.valid()) << port;
        replySendFailure(port);
        const unsigned char answer = 'a';
        replySendAnswer(port, &answer, 1);
    }
    EXPECT_TRUE(phtest::nothingArrivesWithin(listener.fd(), std::chrono::milliseconds(200)))
        << "a wrapped port reached the client";
    // The ends of the range are tried: a socket is made, whatever listens.
    for (const int32_t port : {kLowestReplyPort, kHighestReplyPort}) {
        UniqueFd descriptor;
        (void)replyConnect(&descriptor, port);
        EXPECT_TRUE(descriptor.valid()) << port;
    }
}

TEST(ReplyChannel, WholeExchangeOverLoopback) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string answer(100000, 'a');
    std::string lengthText;
    std::string received;
    std::thread client([&] {
        const UniqueFd accepted = listener.accept();
        if (!accepted) {
            return;
        }
        lengthText = receiveSome(accepted.get());
        send(accepted.get(), "ack", 3, 0);
        received = receiveExactly(accepted.get(), answer.size());
        // Closing instead of a final acknowledgement ends the filter's wait.
    });
    replySendAnswer(listener.port(), reinterpret_cast<const unsigned char*>(answer.data()),
                    static_cast<int32_t>(answer.size()));
    client.join();
    EXPECT_EQ(lengthText, "100000");
    EXPECT_EQ(received, answer);
}

TEST(ReplyChannel, RefusedConnectionReportsErrnoAndLeavesTheSocketToTheCaller) {
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    UniqueFd descriptor;
    EXPECT_EQ(replyConnect(&descriptor, phtest::unusedLoopbackPort()), ECONNREFUSED);
    EXPECT_TRUE(descriptor.valid());
}

} // namespace
