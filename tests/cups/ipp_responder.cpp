// SPDX-License-Identifier: Apache-2.0
// ipp_responder: a scripted IPP server on 127.0.0.1 for process tests of the
// device-URI lookup. It plays the CUPS scheduler for one printer, built on
// libcups's own server-side HTTP and IPP calls, and answers in shapes a real
// cupsd never produces, so that a test can check how a client walks them.
//
//   ipp_responder [--port N] [--port-file F] [--log F] [--printer NAME]
//                 [--device-uri URI]
//                 [--order normal|uri-first|name-last|no-printer-state|silent-lookup|
//                          trickle|trickle-lookup|password|password-lookup|
//                          text-after-name|uri-as-text]
//
// Answers (all successful-ok unless said otherwise):
//   CUPS-Get-Printers whose requested-attributes are exactly printer-name and
//   device-uri (the lookup's request) gets one printer group shaped by --order:
//     normal, no-printer-state   printer-name, device-uri
//     uri-first                  device-uri, printer-name
//     name-last                  printer-name alone (last attribute of all)
//     text-after-name            printer-name, printer-info (the device URI as
//                                text), device-uri
//     uri-as-text                printer-name, device-uri with value tag text
//     silent-lookup              none: the request is logged and never answered,
//                                the connection left open (a stuck scheduler)
//     trickle-lookup             an answer that never ends: "HTTP/1.1 200 OK",
//                                then header lines one byte every 0.2 s, for as
//                                long as the client listens (a scheduler that
//                                always sends a little)
//     password-lookup            401 Unauthorized, WWW-Authenticate: Basic
//   trickle and password answer every request so, the destination list's
//   first of all.
//   Any other CUPS-Get-Printers (what cupsGetDests sends) and CUPS-Get-Default
//   get the printer as a destination: printer-name, printer-state idle
//   (left out with no-printer-state), printer-state-reasons none,
//   printer-is-accepting-jobs true, device-uri.
//   Every other operation: server-error-operation-not-supported.
//   device-uri is left out everywhere when --device-uri is not given.
//
// The log holds one line per request, written whole:
//   operation-id=0x4002 version=2.0 request-id=1 resource=/
//   attributes-charset=utf-8 attributes-natural-language=en
//   requested-attributes=printer-name,device-uri
// (one line; an attribute the request lacks is left out, and one with an
// unexpected value tag is written NAME[tag]=VALUE).
//
// Once listening it writes the port to --port-file (whole, by rename) and
// prints "ipp_responder listening on 127.0.0.1:PORT". SIGTERM ends it with
// status 0. Several connections are served at once, since libcups keeps its
// default connection open while a client opens another one of its own.

#include "full_io.h"
#include "ipp_walk.h"
#include "unique_fd.h"

#include <cups/cups.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr double kClientTimeoutSeconds = 5.0;

enum class Order {
    Normal,
    UriFirst,
    NameLast,
    NoPrinterState,
    SilentLookup,
    Trickle,
    TrickleLookup,
    Password,
    PasswordLookup,
    TextAfterName,
    UriAsText,
};

// How one request is answered, beside a response built from --order.
enum class Answer { Respond, Silence, Trickle, Password };

constexpr auto kTrickleStep = std::chrono::milliseconds(200);
// However long a client listens, a trickle ends after this.
constexpr auto kTrickleLife = std::chrono::minutes(10);

struct Options {
    int port = 0;
    std::string portFile;
    std::string logFile;
    std::string printer = "phqueue";
    std::string deviceUri; // empty: no device-uri attribute at all
    Order order = Order::Normal;
};

using ph::ippwalk::HttpPtr;
using ph::ippwalk::IppPtr;

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

// --- options ---------------------------------------------------------------

