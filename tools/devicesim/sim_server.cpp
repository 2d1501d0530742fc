// SPDX-License-Identifier: Apache-2.0
// The simulated printer's listener, connection loop and request handling; the
// time bounds and the signal handling are described in sim_server.h, the
// reply in sim_reply.h and the log in sim_log.h.
#include "sim_server.h"

#include "sim_reply.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

volatile sig_atomic_t gStopRequested = 0;

void onStopSignal(int) {
    gStopRequested = 1;
}

// A wait that ran out is final: the connection is given up.
int giveUpOnTimeout(http_t*, void*) {
    return 0;
}

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;

long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char* methodName(http_state_t state) {
    switch (state) {
    case HTTP_STATE_OPTIONS:
        return "OPTIONS";
    case HTTP_STATE_GET:
        return "GET";
    case HTTP_STATE_HEAD:
        return "HEAD";
    case HTTP_STATE_POST:
        return "POST";
    case HTTP_STATE_PUT:
        return "PUT";
    case HTTP_STATE_DELETE:
        return "DELETE";
    case HTTP_STATE_TRACE:
        return "TRACE";
    case HTTP_STATE_CONNECT:
        return "CONNECT";
    default:
        return "";
    }
}

bool containsToken(const char* list, const char* token) {
    return list != nullptr && strcasestr(list, token) != nullptr;
}

// HTTP/1.1 keeps a connection by default, HTTP/1.0 only when asked.
bool clientKeepsAlive(http_t* http) {
    const char* connection = httpGetField(http, HTTP_FIELD_CONNECTION);
    if (httpGetVersion(http) >= HTTP_VERSION_1_1) {
        return !containsToken(connection, "close");
    }
    return containsToken(connection, "keep-alive");
}

bool startResponse(http_t* http, http_status_t status, size_t size, bool keepOpen) {
    httpClearFields(http);
    if (size > 0) {
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "text/xml");
    }
    if (status == HTTP_STATUS_METHOD_NOT_ALLOWED) {
        httpSetField(http, HTTP_FIELD_ALLOW, "POST");
    }
    httpSetKeepAlive(http, keepOpen ? HTTP_KEEPALIVE_ON : HTTP_KEEPALIVE_OFF);
    httpSetLength(http, size);
    return httpWriteResponse(http, status) >= 0;
}

bool writeBody(http_t* http, const unsigned char* body, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = httpWrite2(http, reinterpret_cast<const char*>(body) + sent, size - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return httpFlushWrite(http) >= 0;
}

bool respond(http_t* http, http_status_t status, const unsigned char* body, size_t size,
             bool keepOpen) {
    return startResponse(http, status, size, keepOpen) && writeBody(http, body, size);
}

} // namespace

struct SimServer::Request {
    http_state_t state = HTTP_STATE_ERROR;
    bool keepOpen = false;
    bool targetValid = false;
    RequestTarget target;
    std::vector<unsigned char> body;
    LogEntry entry() const {
        return LogEntry{methodName(state), targetValid ? &target : nullptr, body, 0};
    }
};

bool installStopSignals(sigset_t& waitMask) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopSignals, &waitMask) != 0) {
        return false;
    }
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0 &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

SimServer::SimServer(const SimOptions& options, SimLog& log, const sigset_t& waitMask)
    : options_(options), log_(log), waitMask_(waitMask), busyLeft_(options.busyCount) {}

bool SimServer::listen(int port, std::string& error) {
    // Non-blocking, so that a connection that goes away between poll and
    // accept cannot leave the printer stuck in accept with signals blocked.
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener_) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    (void)setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        listener_.reset();
        return false;
    }
    port_ = ntohs(address.sin_port);
    return true;
}

