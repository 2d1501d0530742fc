// SPDX-License-Identifier: Apache-2.0
// The HTTP client behind devicePostXml: one connection per exchange, one POST,
// one answer, made with libcups's HTTP calls, all within one deadline.
//
// How the deadline holds
// ----------------------
// The connection is made with what is left of the deadline, and every wait
// of this file for the answer's body is given what is left. libcups itself
// writes the request and reads the answer's header in loops that look at no
// clock from one byte to the next, so a device that trickles its header, or
// drains the request a little at a time, would keep those going as long as
// it liked; a watch thread shuts the connection down at the deadline, which
// ends every wait on it at once. An exchange the watch had to end gives the
// time-out, whatever libcups made of the closed connection.
//
// How the extra fields travel
// ---------------------------
// libcups 2.4 writes and parses only the header fields it knows by number, so
// a field of our own cannot be sent as a header. The fields travel in the
// query string of the request target instead:
//
//   <resource>?<name>=<value>&<name>=<value>...
//
// Names are restricted to letters, digits and '-'; values are percent-encoded
// here (everything but RFC 3986 unreserved characters). httpPost then encodes
// the whole target once more ('%' becomes "%25"), so a receiver decodes the
// target once before it splits the query and decodes each part.
#include "device_http.h"

#include "malloc_ptr.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

// httpPost copies the encoded target into a 1 KiB buffer and silently cuts
// anything longer, which would drop fields without telling anyone.
constexpr size_t kMaxEncodedTarget = 1023;
// A device answer larger than this is not a reply to an XML request.
constexpr off_t kMaxReplySize = 16 * 1024 * 1024;
// A peer that keeps sending "100 Continue" must not keep us forever.
constexpr int kMaxInterimAnswers = 8;
constexpr size_t kFirstChunkCapacity = 4096;

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(int budgetMs) : end_(Clock::now() + std::chrono::milliseconds(budgetMs)) {}
    Clock::time_point end() const { return end_; }
    // What is left for one wait, in milliseconds; 0 once the deadline has
    // passed (libcups reads a wait of 0 as "the default", never as "none").
    // Rounded up: a fraction of a millisecond left is still time left, and
    // rounding it down would report a time-out before the deadline.
    int leftMs() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left);
    }

private:
    Clock::time_point end_;
};

// Shuts a connection down when the deadline passes; see the top of this
// file. stop() must come before the socket closes, so that a descriptor
// number the process has since reused is never shut down.
class DeadlineWatch {
public:
    DeadlineWatch() = default;
    ~DeadlineWatch() { stop(); }
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // False when no thread could be started.
    bool start(int fd, Clock::time_point deadline) noexcept {
        // The watch takes no signals: one meant for the caller's threads
        // must not land on a thread that cannot act on it.
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) {
            return false;
        }
        bool started = true;
        try {
            thread_ = std::thread([this, fd, deadline] { watch(fd, deadline); });
        } catch (...) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return started;
    }

    void stop() noexcept {
        if (!thread_.joinable()) {
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Final once stop() has returned.
    bool expired() const noexcept { return expired_.load(); }

private:
    void watch(int fd, Clock::time_point deadline) noexcept {
        try {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_until(lock, deadline, [this] { return stopping_; })) {
                return;
            }
        } catch (...) {
            // Waiting failed: end the exchange now rather than never.
        }
        expired_.store(true);
        ::shutdown(fd, SHUT_RDWR);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> expired_{false};
    std::thread thread_;
};

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;

using MallocBytes = MallocPtr<unsigned char>;

struct ReplyBuffer {
    MallocBytes bytes;
    size_t size = 0;
};

bool isAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isUnreserved(unsigned char c) {
    return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isValidFieldName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!isAlnum(c) && c != '-') {
            return false;
        }
    }
    return true;
}

void appendPercentEncoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
}

// The length the target will have after httpPost's own encoding, which
// turns '%', spaces, control bytes and bytes above 127 into three characters.
size_t cupsEncodedLength(std::string_view target) {
    size_t length = 0;
    for (const char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        length += (c == '%' || c <= ' ' || c >= 0x80) ? 3 : 1;
    }
    return length;
}

bool isValidResource(const char* resource) {
    return resource != nullptr && resource[0] == '/' && std::strpbrk(resource, "?#") == nullptr;
}

