// SPDX-License-Identifier: Apache-2.0
// HelperServer: one of the loopback servers that tests and benchmarks start
// (tools/devicesim, tests/cups/ipp_responder, tools/replyclient), with the
// one readiness handshake they all offer: started with "--port-file FILE"
// before its other arguments, it is ready once FILE holds its port, which each
// writes whole (by rename) only once it listens. No output has to be read,
// and a server that ends instead is noticed at once.
#pragma once

#include "process.h"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace phtest {

class HelperServer {
public:
    // `program` is one of this build's; see Process for the output paths.
    HelperServer(const std::string& program, std::vector<std::string> args,
                 const std::string& portFile, const std::string& outPath = "/dev/null",
                 const std::string& errPath = "");
    // Stopped with SIGTERM, and killed if that does not end it in time.
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // 0 when it ended, or did not listen in time, before writing its port.
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& error() const { return process_.error(); }
    pid_t pid() const { return process_.pid(); }
    // For a server that ends by itself, such as replyclient after its
    // connections.
    ProcessResult wait(std::chrono::milliseconds limit) { return process_.wait(limit); }
    ProcessResult stop(int signalNumber = SIGTERM,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return process_.stop(signalNumber, limit);
    }

private:
    Process process_;
    int port_ = 0;
};

// A loopback port that nothing listens on at the moment of the call.
int unusedLoopbackPort();

} // namespace phtest