SimServer::Wait SimServer::waitReadable(int fd, int timeoutMs) const {
    const long long deadline = timeoutMs < 0 ? 0 : monotonicMs() + timeoutMs;
    for (;;) {
        if (gStopRequested) {
            return Wait::Stop;
        }
        timespec limit{};
        timespec* limitPtr = nullptr;
        if (timeoutMs >= 0) {
            const long long left = deadline - monotonicMs();
            if (left <= 0) {
                return Wait::TimedOut;
            }
            limit.tv_sec = static_cast<time_t>(left / 1000);
            limit.tv_nsec = static_cast<long>(left % 1000) * 1000000;
            limitPtr = &limit;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int n = ppoll(&pfd, 1, limitPtr, &waitMask_);
        if (n > 0) {
            return Wait::Ready;
        }
        if (n < 0 && errno != EINTR) {
            return Wait::Failed;
        }
    }
}

bool SimServer::run() {
    while (!gStopRequested) {
        const Wait wait = waitReadable(listener_.get(), -1);
        if (wait == Wait::Stop) {
            break;
        }
        if (wait != Wait::Ready) {
            return false;
        }
        HttpPtr http(httpAcceptConnection(listener_.get(), 1));
        if (http) {
            serveConnection(http.get());
        }
    }
    return true;
}

void SimServer::serveConnection(http_t* http) {
    httpSetTimeout(http, static_cast<double>(options_.waitMs) / 1000.0, giveUpOnTimeout, nullptr);
    for (;;) {
        // Pipelined requests may already sit in libcups's buffer, where
        // poll cannot see them.
        if (httpGetReady(http) == 0 &&
            waitReadable(httpGetFd(http), static_cast<int>(options_.waitMs)) != Wait::Ready) {
            return;
        }
        if (!serveRequest(http)) {
            return;
        }
    }
}

// Returns whether the connection stays open for another request.
bool SimServer::serveRequest(http_t* http) {
    Request request;
    if (!readHead(http, request)) {
        return false;
    }
    if (request.state != HTTP_STATE_POST) {
        LogEntry entry = request.entry();
        entry.status = HTTP_STATUS_METHOD_NOT_ALLOWED;
        log_.write(entry);
        // Whatever body came with it is unread: the connection cannot go on.
        (void)respond(http, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr, 0, false);
        return false;
    }
    if (!readBody(http, request)) {
        return false;
    }
    return answer(http, request);
}

bool SimServer::readHead(http_t* http, Request& request) {
    char raw[8192];
    request.state = httpReadRequest(http, raw, sizeof(raw));
    if (request.state == HTTP_STATE_ERROR || request.state == HTTP_STATE_WAITING) {
        return false; // the client closed or sent nothing in time
    }
    if (methodName(request.state)[0] == '\0') {
        log_.write(request.entry());
        (void)respond(http, HTTP_STATUS_BAD_REQUEST, nullptr, 0, false);
        return false;
    }
    http_status_t status = httpUpdate(http);
    while (status == HTTP_STATUS_CONTINUE) {
        status = httpUpdate(http);
    }
    if (status != HTTP_STATUS_OK) {
        return false;
    }
    // A target as long as the buffer may have been cut: do not guess at it.
    request.targetValid =
        std::strlen(raw) < sizeof(raw) - 1 && parseRequestTarget(raw, request.target);
    request.keepOpen = clientKeepsAlive(http);
    return true;
}

// Refuses bodies it cannot delimit or will not hold; the connection ends
// there because the body stays unread.
bool SimServer::refuseBody(http_t* http, const Request& request) {
    const char* length = httpGetField(http, HTTP_FIELD_CONTENT_LENGTH);
    http_status_t status = HTTP_STATUS_CONTINUE;
    if (!httpIsChunked(http) && (length == nullptr || length[0] == '\0')) {
        status = HTTP_STATUS_LENGTH_REQUIRED;
    } else if (httpGetLength2(http) > static_cast<off_t>(kSimMaxRequestBody)) {
        status = HTTP_STATUS_REQUEST_TOO_LARGE;
    } else {
        return false;
    }
    LogEntry entry = request.entry();
    entry.status = status;
    log_.write(entry);
    (void)respond(http, status, nullptr, 0, false);
    return true;
}

// httpRead2 answers 0 both at the end of a body and when a wait inside it
// runs out, so the printer waits itself before each read, counts a
// Content-Length body to its end, and takes a 0 in a chunked body for its
// end only when libcups recorded no error. A request cut short gets no answer.
bool SimServer::readBody(http_t* http, Request& request) {
    if (refuseBody(http, request)) {
        return false;
    }
    const bool chunked = httpIsChunked(http);
    const size_t declared = chunked ? 0 : static_cast<size_t>(httpGetLength2(http));
    char chunk[16384];
    while (chunked || request.body.size() < declared) {
        const size_t room =
            chunked ? sizeof(chunk) : std::min(sizeof(chunk), declared - request.body.size());
        const ssize_t n = httpWait(http, static_cast<int>(options_.waitMs)) == 0
                              ? -1
                              : httpRead2(http, chunk, room);
        if (n == 0 && chunked && httpError(http) == 0) {
            return true;
        }
        if (n <= 0 || request.body.size() + static_cast<size_t>(n) > kSimMaxRequestBody) {
            log_.write(request.entry()); // stalled, cut short or oversized: no answer
            return false;
        }
        request.body.insert(request.body.end(), chunk, chunk + n);
    }
    return true;
}

bool SimServer::answer(http_t* http, Request& request) {
    LogEntry entry = request.entry();
    if (!request.targetValid) {
        entry.status = HTTP_STATUS_BAD_REQUEST;
        log_.write(entry);
        return respond(http, HTTP_STATUS_BAD_REQUEST, nullptr, 0, request.keepOpen) &&
               request.keepOpen;
    }
    const long number = ++postCount_;
    if (options_.silentAfter >= 0 && answeredCount_ >= options_.silentAfter) {
        log_.write(entry);
        holdSilently(http);
        return false;
    }
    ++answeredCount_;
    if (busyLeft_ > 0) {
        --busyLeft_;
        entry.status = HTTP_STATUS_SERVICE_UNAVAILABLE;
        log_.write(entry);
        return respond(http, HTTP_STATUS_SERVICE_UNAVAILABLE, nullptr, 0, request.keepOpen) &&
               request.keepOpen;
    }
    SimReply reply;
    std::span<const unsigned char> body = fixedReply_;
    if (options_.replyPath.empty()) {
        if (!buildSimReply(request.body, number, request.target, reply)) {
            entry.status = HTTP_STATUS_SERVER_ERROR;
            log_.write(entry);
            (void)respond(http, HTTP_STATUS_SERVER_ERROR, nullptr, 0, false);
            return false;
        }
        body = {reply.bytes.get(), reply.size};
    }
    entry.status = HTTP_STATUS_OK;
    log_.write(entry);
    return sendReply(http, body, request.keepOpen) && request.keepOpen;
}

bool SimServer::sendReply(http_t* http, std::span<const unsigned char> body, bool keepOpen) {
    if (options_.dribbleMs == 0) {
        return respond(http, HTTP_STATUS_OK, body.data(), body.size(), keepOpen);
    }
    if (!startResponse(http, HTTP_STATUS_OK, body.size(), keepOpen)) {
        return false;
    }
    for (size_t i = 0; i < body.size(); ++i) {
        if ((i > 0 && !pause(options_.dribbleMs)) || !writeBody(http, body.data() + i, 1)) {
            return false; // stopped, or the client gave up
        }
    }
    return true;
}

// Sleeps, but ends early on a stop signal (false then).
bool SimServer::pause(long ms) const {
    const long long until = monotonicMs() + ms;
    for (;;) {
        if (gStopRequested) {
            return false;
        }
        const long long left = until - monotonicMs();
        if (left <= 0) {
            return true;
        }
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(left / 1000);
        limit.tv_nsec = static_cast<long>(left % 1000) * 1000000;
        (void)ppoll(nullptr, 0, &limit, &waitMask_);
    }
}

// Keeps the connection without answering until the client gives up, so that
// the client meets its own time-out rather than an early close.
void SimServer::holdSilently(http_t* http) {
    const long long deadline = monotonicMs() + kSimSilentHoldSeconds * 1000LL;
    char scratch[4096];
    for (;;) {
        const long long left = deadline - monotonicMs();
        if (left <= 0 || waitReadable(httpGetFd(http), static_cast<int>(left)) != Wait::Ready) {
            return;
        }
        const ssize_t n = ::recv(httpGetFd(http), scratch, sizeof(scratch), 0);
        if (n <= 0 && !(n < 0 && errno == EINTR)) {
            return;
        }
    }
}