std::optional<Order> parseOrder(const char* text) {
    static constexpr std::pair<const char*, Order> names[] = {
        {"normal", Order::Normal},
        {"uri-first", Order::UriFirst},
        {"name-last", Order::NameLast},
        {"no-printer-state", Order::NoPrinterState},
        {"silent-lookup", Order::SilentLookup},
        {"trickle", Order::Trickle},
        {"trickle-lookup", Order::TrickleLookup},
        {"password", Order::Password},
        {"password-lookup", Order::PasswordLookup},
        {"text-after-name", Order::TextAfterName},
        {"uri-as-text", Order::UriAsText},
    };
    for (const auto& [name, order] : names) {
        if (std::strcmp(text, name) == 0) {
            return order;
        }
    }
    return std::nullopt;
}

std::optional<int> parsePort(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

void printUsage() {
    std::fputs("usage: ipp_responder [--port N] [--port-file F] [--log F] [--printer NAME]\n"
               "                     [--device-uri URI]\n"
               "                     [--order "
               "normal|uri-first|name-last|no-printer-state|silent-lookup|\n"
               "                              trickle|trickle-lookup|password|password-lookup|\n"
               "                              text-after-name|uri-as-text]\n",
               stderr);
}

std::optional<Options> parseOptions(int argc, char** argv) {
    static const option longOptions[] = {
        {"port", required_argument, nullptr, 'p'},
        {"port-file", required_argument, nullptr, 'f'},
        {"log", required_argument, nullptr, 'l'},
        {"printer", required_argument, nullptr, 'n'},
        {"device-uri", required_argument, nullptr, 'u'},
        {"order", required_argument, nullptr, 'o'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'p': {
            const auto port = parsePort(optarg);
            if (!port) {
                std::fprintf(stderr, "ipp_responder: bad port: %s\n", optarg);
                return std::nullopt;
            }
            options.port = *port;
            break;
        }
        case 'f':
            options.portFile = optarg;
            break;
        case 'l':
            options.logFile = optarg;
            break;
        case 'n':
            options.printer = optarg;
            break;
        case 'u':
            options.deviceUri = optarg;
            break;
        case 'o': {
            const auto order = parseOrder(optarg);
            if (!order) {
                std::fprintf(stderr, "ipp_responder: unknown order: %s\n", optarg);
                return std::nullopt;
            }
            options.order = *order;
            break;
        }
        default:
            printUsage();
            return std::nullopt;
        }
    }
    if (optind != argc || options.printer.empty()) {
        printUsage();
        return std::nullopt;
    }
    return options;
}

// --- files -----------------------------------------------------------------

// A script polling the port file must never see half a number, so it
// appears under its name only once complete.
bool writePortFile(const std::string& path, int port) {
    const std::string tmp = path + ".tmp";
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        return false;
    }
    const std::string text = std::to_string(port) + "\n";
    if (!writeFull(fd.get(), text.data(), text.size()).complete()) {
        unlink(tmp.c_str());
        return false;
    }
    fd.reset();
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// One line per request, each in a single append, so a test reading the log
// while we run sees whole lines only.
class RequestLog {
public:
    bool open(const std::string& path) {
        if (path.empty()) {
            return true;
        }
        fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
        return static_cast<bool>(fd_);
    }
    void write(std::string line) {
        if (!fd_) {
            return;
        }
        line.push_back('\n');
        if (!writeFull(fd_.get(), line.data(), line.size()).complete()) {
            std::perror("ipp_responder: log");
        }
    }

private:
    UniqueFd fd_;
};

// --- socket ----------------------------------------------------------------

UniqueFd openListener(int port, int& boundPort) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return {};
    }
    const int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 16) != 0) {
        return {};
    }
    socklen_t length = sizeof addr;
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return {};
    }
    boundPort = ntohs(addr.sin_port);
    return fd;
}

// --- requests --------------------------------------------------------------

ipp_attribute_t* findOperationAttribute(ipp_t* request, const char* name) {
    for (ipp_attribute_t* attr = ippFirstAttribute(request); attr != nullptr;
         attr = ippNextAttribute(request)) {
        const char* attrName = ippGetName(attr);
        if (ippGetGroupTag(attr) == IPP_TAG_OPERATION && attrName != nullptr &&
            std::strcmp(attrName, name) == 0) {
            return attr;
        }
    }
    return nullptr;
}

