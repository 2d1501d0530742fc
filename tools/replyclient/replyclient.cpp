// SPDX-License-Identifier: Apache-2.0
// replyclient: the waiting side of the command-file filter's loopback reply.
// It listens on 127.0.0.1, and for each connection reads the length text
// (or the failure mark "-1"), acknowledges, reads exactly that many answer
// bytes and prints or saves them. Options make it one of the awkward
// clients that tests need; see usage() below.
#include "full_io.h"
#include "ph_version.h"
#include "poll_wait.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Plays the receiving end of the command-file filter's reply over loopback TCP, one connection at
// a time. main parses the options, opens the listener, announces the port and then passes each
// accepted socket to serveConnection, which reads the length text and picks the path the options
// ask for. receiveAnswer collects the bytes and deliverAnswer prints or saves them. One deadline
// per connection is handed down through all the reads, and a single missing answer makes the exit
// status 1.
constexpr size_t kLengthTextMax = 128;

// The connection lines listed here repeat the texts passed to report(), so a change to one has to
// be made in the other.
const char kUsage[] =
    "usage: replyclient [options]\n"
    "Waits on a loopback port for the replies of the command-file filter.\n"
    "\n"
    "  --port N              listen on 127.0.0.1:N; 0 (the default) picks a free port\n"
    "  --port-file FILE      write the port number to FILE once listening\n"
    "  --connections N       serve N connections one after another (default 1)\n"
    "  --save-dir DIR        save answer I to DIR/answer-I instead of printing it\n"
    "  --ack TEXT            acknowledgement to send (default \"OK\")\n"
    "  --no-ack              never acknowledge; wait until the filter closes\n"
    "  --close-after-ack     acknowledge, then close at once without reading the\n"
    "                        answer\n"
    "  --close-after-answer  close right after the answer instead of sending a\n"
    "                        final acknowledgement\n"
    "  --timeout SECONDS     give up waiting for a connection or for the filter\n"
    "                        after this long (default 30)\n"
    "  --help, -h            print this help\n"
    "  --version             print the version\n"
    "\n"
    "Exchange, per connection: the filter sends the answer length as decimal digits\n"
    "(or \"-1\" for a failed directive and closes); the client acknowledges with any\n"
    "text; the filter sends exactly that many bytes; the client sends a final\n"
    "acknowledgement and waits for the filter to close.\n"
    "\n"
    "Standard output: \"replyclient listening on 127.0.0.1:PORT\", then the answers\n"
    "unless --save-dir is given. Standard error: one line per connection:\n"
    "  replyclient: connection I: answer N bytes\n"
    "  replyclient: connection I: failure\n"
    "  replyclient: connection I: length N, not acknowledged, closed by the filter\n"
    "  replyclient: connection I: length N, closed after the acknowledgement\n"
    "  replyclient: connection I: length N, only M bytes before the filter closed\n"
    "  replyclient: connection I: protocol error (...)\n"
    "  replyclient: connection I: timed out (...)\n"
    "Needs: a commandfilter run (through a CUPS queue, or started by hand) whose\n"
    "command file names this port; with --save-dir, a folder it may write in.\n"
    "Exit status: 0 when every connection brought a whole answer, 1 otherwise,\n"
    "2 for bad options, a --save-dir it cannot write in, or when the port cannot\n"
    "be opened.\n";

// Only Normal can lead to a delivered answer; with the other two serveConnection returns false, so
// the program ends with status 1 even when the exchange went as asked.
enum class AckMode { Normal, Never, CloseAfter };

struct Options {
    unsigned port = 0;
    std::string portFile;
    long connections = 1;
    std::string saveDir;
    std::string ack = "OK";
    AckMode ackMode = AckMode::Normal;
    bool closeAfterAnswer = false;
    // One allowance for waiting for a connection and serving it, not a limit per read.
    int timeoutSeconds = 30;
};

using Clock = std::chrono::steady_clock;

