// SPDX-License-Identifier: Apache-2.0
// Helpers for the device-communication process tests: the real simulated
// printer as a child process, small hand-made devices on loopback sockets
// that misbehave on purpose, the device-communication library loaded by path,
// and a reader for the printer's XML replies.
#pragma once

#include "helper_server.h"
#include "malloc_ptr.h"
#include "temp_dir.h"
#include "unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

// A loopback listening socket on a port the kernel picked.
UniqueFd listenLoopback(int backlog, int& port);
UniqueFd connectLoopback(int port);

bool writeAll(int fd, const std::string& bytes);
// Reads until the peer closes or timeout passes; returns what came.
std::string readAll(int fd, std::chrono::milliseconds timeout);

// devicesim started with the given extra arguments and the shared
// readiness handshake; stopped (and killed if need be) when the object goes.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args);

    bool started() const { return server_.port() > 0; }
    int port() const { return server_.port(); }
    std::string uri(const char* scheme = "http") const;
    // The first line it printed on standard output.
    std::string firstLine() const;
    // The file in which it announced its port.
    std::string portFile() const { return dir_.file("port"); }
    pid_t pid() const { return server_.pid(); }
    // Sends sig (0: none) and waits up to timeout; the wait status, or
    // nullopt when it did not end in time.
    std::optional<int> stop(int sig, std::chrono::milliseconds timeout);

private:
    phtest::TempDir dir_;
    phtest::HelperServer server_;
};

// A device that accepts connections one at a time, reads each request head
// and its Content-Length body, then answers with fixed bytes.
struct FakeAnswer {
    std::string bytes;       // what the device writes back
    bool readRequest = true; // false: close at once, leaving the request unread
    int holdOpenMs = 0;      // keep the connection this long after writing
    int trickleMs = 0;       // > 0: write the bytes one at a time, this far apart
};

class FakeDevice {
public:
    explicit FakeDevice(FakeAnswer answer);
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
    int port() const { return port_; }

private:
    void serve();
    void trickle(int fd) const;
    FakeAnswer answer_;
    UniqueFd listener_;
    UniqueFd wake_[2];
    int port_ = 0;
    std::thread thread_;
};

// The two entry points of a libPortwardr.so opened with dlopen.
using SendXmlDataFn = int32_t (*)(const char*, const char*, int32_t, const unsigned char*, int32_t,
                                  unsigned char**, int32_t*, const char*, const char*, int32_t);
using SelectSendFn = int32_t (*)(const char*, const char*, int32_t, const unsigned char*, int32_t,
                                 unsigned char**, int32_t*, const char*, const char*, int32_t,
                                 const char*);

struct DlCloser {
    void operator()(void* handle) const;
};

struct CommLibrary {
    std::unique_ptr<void, DlCloser> handle;
    SendXmlDataFn sendXmlData = nullptr;
    SelectSendFn selectSend = nullptr;
};

CommLibrary openCommLibrary(const std::string& path);
std::string driverRootLibrary();
std::string noPdlFixtureLibrary();

// A small request document made with the XML dictionary writer.
std::vector<unsigned char> makeRequest(const std::string& command);

// A parsed reply; the accessors fail the calling test when an item is missing.
class Reply {
public:
    Reply(const unsigned char* bytes, int32_t size);
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    bool valid() const { return reader_ != nullptr; }
    void* reader() const { return reader_; }
    std::optional<int64_t> getLong(const char* key) const;
    std::optional<std::string> getString(const char* key) const;
    std::optional<std::vector<unsigned char>> getBinary(const char* key) const;

private:
    void* reader_;
};

} // namespace devtest
