// SPDX-License-Identifier: Apache-2.0
// Helpers for the device-communication process tests (see the header).
#include "devicecomm_support.h"

#include "files.h"
#include "full_io.h"
#include "ovxmlwrap.h"
#include "poll_wait.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace devtest {

// Supplies the loopback sockets, the child-process printer, the scripted device and the XML
// request and reply wrappers that the tests combine. Reads go through readSome with an absolute
// deadline, so readAll and readRequest bound the whole transfer and not each read. A FakeDevice
// serves from its own thread between constructor and destructor; the wake pipe is written once and
// never drained, so after shutdown every later wait sees it too. Buffers that the XML wrapper
// hands over are owned here and released after their bytes are copied out.
UniqueFd listenLoopback(int backlog, int& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in address is still 0 at bind, so the kernel picks a free one, and getsockname
    // writes the choice back for the caller.
    if (fd.get() < 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd.get(), backlog) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        port = 0;
        return UniqueFd();
    }
    port = ntohs(address.sin_port);
    return fd;
}

UniqueFd connectLoopback(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return UniqueFd();
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    return sendFull(fd, bytes.data(), bytes.size()).complete();
}

namespace {

using Clock = std::chrono::steady_clock;

// Appends what one read brings; false at end of input, error or time-out.
bool readSome(int fd, std::string& out, Clock::time_point deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (pollWaitUntil(&pfd, 1, deadline) <= 0) {
        return false;
    }
    char buffer[65536];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof(buffer));
    } while (n < 0 && errno == EINTR);
    // Zero is the peer's orderly close and a negative count a failure such as a reset; both end
    // the reading, and what out already holds stays.
    if (n <= 0) {
        return false;
    }
    out.append(buffer, static_cast<size_t>(n));
    return true;
}

} // namespace

// A time-out or a reset also returns what came so far, so a caller who must know that the peer
// closed has to look at the elapsed time as well.
std::string readAll(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string out;
    while (readSome(fd, out, deadline)) {
    }
    return out;
}

// Both files live in dir_, which is declared before server_: the folder exists before the child
// starts and is removed only after server_ is destroyed.
SimProcess::SimProcess(std::vector<std::string> args)
    : server_(PH_DEVICESIM_PATH, std::move(args), dir_.file("port"), dir_.file("stdout")) {}

// The newline is kept, so a full line can be told from one still being written: "a\nb" gives
// "a\n", while "a" comes back as it is.
std::string SimProcess::firstLine() const {
    const std::string out = phtest::readFile(dir_.file("stdout"));
    const size_t end = out.find('\n');
    return end == std::string::npos ? out : out.substr(0, end + 1);
}

std::string SimProcess::uri(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()) + "/";
}

// The value is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS, not an exit
// code.
std::optional<int> SimProcess::stop(int sig, std::chrono::milliseconds timeout) {
    const phtest::ProcessResult result = server_.stop(sig, timeout);
    if (result.timedOut || result.waitStatus == -1) {
        return std::nullopt;
    }
    return result.waitStatus;
}

FakeDevice::FakeDevice(FakeAnswer answer) : answer_(std::move(answer)) {
    listener_ = listenLoopback(8, port_);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        wake_[0].reset(fds[0]);
        wake_[1].reset(fds[1]);
    }
    // Started last, because serve uses answer_, listener_ and wake_ from the new thread. The
    // socket already listens, so clients that connect before the first accept wait in its backlog.
    thread_ = std::thread([this] { serve(); });
}

// The join must finish before the members go, since the thread uses them. readRequest does not
// watch the wake pipe, so with a silent client the join can take up to its five-second deadline.
FakeDevice::~FakeDevice() {
    (void)!::write(wake_[1].get(), "x", 1);
    thread_.join();
}

namespace {

// Waits for fd or the wake pipe; true when fd is ready first. A signal
// does not restart the time-out, so a hold or a trickle keeps its length.
bool waitFor(int fd, int wakeFd, int timeoutMs) {
    // poll ignores a negative descriptor, so passing -1 as wakeFd waits on fd alone. When both are
    // ready the wake pipe wins, and shutdown goes ahead of a queued connection.
    pollfd pfds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = pollWait(pfds, 2, timeoutMs);
    return ready > 0 && pfds[1].revents == 0 && pfds[0].revents != 0;
}

void readRequest(int fd) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string request;
    size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
        if (!readSome(fd, request, deadline)) {
            return;
        }
    }
    size_t length = 0;
    const size_t field = request.find("Content-Length: ");
    // A match beyond headEnd belongs to the body and is ignored. Without the field, length stays 0
    // and only the head is awaited. The 16 skips "Content-Length: " with its blank.
    if (field != std::string::npos && field < headEnd) {
        length = std::strtoul(request.c_str() + field + 16, nullptr, 10);
    }
    // With headEnd at 40 and a length of 7, reading goes on until 51 bytes are there: the head,
    // the four-byte blank line and the body.
    while (request.size() < headEnd + 4 + length && readSome(fd, request, deadline)) {
    }
}

} // namespace