std::string describeAttribute(ipp_t* request, const char* name, ipp_tag_t expectedTag) {
    ipp_attribute_t* attr = findOperationAttribute(request, name);
    if (attr == nullptr) {
        return {};
    }
    std::string text = " ";
    text += name;
    if (ippGetValueTag(attr) != expectedTag) {
        text += "[";
        text += ippTagString(ippGetValueTag(attr));
        text += "]";
    }
    text += "=";
    char value[2048];
    ippAttributeString(attr, value, sizeof value);
    return text + value;
}

std::string describeRequest(ipp_t* request, const char* resource) {
    int minor = 0;
    const int major = ippGetVersion(request, &minor);
    char head[128];
    std::snprintf(head, sizeof head, "operation-id=0x%04x version=%d.%d request-id=%d",
                  static_cast<unsigned>(ippGetOperation(request)), major, minor,
                  ippGetRequestId(request));
    return std::string(head) + " resource=" + resource +
           describeAttribute(request, "attributes-charset", IPP_TAG_CHARSET) +
           describeAttribute(request, "attributes-natural-language", IPP_TAG_LANGUAGE) +
           describeAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
}

// True for the lookup's request: requested-attributes of exactly
// printer-name and device-uri, in either order.
bool asksForNameAndUriOnly(ipp_t* request) {
    ipp_attribute_t* attr = findOperationAttribute(request, "requested-attributes");
    if (attr == nullptr || ippGetCount(attr) != 2) {
        return false;
    }
    bool name = false;
    bool uri = false;
    for (int i = 0; i < 2; ++i) {
        const char* value = ippGetString(attr, i, nullptr);
        if (value == nullptr) {
            return false;
        }
        name = name || std::strcmp(value, "printer-name") == 0;
        uri = uri || std::strcmp(value, "device-uri") == 0;
    }
    return name && uri;
}

void addPrinterName(ipp_t* response, const Options& options) {
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                 options.printer.c_str());
}

void addDeviceUri(ipp_t* response, const Options& options) {
    if (!options.deviceUri.empty()) {
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                     options.deviceUri.c_str());
    }
}

void addLookupGroup(ipp_t* response, const Options& options) {
    switch (options.order) {
    case Order::Normal:
    case Order::NoPrinterState:
    case Order::SilentLookup:
    case Order::Trickle:
    case Order::TrickleLookup:
    case Order::Password:
    case Order::PasswordLookup:
        addPrinterName(response, options);
        addDeviceUri(response, options);
        break;
    case Order::UriFirst:
        addDeviceUri(response, options);
        addPrinterName(response, options);
        break;
    case Order::NameLast:
        addPrinterName(response, options);
        break;
    case Order::TextAfterName:
        addPrinterName(response, options);
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                     options.deviceUri.c_str());
        addDeviceUri(response, options);
        break;
    case Order::UriAsText:
        addPrinterName(response, options);
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "device-uri", nullptr,
                     options.deviceUri.c_str());
        break;
    }
}

void addDestinationGroup(ipp_t* response, const Options& options) {
    addPrinterName(response, options);
    if (options.order != Order::NoPrinterState) {
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    }
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr,
                 "none");
    ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    addDeviceUri(response, options);
}

IppPtr buildResponse(ipp_t* request, const Options& options) {
    IppPtr response(ippNewResponse(request));
    if (!response) {
        return response;
    }
    switch (ippGetOperation(request)) {
    case IPP_OP_CUPS_GET_PRINTERS:
        if (asksForNameAndUriOnly(request)) {
            addLookupGroup(response.get(), options);
        } else {
            addDestinationGroup(response.get(), options);
        }
        break;
    case IPP_OP_CUPS_GET_DEFAULT:
        addDestinationGroup(response.get(), options);
        break;
    default:
        ippSetStatusCode(response.get(), IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
        break;
    }
    return response;
}

// --- HTTP ------------------------------------------------------------------

int giveUp(http_t*, void*) {
    return 0;
}

bool respondWithoutBody(http_t* http, http_status_t status) {
    httpClearFields(http);
    httpSetLength(http, 0);
    return httpWriteResponse(http, status) == 0;
}

bool respondIpp(http_t* http, ipp_t* response) {
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, ippLength(response));
    if (httpWriteResponse(http, HTTP_STATUS_OK) != 0) {
        return false;
    }
    ippSetState(response, IPP_STATE_IDLE);
    ipp_state_t state;
    while ((state = ippWrite(http, response)) != IPP_STATE_DATA) {
        if (state == IPP_STATE_ERROR) {
            return false;
        }
    }
    return httpFlushWrite(http) >= 0;
}