// Builds "<resource>?name=value&..." or reports the arguments as unusable.
DeviceHttpResult buildTarget(const char* resource, const DeviceHttpField* fields, size_t fieldCount,
                             std::string& target) {
    if (!isValidResource(resource) || (fields == nullptr && fieldCount != 0)) {
        return DEVICE_HTTP_ARGUMENT;
    }
    try {
        target = resource;
        for (size_t i = 0; i < fieldCount; ++i) {
            if (!isValidFieldName(fields[i].name) || fields[i].value == nullptr) {
                return DEVICE_HTTP_ARGUMENT;
            }
            target.push_back(i == 0 ? '?' : '&');
            target.append(fields[i].name);
            target.push_back('=');
            appendPercentEncoded(target, fields[i].value);
        }
    } catch (const std::bad_alloc&) {
        return DEVICE_HTTP_MEMORY;
    }
    return cupsEncodedLength(target) <= kMaxEncodedTarget ? DEVICE_HTTP_OK : DEVICE_HTTP_ARGUMENT;
}

// libcups ignores SIGPIPE when it starts up, but a caller may restore the
// default later, and libcups writes to sockets without MSG_NOSIGNAL. So the
// exchange runs with SIGPIPE blocked in this thread, and a SIGPIPE that it
// raised is taken off the thread's pending set before the old mask returns.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~SigpipeGuard() {
        if (!blocked_) {
            return;
        }
        sigset_t pending;
        sigemptyset(&pending);
        if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            while (sigtimedwait(&pipe_, nullptr, &noWait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
    bool blocked_ = false;
};

// libcups asks whether to go on when one of its waits runs out, and also
// when the TLS layer has nothing to hand over yet (gnutls's "again", as after
// a TLS 1.3 session ticket): yes, until the deadline. Without a callback
// libcups would go on for ever retrying a write that the peer never drains.
int retryUntilDeadline(http_t*, void* deadline) {
    return static_cast<const Deadline*>(deadline)->leftMs() > 0 ? 1 : 0;
}

bool isTimeout(int error) {
    return error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK;
}

DeviceHttpResult failureOf(http_t* http) {
    return isTimeout(httpError(http)) ? DEVICE_HTTP_TIMEOUT : DEVICE_HTTP_BAD_ANSWER;
}

struct DeviceAddress {
    char scheme[32];
    char host[256];
    int port;
};

bool isSchemeCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Drivers name devices with schemes such as "multi_usb_nvlk" that a URI
// parser refuses ('_' is not allowed in a scheme). Only the host and port
// matter for the exchange, so such a scheme is read as "http"; a valid one
// is kept, since it decides whether the exchange is encrypted.
bool parsableUri(const char* deviceUri, char (&out)[HTTP_MAX_URI]) {
    const char* colon = std::strchr(deviceUri, ':');
    bool valid = colon != nullptr && colon != deviceUri;
    for (const char* at = deviceUri; valid && at != colon; ++at) {
        valid = isSchemeCharacter(static_cast<unsigned char>(*at));
    }
    const int length = valid || colon == nullptr ? std::snprintf(out, sizeof out, "%s", deviceUri)
                                                 : std::snprintf(out, sizeof out, "http%s", colon);
    return length >= 0 && static_cast<size_t>(length) < sizeof out;
}

DeviceHttpResult parseDeviceUri(const char* deviceUri, DeviceAddress& address) {
    if (deviceUri == nullptr || deviceUri[0] == '\0') {
        return DEVICE_HTTP_NO_URI;
    }
    char uri[HTTP_MAX_URI];
    if (!parsableUri(deviceUri, uri)) {
        return DEVICE_HTTP_BAD_URI;
    }
    char userpass[256];
    char resource[1024];
    const http_uri_status_t status =
        httpSeparateURI(HTTP_URI_CODING_ALL, uri, address.scheme, sizeof(address.scheme), userpass,
                        sizeof(userpass), address.host, sizeof(address.host), &address.port,
                        resource, sizeof(resource));
    if (status < HTTP_URI_STATUS_OK || address.host[0] == '\0' || address.port <= 0 ||
        address.port > 65535) {
        return DEVICE_HTTP_BAD_URI;
    }
    return DEVICE_HTTP_OK;
}

http_encryption_t encryptionFor(const char* scheme) {
    const bool secure = std::strcmp(scheme, "https") == 0 || std::strcmp(scheme, "ipps") == 0;
    return secure ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_NEVER;
}

// Bounds every wait of libcups to what is left of the deadline; false when
// nothing is. libcups turns the seconds back into whole milliseconds by
// truncation, and a result of 0 into a full minute: hence the half. The
// callback only reads the deadline, which outlives the connection.
bool boundWaits(http_t* http, const Deadline& deadline) {
    const int leftMs = deadline.leftMs();
    if (leftMs > 0) {
        httpSetTimeout(http, (leftMs + 0.5) / 1000.0, retryUntilDeadline,
                       const_cast<Deadline*>(&deadline));
    }
    return leftMs > 0;
}

DeviceHttpResult connectDevice(const DeviceAddress& address, const Deadline& deadline,
                               HttpPtr& http) {
    // msec 0 only sets the connection up: connecting separately keeps the
    // cause of a failure readable through httpError.
    http.reset(httpConnect2(address.host, address.port, nullptr, AF_UNSPEC,
                            encryptionFor(address.scheme), 1, 0, nullptr));
    if (!http) {
        return DEVICE_HTTP_REFUSED;
    }
    if (!boundWaits(http.get(), deadline)) {
        return DEVICE_HTTP_TIMEOUT; // the host name lookup took it all
    }
    if (httpReconnect2(http.get(), deadline.leftMs(), nullptr) != 0) {
        return httpError(http.get()) == ETIMEDOUT ? DEVICE_HTTP_TIMEOUT : DEVICE_HTTP_REFUSED;
    }
    // Reconnecting made a new socket: give it the same bounds.
    return boundWaits(http.get(), deadline) ? DEVICE_HTTP_OK : DEVICE_HTTP_TIMEOUT;
}

DeviceHttpResult sendRequest(http_t* http, const std::string& target, const unsigned char* body,
                             int32_t bodySize) {
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "text/xml");
    httpSetField(http, HTTP_FIELD_CONNECTION, "close");
    httpSetLength(http, static_cast<size_t>(bodySize));
    if (httpPost(http, target.c_str()) != 0) {
        return failureOf(http);
    }
    size_t sent = 0;
    while (sent < static_cast<size_t>(bodySize)) {
        const ssize_t n = httpWrite2(http, reinterpret_cast<const char*>(body) + sent,
                                     static_cast<size_t>(bodySize) - sent);
        if (n <= 0) {
            return failureOf(http);
        }
        sent += static_cast<size_t>(n);
    }
    return DEVICE_HTTP_OK;
}

