// SPDX-License-Identifier: Apache-2.0
// The loopback reply channel: the exchange over socketpairs (the client's
// side played by a thread) and the connecting operations over real
// loopback sockets.
#include "helper_server.h"
#include "reply_channel.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <thread>

namespace {

std::string readSome(int fd, size_t size = 4096) {
    std::string text(size, '\0');
    const ssize_t got = recv(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

std::string readExactly(int fd, size_t size) {
    std::string text;
    while (text.size() < size) {
        const std::string part = readSome(fd, size - text.size());
        if (part.empty()) {
            break;
        }
        text += part;
    }
    return text;
}

bool nothingMoreWithin(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 0;
}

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

struct Listener {
    UniqueFd fd;
    int port = 0;
    Listener() {
        fd.reset(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd.get(), 4) == 0 &&
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
};

TEST(ReplyChannel, AnswerFollowsLengthTextAndAcknowledgement) {
    SocketPair pair;
    ASSERT_TRUE(pair.filter.valid());
    const std::string answer = "hello";
    std::string lengthText;
    bool quietBeforeAck = false;
    std::string received;
    std::thread client([&] {
        lengthText = readSome(pair.client.get());
        quietBeforeAck = nothingMoreWithin(pair.client.get(), 100);
        // The contents of the acknowledgement do not matter.
        send(pair.client.get(), "NO", 2, 0);
        received = readExactly(pair.client.get(), answer.size());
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

TEST(ReplyChannel, ClientClosingInsteadOfAcknowledgingGetsNoAnswer) {
    SocketPair pair;
    std::thread client([&] {
        readSome(pair.client.get());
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
        readSome(pair.client.get());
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
    Listener listener;
    ASSERT_NE(listener.port, 0);
    replySendFailure(listener.port);
    UniqueFd accepted(accept(listener.fd.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted.valid());
    EXPECT_EQ(readExactly(accepted.get(), 100), "-1");
}

// A client runs as a user, so it listens on a port from 1024 to 65535. A
// command file that names any other number must not make the filter talk to
// whatever listens there (the scheduler, a mail server), nor reach a client
// through a number that wraps to its port: no socket is even made.
TEST(ReplyChannel, PortsOutsideTheUnprivilegedRangeGetNoConnection) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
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
                               listener.port + 65536,
                               listener.port - 65536};
    for (const int32_t port : refused) {
        UniqueFd descriptor;
        EXPECT_EQ(replyConnect(&descriptor, port), ECONNREFUSED) << port;
        EXPECT_FALSE(descriptor.valid()) << port;
        replySendFailure(port);
        const unsigned char answer = 'a';
        replySendAnswer(port, &answer, 1);
    }
    EXPECT_TRUE(nothingMoreWithin(listener.fd.get(), 200)) << "a wrapped port reached the client";
    // The ends of the range are tried: a socket is made, whatever listens.
    for (const int32_t port : {kLowestReplyPort, kHighestReplyPort}) {
        UniqueFd descriptor;
        (void)replyConnect(&descriptor, port);
        EXPECT_TRUE(descriptor.valid()) << port;
    }
}

TEST(ReplyChannel, WholeExchangeOverLoopback) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    const std::string answer(100000, 'a');
    std::string lengthText;
    std::string received;
    std::thread client([&] {
        UniqueFd accepted(accept(listener.fd.get(), nullptr, nullptr));
        lengthText = readSome(accepted.get());
        send(accepted.get(), "ack", 3, 0);
        received = readExactly(accepted.get(), answer.size());
        // Closing instead of a final acknowledgement ends the filter's wait.
    });
    replySendAnswer(listener.port, reinterpret_cast<const unsigned char*>(answer.data()),
                    static_cast<int32_t>(answer.size()));
    client.join();
    EXPECT_EQ(lengthText, "100000");
    EXPECT_EQ(received, answer);
}

TEST(ReplyChannel, RefusedConnectionReportsErrnoAndLeavesTheSocketToTheCaller) {
    UniqueFd descriptor;
    EXPECT_EQ(replyConnect(&descriptor, phtest::unusedLoopbackPort()), ECONNREFUSED);
    EXPECT_TRUE(descriptor.valid());
}

} // namespace