// Accepts the text only if all of it is a number within low to high: "12x", an empty text and an
// overflowing number fail. Leading spaces and a plus sign pass, as strtol skips them. *out is left
// alone on failure.
bool parseNumber(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    // strtol leaves errno untouched on success, so an old ERANGE would otherwise look like an
    // overflow.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// The flags are tested before hasValue, so they may stand last, while an option that takes a value
// may not. A number out of range makes its branch fail and falls through to the final else, as an
// unknown name does. A repeated option overrides the earlier one, and --no-ack and
// --close-after-ack override each other.
bool parseOptions(int argc, char** argv, Options* options) {
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        const bool hasValue = index + 1 < argc;
        long number = 0;
        if (name == "--no-ack") {
            options->ackMode = AckMode::Never;
        } else if (name == "--close-after-ack") {
            options->ackMode = AckMode::CloseAfter;
        } else if (name == "--close-after-answer") {
            options->closeAfterAnswer = true;
        } else if (!hasValue) {
            return false;
        } else if (name == "--port" && parseNumber(argv[index + 1], 0, 65535, &number)) {
            options->port = static_cast<unsigned>(number);
            ++index;
        } else if (name == "--connections" && parseNumber(argv[index + 1], 1, 100000, &number)) {
            options->connections = number;
            ++index;
        } else if (name == "--timeout" && parseNumber(argv[index + 1], 1, 3600, &number)) {
            options->timeoutSeconds = static_cast<int>(number);
            ++index;
        } else if (name == "--port-file") {
            options->portFile = argv[++index];
        } else if (name == "--save-dir") {
            options->saveDir = argv[++index];
        } else if (name == "--ack" && argv[index + 1][0] != '\0') {
            // An empty text is refused because sending zero bytes puts nothing on the stream, and
            // the filter would see no acknowledgement.
            options->ack = argv[++index];
        } else {
            return false;
        }
    }
    return true;
}

// Waits for fd to become readable; false on time-out or error.
bool waitReadable(int fd, Clock::time_point deadline) {
    // The deadline is a point in time, so successive reads share what is left of it instead of
    // each starting a new time-out.
    pollfd entry{fd, POLLIN, 0};
    return pollWaitUntil(&entry, 1, deadline) > 0;
}

// One read: bytes read, 0 at end of stream, -1 on error, -2 on time-out.
ssize_t readSome(int fd, void* buffer, size_t size, Clock::time_point deadline) {
    // A poll error also ends up as -2, since waitReadable does not tell it from a time-out.
    if (!waitReadable(fd, deadline)) {
        return -2;
    }
    for (;;) {
        // Only an interrupted call is repeated; the data or end of stream that poll saw is still
        // there.
        const ssize_t got = recv(fd, buffer, size, 0);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// Reads until the peer closes; false on time-out or error.
bool drainUntilClosed(int fd, Clock::time_point deadline) {
    char scratch[256];
    for (;;) {
        // Whatever arrives is thrown away; only the end of the stream matters here.
        const ssize_t got = readSome(fd, scratch, sizeof scratch, deadline);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
}

// An empty UniqueFd means failure. *boundPort is set only on success and differs from port when
// that is 0, because the kernel then picks a free one.
UniqueFd listenLoopback(unsigned port, unsigned* boundPort) {
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) {
        return UniqueFd();
    }
    // Lets a new run bind the same port while connections of an earlier run are still in
    // TIME_WAIT.
    const int reuse = 1;
    (void)setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname comes after bind, since only then does the address hold the port the kernel
    // picked. The backlog lets further connections queue while one is being served.
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 16) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return UniqueFd();
    }
    *boundPort = ntohs(address.sin_port);
    return listener;
}

// Holds a reference to the options, which must outlive it; main keeps both. Numbers start at 1 and
// also name the saved files.
struct Connection {
    long number;
    const Options& options;
};