DeviceHttpResult awaitStatus(http_t* http) {
    http_status_t status = HTTP_STATUS_CONTINUE;
    for (int i = 0; i < kMaxInterimAnswers && status == HTTP_STATUS_CONTINUE; ++i) {
        status = httpUpdate(http);
    }
    switch (status) {
    case HTTP_STATUS_OK:
        return DEVICE_HTTP_OK;
    case HTTP_STATUS_SERVICE_UNAVAILABLE:
        return DEVICE_HTTP_BUSY;
    case HTTP_STATUS_ERROR:
        return failureOf(http);
    default:
        return DEVICE_HTTP_BAD_ANSWER;
    }
}

enum class Framing { Length, Chunked, UntilClose };

struct BodyReader {
    http_t* http;
    const Deadline& deadline;
    Framing framing;
};

// httpRead2 answers 0 both at the end of a body and when a wait inside it
// runs out, so each read is preceded by a wait of our own, and a 0 is taken
// for the end only when libcups recorded no time-out, and, for chunked
// bodies, no error at all (a connection closed before the last chunk).
DeviceHttpResult readSome(const BodyReader& in, unsigned char* into, size_t room, size_t& got) {
    got = 0;
    const int leftMs = in.deadline.leftMs();
    if (leftMs == 0 || httpWait(in.http, leftMs) == 0) {
        return DEVICE_HTTP_TIMEOUT;
    }
    const ssize_t n = httpRead2(in.http, reinterpret_cast<char*>(into), room);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return DEVICE_HTTP_OK;
    }
    const int error = httpError(in.http);
    if (n < 0 || isTimeout(error)) {
        return isTimeout(error) ? DEVICE_HTTP_TIMEOUT : DEVICE_HTTP_BAD_ANSWER;
    }
    return in.framing == Framing::Chunked && error != 0 ? DEVICE_HTTP_BAD_ANSWER : DEVICE_HTTP_OK;
}

DeviceHttpResult readExactly(const BodyReader& in, size_t length, ReplyBuffer& reply) {
    reply.bytes.reset(static_cast<unsigned char*>(std::malloc(length)));
    if (!reply.bytes) {
        return DEVICE_HTTP_MEMORY;
    }
    while (reply.size < length) {
        size_t got = 0;
        const DeviceHttpResult result =
            readSome(in, reply.bytes.get() + reply.size, length - reply.size, got);
        if (result != DEVICE_HTTP_OK) {
            return result;
        }
        if (got == 0) {
            return DEVICE_HTTP_BAD_ANSWER; // shorter than its Content-Length
        }
        reply.size += got;
    }
    return DEVICE_HTTP_OK;
}

bool growTo(ReplyBuffer& reply, size_t capacity) {
    void* grown = std::realloc(reply.bytes.get(), capacity);
    if (grown == nullptr) {
        return false;
    }
    (void)reply.bytes.release();
    reply.bytes.reset(static_cast<unsigned char*>(grown));
    return true;
}

