// Helpers for the device-communication process tests: the real simulated
// printer as a child process, small hand-made devices on loopback sockets
// that misbehave on purpose, the device-communication library loaded by path,
// and a reader for the printer's XML replies.
#pragma once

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

// A move-only descriptor owner for the tests' own sockets and pipes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A loopback listening socket on a port the kernel picked.
Fd listenLoopback(int backlog, int& port);
// A port that nothing listens on (bound once, then closed again).
int unusedPort();
Fd connectLoopback(int port);

bool writeAll(int fd, const std::string& bytes);
// Reads until the peer closes or timeout passes; returns what came.
std::string readAll(int fd, std::chrono::milliseconds timeout);

// devicesim started with the given extra arguments; it is stopped (SIGKILL
// if it still runs) and reaped when the object goes.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string uri(const char* scheme = "http") const;
    const std::string& firstLine() const { return firstLine_; }
    pid_t pid() const { return pid_; }
    // Sends sig and waits up to timeout; the wait status, or nullopt.
    std::optional<int> stop(int sig, std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string firstLine_;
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
    Fd listener_;
    Fd wake_[2];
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

struct FreeBytes {
    void operator()(unsigned char* p) const { std::free(p); }
};
using OwnedBytes = std::unique_ptr<unsigned char, FreeBytes>;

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

std::string readFile(const std::string& path);

// A folder of its own for one test, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace devtest