void report(const Connection& connection, const std::string& text) {
    std::fprintf(stderr, "replyclient: connection %ld: %s\n", connection.number, text.c_str());
}

// Empty when the answer was printed or saved, else why not.
std::string deliverAnswer(const Connection& connection, const std::vector<char>& answer) {
    // Answers go out raw, with no separator or added newline between connections.
    if (connection.options.saveDir.empty()) {
        return writeFull(STDOUT_FILENO, answer.data(), answer.size()).complete()
                   ? std::string()
                   : std::strerror(errno);
    }
    const std::string path =
        connection.options.saveDir + "/answer-" + std::to_string(connection.number);
    // Replaces an answer-I left by an earlier run.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return path + ": " + std::strerror(errno);
    }
    const bool written = std::fwrite(answer.data(), 1, answer.size(), file) == answer.size();
    // Kept now, because fclose may change errno before the message is built.
    const int writeError = errno;
    // fclose stands first so that the file is closed even after a short write. It also flushes the
    // buffer, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        return path + ": " + std::strerror(written ? errno : writeError);
    }
    return std::string();
}

// Reads the answer of length bytes and finishes the exchange.
bool receiveAnswer(const Connection& connection, int fd, long length, Clock::time_point deadline) {
    // Relies on serveConnection having checked length to be 1 to INT_MAX, so the cast cannot turn
    // a negative number into a huge size.
    std::vector<char> answer(static_cast<size_t>(length));
    size_t have = 0;
    while (have < answer.size()) {
        // Asks only for what is missing, since TCP may split the answer anywhere: of 10 bytes, a
        // first read of 4 leaves have at 4 and the next asks for 6.
        const ssize_t got = readSome(fd, answer.data() + have, answer.size() - have, deadline);
        if (got <= 0) {
            report(connection, "length " + std::to_string(length) + ", only " +
                                   std::to_string(have) + " bytes before the filter closed");
            return false;
        }
        have += static_cast<size_t>(got);
    }
    // The answer is already whole, so neither a failed acknowledgement nor a filter that stays
    // open past the deadline changes the outcome.
    if (!connection.options.closeAfterAnswer) {
        (void)sendFull(fd, connection.options.ack.data(), connection.options.ack.size());
        (void)drainUntilClosed(fd, deadline);
    }
    // Delivered only after the closing exchange, so the filter does not wait for the disk or the
    // reader of standard output, unless closeAfterAnswer skipped that exchange.
    const std::string failure = deliverAnswer(connection, answer);
    if (!failure.empty()) {
        report(connection,
               "answer " + std::to_string(length) + " bytes could not be saved (" + failure + ")");
        return false;
    }
    report(connection, "answer " + std::to_string(length) + " bytes");
    return true;
}

// Returns true only through receiveAnswer, when the whole answer was received and delivered. The
// caller closes fd.
bool serveConnection(const Connection& connection, int fd, Clock::time_point deadline) {
    // The extra zeroed byte keeps the text terminated even when a read fills all 128 bytes, which
    // strcmp and parseNumber depend on.
    char lengthText[kLengthTextMax + 1] = {};
    const ssize_t got = readSome(fd, lengthText, kLengthTextMax, deadline);
    if (got <= 0) {
        report(connection,
               got == -2 ? "timed out (no length text)" : "protocol error (no length text)");
        return false;
    }
    if (std::strcmp(lengthText, "-1") == 0) {
        // A failure mark must be followed by the filter closing. Both outcomes count as
        // unanswered; only the reported line differs.
        const bool closed = drainUntilClosed(fd, deadline);
        report(connection, closed ? "failure" : "protocol error (more after \"-1\")");
        return false;
    }
    long length = 0;
    // The lower bound of 1 makes "0" a protocol error, as is any negative number other than the
    // "-1" handled above.
    if (!parseNumber(lengthText, 1, INT_MAX, &length)) {
        report(connection, std::string("protocol error (length text \"") + lengthText + "\")");
        return false;
    }
    const std::string lengthPart = "length " + std::to_string(length);
    if (connection.options.ackMode == AckMode::Never) {
        // Any bytes the filter sends without waiting for the acknowledgement are discarded.
        const bool closed = drainUntilClosed(fd, deadline);
        report(connection, lengthPart + (closed ? ", not acknowledged, closed by the filter"
                                                : ", not acknowledged, timed out"));
        return false;
    }
    // Has to go out before the answer is read, because the filter holds the answer back until it
    // is acknowledged.
    if (!sendFull(fd, connection.options.ack.data(), connection.options.ack.size()).complete()) {
        report(connection, lengthPart + ", protocol error (acknowledgement not sent)");
        return false;
    }
    if (connection.options.ackMode == AckMode::CloseAfter) {
        // The end of stream goes out right behind the acknowledgement and the
        // caller closes at once, so the filter sends its answer to a peer
        // that has gone; its writes then fail with EPIPE.
        (void)shutdown(fd, SHUT_WR);
        report(connection, lengthPart + ", closed after the acknowledgement");
        return false;
    }
    return receiveAnswer(connection, fd, length, deadline);
}