// Chunked answers, and answers that end when the device closes, carry no
// length up front: read until the end, but never past the size limit (the
// buffer gets one byte more than the limit to notice a reply beyond it).
DeviceHttpResult readToEnd(const BodyReader& in, ReplyBuffer& reply) {
    constexpr size_t kCeiling = static_cast<size_t>(kMaxReplySize) + 1;
    size_t capacity = 0;
    for (;;) {
        if (reply.size == capacity) {
            if (capacity == kCeiling) {
                return DEVICE_HTTP_BAD_ANSWER;
            }
            capacity = capacity == 0 ? kFirstChunkCapacity : std::min(capacity * 2, kCeiling);
            if (!growTo(reply, capacity)) {
                return DEVICE_HTTP_MEMORY;
            }
        }
        size_t got = 0;
        const DeviceHttpResult result =
            readSome(in, reply.bytes.get() + reply.size, capacity - reply.size, got);
        if (result != DEVICE_HTTP_OK || got == 0) {
            return result;
        }
        reply.size += got;
    }
}

DeviceHttpResult readBody(http_t* http, const Deadline& deadline, ReplyBuffer& reply) {
    const char* declared = httpGetField(http, HTTP_FIELD_CONTENT_LENGTH);
    BodyReader in{http, deadline, Framing::Length};
    if (httpIsChunked(http)) {
        in.framing = Framing::Chunked;
    } else if (declared == nullptr || declared[0] == '\0') {
        in.framing = Framing::UntilClose;
    }
    DeviceHttpResult result;
    if (in.framing == Framing::Length) {
        const off_t length = httpGetLength2(http);
        if (length <= 0 || length > kMaxReplySize) {
            return DEVICE_HTTP_BAD_ANSWER;
        }
        result = readExactly(in, static_cast<size_t>(length), reply);
    } else {
        result = readToEnd(in, reply);
    }
    if (result == DEVICE_HTTP_OK && (reply.size == 0 || reply.size > kMaxReplySize)) {
        return DEVICE_HTTP_BAD_ANSWER;
    }
    return result;
}

bool argumentsUsable(const unsigned char* body, int32_t bodySize, int timeoutMs,
                     unsigned char** reply, int32_t* replySize) {
    return reply != nullptr && replySize != nullptr && bodySize >= 0 &&
           (body != nullptr || bodySize == 0) && timeoutMs > 0;
}

DeviceHttpResult converse(http_t* http, const std::string& target, const unsigned char* body,
                          int32_t bodySize, const Deadline& deadline, ReplyBuffer& reply) {
    DeviceHttpResult result = sendRequest(http, target, body, bodySize);
    if (result == DEVICE_HTTP_OK) {
        result = awaitStatus(http);
    }
    if (result == DEVICE_HTTP_OK) {
        result = readBody(http, deadline, reply);
    }
    return result;
}

DeviceHttpResult exchange(const char* deviceUri, const std::string& target,
                          const unsigned char* body, int32_t bodySize, const Deadline& deadline,
                          ReplyBuffer& reply) {
    DeviceAddress address{};
    DeviceHttpResult result = parseDeviceUri(deviceUri, address);
    const SigpipeGuard quietPipe; // outlives the connection, declared before it
    HttpPtr http;
    if (result == DEVICE_HTTP_OK) {
        result = connectDevice(address, deadline, http);
    }
    if (result != DEVICE_HTTP_OK) {
        return result;
    }
    DeadlineWatch watch; // ends before the connection, declared after it
    if (!watch.start(httpGetFd(http.get()), deadline.end())) {
        return DEVICE_HTTP_MEMORY;
    }
    result = converse(http.get(), target, body, bodySize, deadline, reply);
    watch.stop();
    // A body that "ended" because the watch closed the connection is cut.
    return watch.expired() ? DEVICE_HTTP_TIMEOUT : result;
}

} // namespace

DeviceHttpResult devicePostXml(const char* deviceUri, const char* resource,
                               const unsigned char* body, int32_t bodySize,
                               const DeviceHttpField* fields, size_t fieldCount, int timeoutMs,
                               unsigned char** reply, int32_t* replySize) {
    if (reply != nullptr) {
        *reply = nullptr;
    }
    if (replySize != nullptr) {
        *replySize = 0;
    }
    if (!argumentsUsable(body, bodySize, timeoutMs, reply, replySize)) {
        return DEVICE_HTTP_ARGUMENT;
    }
    const Deadline deadline(timeoutMs);
    std::string target;
    DeviceHttpResult result = buildTarget(resource, fields, fieldCount, target);
    ReplyBuffer answer;
    if (result == DEVICE_HTTP_OK) {
        result = exchange(deviceUri, target, body, bodySize, deadline, answer);
    }
    if (result == DEVICE_HTTP_OK) {
        *replySize = static_cast<int32_t>(answer.size);
        *reply = answer.bytes.release();
    }
    return result;
}