bool respondPasswordWanted(http_t* http) {
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_WWW_AUTHENTICATE, "Basic realm=\"CUPS\"");
    // A length of 0 makes libcups send the body chunked: the empty chunk
    // ends it, or the client would wait for the rest.
    httpSetLength(http, 0);
    return httpWriteResponse(http, HTTP_STATUS_UNAUTHORIZED) == 0 && httpWrite2(http, "", 0) == 0;
}

// The trickle runs in a child process of its own, which keeps the
// connection when the server lets go of it, so that the server goes on
// serving others. It ends when the client has gone (a write fails), after
// kTrickleLife, or with the server.
void startTrickle(http_t* http) {
    const pid_t server = getpid();
    const pid_t child = fork();
    if (child != 0) {
        return;
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != server) {
        _exit(1);
    }
    // Only the trickled connection stays open in the child: a copy of
    // another one would keep its client from seeing it closed.
    const int fd = httpGetFd(http);
    (void)close_range(3, static_cast<unsigned>(fd) - 1, 0);
    (void)close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
    static constexpr char kStatus[] = "HTTP/1.1 200 OK\r\n";
    static constexpr char kHeader[] = "X-Trickle: 1\r\n";
    if (!sendFull(fd, kStatus, sizeof kStatus - 1).complete()) {
        _exit(0);
    }
    const auto end = std::chrono::steady_clock::now() + kTrickleLife;
    for (size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
        std::this_thread::sleep_for(kTrickleStep);
        if (!sendFull(fd, &kHeader[i % (sizeof kHeader - 1)], 1).complete()) {
            break;
        }
    }
    _exit(0);
}

Answer answerFor(ipp_t* request, const Options& options) {
    const bool lookup =
        ippGetOperation(request) == IPP_OP_CUPS_GET_PRINTERS && asksForNameAndUriOnly(request);
    switch (options.order) {
    case Order::SilentLookup:
        return lookup ? Answer::Silence : Answer::Respond;
    case Order::TrickleLookup:
        return lookup ? Answer::Trickle : Answer::Respond;
    case Order::PasswordLookup:
        return lookup ? Answer::Password : Answer::Respond;
    case Order::Trickle:
        return Answer::Trickle;
    case Order::Password:
        return Answer::Password;
    default:
        return Answer::Respond;
    }
}