// Written under a temporary name and renamed, so that a reader never sees
// a partly written number.
bool writePortFile(const std::string& path, unsigned port) {
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fprintf(file, "%u\n", port) > 0;
    // The order matters: fclose flushes the number to the temporary file, and only a complete file
    // is renamed over path. Both names lie in the same folder, so the rename replaces path in one
    // step.
    return std::fclose(file) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

// Status 2 covers failures before the first connection is awaited, status 1 a connection that
// brought no whole answer.
int main(int argc, char** argv) {
    if (answerVersionOption(argc, argv, "replyclient")) {
        return 0;
    }
    Options options;
    // Help is recognised only as the sole argument; next to others it is an unknown option and
    // ends with status 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Said before the filter is kept waiting, not after its answer has come.
    if (!options.saveDir.empty() && access(options.saveDir.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "replyclient: cannot save answers in %s: %s\n",
                     options.saveDir.c_str(), std::strerror(errno));
        return 2;
    }
    unsigned port = 0;
    UniqueFd listener = listenLoopback(options.port, &port);
    if (listener.get() < 0) {
        std::fprintf(stderr, "replyclient: cannot listen on 127.0.0.1:%u: %s\n", options.port,
                     std::strerror(errno));
        return 2;
    }
    // The port file is written last so that whoever waits for it finds a
    // listening socket.
    std::printf("replyclient listening on 127.0.0.1:%u\n", port);
    // deliverAnswer writes to the descriptor directly, past stdio's buffer. Without the flush this
    // line could come out after the answers, and whoever reads the port from a pipe would wait for
    // it.
    std::fflush(stdout);
    if (!options.portFile.empty() && !writePortFile(options.portFile, port)) {
        std::fprintf(stderr, "replyclient: cannot write %s\n", options.portFile.c_str());
        return 2;
    }
    bool allAnswered = true;
    for (long number = 1; number <= options.connections; ++number) {
        const Connection connection{number, options};
        // Taken anew for each connection, so a slow one does not eat into the time of the next.
        const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
        // A time-out here ends the whole run, even with connections left to serve, whereas a
        // failed accept below costs only its own turn.
        if (!waitReadable(listener.get(), deadline)) {
            report(connection, "timed out (no connection)");
            return 1;
        }
        // Closed at the end of each turn of the loop, which is when the filter sees the connection
        // end.
        UniqueFd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.get() < 0) {
            report(connection,
                   std::string("protocol error (accept: ") + std::strerror(errno) + ")");
            allAnswered = false;
            continue;
        }
        // serveConnection stands on the left of && so that it still runs after an earlier
        // connection has failed.
        allAnswered = serveConnection(connection, accepted.get(), deadline) && allAnswered;
    }
    return allAnswered ? 0 : 1;
}
