// SPDX-License-Identifier: Apache-2.0
// The simulated printer's HTTP side: a loopback listener and a loop that
// serves one connection after the other, each for as many requests as its
// client keeps it open, until SIGTERM or SIGINT.
//
// Every wait is bounded: a client gets --wait-ms for each read or write inside
// a request and as much idle time between requests, so a stuck client holds
// the printer up for no longer than that. Stop signals are blocked
// except while the printer waits in ppoll, so they are seen between requests
// and never interrupt a libcups call half-way. A reply dribbled with
// --dribble-ms pauses in ppoll too, and a stop signal ends it.
#pragma once

#include "sim_log.h"
#include "sim_options.h"
#include "unique_fd.h"

#include <cups/http.h>
#include <signal.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

// A silent printer keeps a connection open at most this long.
constexpr int kSimSilentHoldSeconds = 60;
// The largest payload the filter hands the printer-information library,
// which posts it unchanged.
constexpr size_t kSimMaxRequestBody = 16 * 1024 * 1024;

// Blocks SIGTERM and SIGINT, routes them to a flag, ignores SIGPIPE, and
// gives the mask to wait with (the old one without the two signals).
bool installStopSignals(sigset_t& waitMask);

class SimServer {
public:
    SimServer(const SimOptions& options, SimLog& log, const sigset_t& waitMask);

    // Binds 127.0.0.1:port (0 for any free port) and starts listening.
    bool listen(int port, std::string& error);
    int port() const { return port_; }
    // The body of every 200 answer when --reply-file is given.
    void useReply(std::vector<unsigned char> body) { fixedReply_ = std::move(body); }
    // Serves until a stop signal arrives. False when accepting failed for
    // good.
    bool run();

private:
    struct Request;
    enum class Wait { Ready, TimedOut, Stop, Failed };

    Wait waitReadable(int fd, int timeoutMs) const;
    void serveConnection(http_t* http);
    bool serveRequest(http_t* http);
    bool readHead(http_t* http, Request& request);
    bool refuseBody(http_t* http, const Request& request);
    bool readBody(http_t* http, Request& request);
    bool answer(http_t* http, Request& request);
    bool sendReply(http_t* http, std::span<const unsigned char> body, bool keepOpen);
    bool pause(long ms) const;
    void holdSilently(http_t* http);

    const SimOptions& options_;
    SimLog& log_;
    sigset_t waitMask_;
    UniqueFd listener_;
    int port_ = 0;
    long postCount_ = 0;
    long answeredCount_ = 0;
    long busyLeft_ = 0;
    std::vector<unsigned char> fixedReply_;
};