// Reads one HTTP request with its IPP message and answers it. Returns
// false when the connection is to be closed (peer gone, bad request, no
// keep-alive).
bool serveRequest(http_t* http, const Options& options, RequestLog& log) {
    char resource[HTTP_MAX_URI];
    const http_state_t method = httpReadRequest(http, resource, sizeof resource);
    if (method == HTTP_STATE_WAITING) {
        return true;
    }
    if (method == HTTP_STATE_ERROR) {
        return false;
    }
    http_status_t status;
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (status != HTTP_STATUS_OK) {
        respondWithoutBody(http, HTTP_STATUS_BAD_REQUEST);
        return false;
    }
    if (method != HTTP_STATE_POST) {
        respondWithoutBody(http, HTTP_STATUS_METHOD_NOT_ALLOWED);
        return false;
    }
    // libcups clients wait up to a second for this before sending the body.
    if (httpGetExpect(http) == HTTP_STATUS_CONTINUE &&
        httpWriteResponse(http, HTTP_STATUS_CONTINUE) != 0) {
        return false;
    }
    if (std::strcmp(httpGetField(http, HTTP_FIELD_CONTENT_TYPE), "application/ipp") != 0) {
        respondWithoutBody(http, HTTP_STATUS_BAD_REQUEST);
        return false;
    }
    IppPtr request(ippNew());
    ipp_state_t state;
    while ((state = ippRead(http, request.get())) != IPP_STATE_DATA) {
        if (state == IPP_STATE_ERROR) {
            respondWithoutBody(http, HTTP_STATUS_BAD_REQUEST);
            return false;
        }
    }
    log.write(describeRequest(request.get(), resource));
    switch (answerFor(request.get(), options)) {
    case Answer::Respond:
        break;
    case Answer::Silence:
        return true; // the client waits until it gives up and closes
    case Answer::Trickle:
        startTrickle(http);
        return false;
    case Answer::Password:
        return respondPasswordWanted(http);
    }
    IppPtr response = buildResponse(request.get(), options);
    if (!response || !respondIpp(http, response.get())) {
        return false;
    }
    return httpGetKeepAlive(http) != HTTP_KEEPALIVE_OFF;
}

// Serves what arrived on one connection, including requests that libcups
// already read ahead into its buffer, where poll cannot see them.
bool serveConnection(http_t* http, const Options& options, RequestLog& log) {
    do {
        if (!serveRequest(http, options, log)) {
            return false;
        }
    } while (httpGetReady(http) > 0);
    return true;
}

// --- main loop -------------------------------------------------------------

// SIGTERM is blocked except while waiting in ppoll, so a request in
// progress is always finished and the signal ends the loop right after.
bool installSignals(sigset_t& waitMask) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Trickles end on their own; nobody waits for them.
    std::signal(SIGCHLD, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    return sigprocmask(SIG_BLOCK, &blocked, &waitMask) == 0;
}

void acceptClient(int listenFd, std::vector<HttpPtr>& clients) {
    HttpPtr http(httpAcceptConnection(listenFd, 1));
    if (!http) {
        return;
    }
    // A client that stops mid-request must not stall the others for long.
    httpSetTimeout(http.get(), kClientTimeoutSeconds, giveUp, nullptr);
    clients.push_back(std::move(http));
}

int serve(int listenFd, const Options& options, RequestLog& log, const sigset_t& waitMask) {
    std::vector<HttpPtr> clients;
    std::vector<pollfd> fds;
    while (!stopRequested) {
        fds.assign(1, pollfd{listenFd, POLLIN, 0});
        for (const auto& client : clients) {
            fds.push_back(pollfd{httpGetFd(client.get()), POLLIN, 0});
        }
        if (ppoll(fds.data(), fds.size(), nullptr, &waitMask) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("ipp_responder: poll");
            return 1;
        }
        // Walk the clients backwards so that erasing one keeps the
        // indexes of those not yet looked at.
        for (size_t i = clients.size(); i-- > 0;) {
            if (fds[i + 1].revents != 0 && !serveConnection(clients[i].get(), options, log)) {
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            acceptClient(listenFd, clients);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        return 2;
    }
    sigset_t waitMask;
    if (!installSignals(waitMask)) {
        std::perror("ipp_responder: signals");
        return 1;
    }
    RequestLog log;
    if (!log.open(options->logFile)) {
        std::fprintf(stderr, "ipp_responder: cannot open log %s: %s\n", options->logFile.c_str(),
                     std::strerror(errno));
        return 1;
    }
    int port = 0;
    const UniqueFd listener = openListener(options->port, port);
    if (!listener) {
        std::fprintf(stderr, "ipp_responder: cannot listen on 127.0.0.1:%d: %s\n", options->port,
                     std::strerror(errno));
        return 1;
    }
    if (!options->portFile.empty() && !writePortFile(options->portFile, port)) {
        std::fprintf(stderr, "ipp_responder: cannot write %s: %s\n", options->portFile.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("ipp_responder listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return serve(listener.get(), *options, log, waitMask);
}
