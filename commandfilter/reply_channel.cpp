// SPDX-License-Identifier: Apache-2.0
// Loopback reply channel; see reply_channel.h for the exchange. Every send
// uses MSG_NOSIGNAL: a client that goes away mid-exchange must end only
// this exchange, never the filter through SIGPIPE.
//
// Every wait on the client is a poll that also sees the stop request, with
// the transfer itself made without blocking after it: a cancelled job must
// not keep the filter waiting on a client that never answers.
#include "reply_channel.h"

#include "full_io.h"
#include "stop_request.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kLoopbackHost[] = "localhost";
constexpr int kReplyTimeoutMs = kReplyTimeoutSeconds * 1000;

int errnoOrMinusOne() {
    return errno != 0 ? errno : -1;
}

// Whether a stop request ends a wait: it does for the acknowledgement and
// the answer, not for the few bytes of a length text or the failure mark,
// which a cancelled directive still owes its client.
enum class OnStop { Abandon, Finish };

bool waitOnClient(int fd, short events, OnStop onStop) {
    const WaitOutcome outcome = onStop == OnStop::Abandon
                                    ? waitUnlessStopped(fd, events, kReplyTimeoutMs)
                                    : waitIgnoringStop(fd, events, kReplyTimeoutMs);
    return outcome == WaitOutcome::Ready;
}

// Writes all of data; every wait for room is bounded by the reply time-out.
bool sendAll(int fd, const void* data, size_t size, OnStop onStop) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    return transferFull(size,
                        [&](size_t done) -> ssize_t {
                            for (;;) {
                                if (!waitOnClient(fd, POLLOUT, onStop)) {
                                    errno = ETIMEDOUT;
                                    return -1;
                                }
                                const ssize_t sent = send(fd, bytes + done, size - done,
                                                          MSG_NOSIGNAL | MSG_DONTWAIT);
                                if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                                    return sent;
                                }
                            }
                        })
        .complete();
}

// One read of at most size bytes; 0 for end of stream, -1 for an error,
// the reply time-out or a stop request.
ssize_t receiveOnce(int fd, void* buffer, size_t size) {
    for (;;) {
        if (!waitOnClient(fd, POLLIN, OnStop::Abandon)) {
            return -1;
        }
        const ssize_t received = recv(fd, buffer, size, MSG_DONTWAIT);
        if (received >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return received;
        }
    }
}

bool resolveLoopback(in_addr* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    errno = 0;
    if (getaddrinfo(kLoopbackHost, nullptr, &hints, &results) != 0 || results == nullptr) {
        return false;
    }
    const auto* first = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    *address = first->sin_addr;
    freeaddrinfo(results);
    return true;
}

// Bounds the connect, the one wait that cannot go through a poll; on
// loopback it ends at once unless the client's queue of connections is full.
void setTimeouts(int fd) {
    timeval timeout{};
    timeout.tv_sec = kReplyTimeoutSeconds;
    timeout.tv_usec = 0;
    // Without them the connect merely loses its bound; it still works.
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A connect interrupted by a signal (a stop request) goes on in the kernel:
// its outcome is waited for, so that the client is not left with a
// connection on which nothing, not even "-1", ever arrives.
int finishInterruptedConnect(int fd) {
    if (waitIgnoringStop(fd, POLLOUT, kReplyTimeoutMs) != WaitOutcome::Ready) {
        return ETIMEDOUT;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return errnoOrMinusOne();
    }
    return error;
}

void closeConnection(UniqueFd& connection) {
    if (connection.valid()) {
        shutdown(connection.get(), SHUT_RDWR);
        connection.reset();
    }
}

} // namespace

int replyConnect(UniqueFd* descriptorOut, int32_t port) {
    if (port < kLowestReplyPort || port > kHighestReplyPort) {
        return ECONNREFUSED;
    }
    errno = 0;
    descriptorOut->reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!descriptorOut->valid()) {
        return errnoOrMinusOne();
    }
    in_addr loopback{};
    if (!resolveLoopback(&loopback)) {
        return errnoOrMinusOne();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr = loopback;
    setTimeouts(descriptorOut->get());
    errno = 0;
    if (connect(descriptorOut->get(), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
        return errno == EINTR ? finishInterruptedConnect(descriptorOut->get()) : errnoOrMinusOne();
    }
    return 0;
}

ReplyOutcome replyExchangeAnswer(int fd, const unsigned char* answer, int32_t answerLength) {
    char lengthText[kReplyTextSize] = {};
    char acknowledgement[kReplyTextSize] = {};
    // Formatted in place: a number always fits the buffer, and an answer
    // already in hand must not be lost to a scratch buffer that cannot be
    // allocated.
    const int textLength = std::snprintf(lengthText, sizeof lengthText, "%d", answerLength);
    // The length goes out even after a stop, so the client learns that no
    // answer follows from the close that ends the wait below.
    if (textLength <= 0 ||
        !sendAll(fd, lengthText, static_cast<size_t>(textLength), OnStop::Finish)) {
        return ReplyOutcome::LengthNotSent;
    }
    // Any byte acknowledges; what the client says is never examined.
    if (receiveOnce(fd, acknowledgement, sizeof acknowledgement) <= 0) {
        return ReplyOutcome::NotAcknowledged;
    }
    if (!sendAll(fd, answer, static_cast<size_t>(answerLength), OnStop::Abandon)) {
        return ReplyOutcome::AnswerIncomplete;
    }
    // Give the client the chance to read everything before the close; its
    // final acknowledgement, close or silence all end the wait.
    std::memset(acknowledgement, 0, sizeof acknowledgement);
    (void)receiveOnce(fd, acknowledgement, sizeof acknowledgement);
    return ReplyOutcome::Delivered;
}

bool replyWriteFailure(int fd) {
    char failureText[kReplyTextSize] = {};
    const int textLength = std::snprintf(failureText, sizeof failureText, "%d", -1);
    return textLength > 0 &&
           sendAll(fd, failureText, static_cast<size_t>(textLength), OnStop::Finish);
}

void replySendAnswer(int32_t port, const unsigned char* answer, int32_t answerLength) {
    if (answer == nullptr || answerLength <= 0) {
        return;
    }
    UniqueFd connection;
    if (replyConnect(&connection, port) == 0) {
        (void)replyExchangeAnswer(connection.get(), answer, answerLength);
    }
    closeConnection(connection);
}

void replySendFailure(int32_t port) {
    UniqueFd connection;
    if (replyConnect(&connection, port) == 0) {
        (void)replyWriteFailure(connection.get());
    }
    closeConnection(connection);
}
