// SPDX-License-Identifier: Apache-2.0
// Bounded loopback conversations; see loopback.h.
#include "loopback.h"

#include "poll_wait.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace phtest {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether `fd` becomes readable (or ends, or fails) before the deadline.
bool readableBefore(int fd, Clock::time_point deadline) {
    // poll would wait out the whole limit on a descriptor that is not there.
    if (fd < 0) {
        return false;
    }
    pollfd entry{fd, POLLIN, 0};
    return pollWaitUntil(&entry, 1, deadline) > 0;
}

} // namespace

LoopbackListener::LoopbackListener() {
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ && bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_.get(), 8) == 0 &&
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

UniqueFd LoopbackListener::accept(std::chrono::milliseconds limit) const {
    if (!fd_ || !readableBefore(fd_.get(), Clock::now() + limit)) {
        return UniqueFd();
    }
    return UniqueFd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

std::string receiveSome(int fd, std::size_t size, std::chrono::milliseconds limit) {
    if (!readableBefore(fd, Clock::now() + limit)) {
        return {};
    }
    std::string text(size, '\0');
    ssize_t got = 0;
    do {
        got = recv(fd, text.data(), text.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::string receiveExactly(int fd, std::size_t size, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string text;
    while (text.size() < size) {
        const std::string part = receiveSome(
            fd, size - text.size(), std::chrono::milliseconds(millisecondsUntil(deadline)));
        if (part.empty()) {
            break;
        }
        text += part;
    }
    return text;
}

bool nothingArrivesWithin(int fd, std::chrono::milliseconds limit) {
    return !readableBefore(fd, Clock::now() + limit);
}

std::string localhostUnresolvedReason() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int status = getaddrinfo("localhost", nullptr, &hints, &results);
    if (status == 0 && results != nullptr) {
        freeaddrinfo(results);
        return {};
    }
    return std::string("\"localhost\" does not resolve here (") + gai_strerror(status) +
           "); a system without it in /etc/hosts cannot run the filter's loopback replies";
}

} // namespace phtest
