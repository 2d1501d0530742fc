// SPDX-License-Identifier: Apache-2.0
// The test's side of a loopback or socket-pair conversation with code that
// may never come: every accept and receive here ends within its limit, so a
// peer that stays away fails its test at once instead of hanging until
// ctest's time-out.
#pragma once

#include "unique_fd.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace phtest {

// Long enough for a peer under emulation or the sanitizers; a peer that
// is on its way never comes near it.
inline constexpr std::chrono::milliseconds kPeerLimit = std::chrono::seconds(10);

// A listening TCP socket on 127.0.0.1 at a port the kernel chose; port()
// is 0 when it could not be made.
class LoopbackListener {
public:
    LoopbackListener() : LoopbackListener(8) {}
    // With the given backlog: 0 makes the smallest queue of connections
    // that the kernel keeps, for a test whose peer must find it full.
    explicit LoopbackListener(int backlog);
    int port() const { return port_; }
    int fd() const { return fd_.get(); }
    // The next connection, or an invalid descriptor when none arrives
    // within `limit`.
    UniqueFd accept(std::chrono::milliseconds limit = kPeerLimit) const;

private:
    UniqueFd fd_;
    int port_ = 0;
};

// Whatever one receive brings (at most `size` bytes); empty at end of
// stream, on an error, or when nothing arrives within `limit`.
std::string receiveSome(int fd, std::size_t size = 4096,
                        std::chrono::milliseconds limit = kPeerLimit);
// Up to `size` bytes, fewer when the stream ends or `limit` runs out first.
std::string receiveExactly(int fd, std::size_t size, std::chrono::milliseconds limit = kPeerLimit);
// True when nothing arrives and the stream stays open for `limit`.
bool nothingArrivesWithin(int fd, std::chrono::milliseconds limit);

// Connections to `port` on 127.0.0.1, made until the listener's queue is
// full: the last connect is left waiting (the kernel drops its SYN and
// retries it later) and is given up. The connections that went through
// stay open in the queue, unaccepted, as long as the caller keeps them.
// Empty when no connect waited within a few dozen tries, or one failed.
std::vector<UniqueFd> fillAcceptQueue(int port);
// Whether a connect of this machine to `port` on loopback waits for its
// answer (a socket in SYN-SENT) within `limit`: so a test learns, from
// outside, that a program is held in its connect.
bool connectWaitsWithin(int port, std::chrono::milliseconds limit);

// Empty when the name "localhost" resolves to an IPv4 address, as on any
// installed system and a distribution's build root; otherwise why not, for
// a test that connects by that name to skip with. A bare build root made
// without /etc/hosts is the usual case.
std::string localhostUnresolvedReason();

} // namespace phtest