void FakeDevice::serve() {
    while (waitFor(listener_.get(), wake_[0].get(), -1)) {
        // The connection closes at the end of each pass, so one client is finished with, hold time
        // included, before the next is accepted.
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) {
            continue;
        }
        if (!answer_.readRequest) {
            continue; // closing with the request unread resets the connection
        }
        readRequest(connection.get());
        if (answer_.trickleMs > 0) {
            trickle(connection.get());
        } else {
            (void)writeAll(connection.get(), answer_.bytes);
        }
        if (answer_.holdOpenMs > 0) {
            (void)waitFor(wake_[0].get(), -1, answer_.holdOpenMs); // ends early on shutdown
        }
    }
}

// Ends early when the device shuts down or the client goes away.
void FakeDevice::trickle(int fd) const {
    // The pause follows the last byte too: 5 bytes at 200 ms keep the connection busy for about a
    // second.
    for (const char byte : answer_.bytes) {
        if (!writeAll(fd, std::string(1, byte)) || waitFor(wake_[0].get(), -1, answer_.trickleMs)) {
            return;
        }
    }
}

void DlCloser::operator()(void* handle) const {
    ::dlclose(handle);
}

CommLibrary openCommLibrary(const std::string& path) {
    CommLibrary library;
    // RTLD_NOW resolves undefined functions at load, so a missing one shows as an empty handle
    // here and not in the middle of a later call.
    library.handle.reset(::dlopen(path.c_str(), RTLD_NOW));
    if (library.handle) {
        library.sendXmlData =
            reinterpret_cast<SendXmlDataFn>(::dlsym(library.handle.get(), "sendXmlData"));
        library.selectSend = reinterpret_cast<SelectSendFn>(
            ::dlsym(library.handle.get(), "selectSendFunctionFromPdlType"));
    }
    // The function pointers must not be used once handle is gone, as its deleter calls dlclose.
    // After a failed load both are null.
    return library;
}

std::string driverRootLibrary() {
    return std::string(PH_DRIVER_ROOT_DIR) + "/Libs/libPortwardr.so";
}

std::string noPdlFixtureLibrary() {
    return std::string(PH_NOPDL_ROOT_DIR) + "/Libs/libPortwardr.so";
}

std::vector<unsigned char> makeRequest(const std::string& command) {
    void* writer = ovxmlwrapSet_New();
    if (writer == nullptr) {
        return {};
    }
    (void)ovxmlwrapSet_String(writer, "command", command.data(),
                              static_cast<int64_t>(command.size()), "text");
    (void)ovxmlwrapSet_Long(writer, "sequence", 7);
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    const int rc = ovxmlwrapSet_Destroy(writer, &bytes, &size, 0);
    // Ownership is taken before rc is checked, so the buffer is released on the failure path as
    // well.
    MallocPtr<unsigned char> owned(bytes);
    if (rc != OVXML_OK || size <= 0) {
        return {};
    }
    return std::vector<unsigned char>(bytes, bytes + size);
}

Reply::Reply(const unsigned char* bytes, int32_t size) : reader_(ovxmlwrapGet_New(bytes, size)) {}

Reply::~Reply() {
    if (reader_ != nullptr) {
        ovxmlwrapGet_Destroy(reader_);
    }
}

// When the reader finds no value the result is nullopt, and the caller decides whether that fails
// the test.
std::optional<int64_t> Reply::getLong(const char* key) const {
    int64_t value = 0;
    if (!ovxmlwrapGet_Long(reader_, key, &value, 0)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> Reply::getString(const char* key) const {
    char* text = nullptr;
    int64_t length = 0;
    if (!ovxmlwrapGet_String(reader_, key, &text, &length, "", 0)) {
        return std::nullopt;
    }
    // Built from the reported length and not up to the first NUL, so zero bytes inside the text
    // survive.
    std::string value(text == nullptr ? "" : text, static_cast<size_t>(length));
    std::free(text);
    return value;
}

std::optional<std::vector<unsigned char>> Reply::getBinary(const char* key) const {
    unsigned char* bytes = nullptr;
    int64_t count = 0;
    if (!ovxmlwrapGet_Binary(reader_, key, &bytes, &count)) {
        return std::nullopt;
    }
    MallocPtr<unsigned char> owned(bytes);
    return std::vector<unsigned char>(bytes, bytes + count);
}

} // namespace devtest
