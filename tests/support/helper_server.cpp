// SPDX-License-Identifier: Apache-2.0
// Helper servers and loopback ports; see helper_server.h.
#include "helper_server.h"

#include "files.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace phtest {

namespace {

// Generous: a server under emulation or the sanitizers starts slowly.
constexpr auto kStartLimit = std::chrono::seconds(30);

// The handshake's option goes first, so that a test's own arguments, a
// deliberately broken one included, are read as the test wrote them.
ph::ChildStart serverStart(const std::string& program, std::vector<std::string> args,
                           const std::string& portFile) {
    args.insert(args.begin(), {program, "--port-file", portFile});
    return ph::ChildStart{.argv = std::move(args), .builtHere = true};
}

// The port in the file, or 0 while there is none.
int portIn(const std::string& portFile) {
    const std::string text = readFile(portFile);
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    const bool whole = end != text.c_str() && (*end == '\0' || *end == '\n');
    return whole && port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
}

} // namespace

HelperServer::HelperServer(const std::string& program, std::vector<std::string> args,
                           const std::string& portFile, const std::string& outPath,
                           const std::string& errPath)
    : process_(serverStart(program, std::move(args), portFile), outPath, errPath) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (process_.started() && std::chrono::steady_clock::now() < deadline) {
        port_ = portIn(portFile);
        if (port_ > 0 || process_.ended()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

HelperServer::~HelperServer() {
    (void)stop();
}

int unusedLoopbackPort() {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free loopback port");
    }
    return ntohs(address.sin_port);
}

} // namespace phtest
