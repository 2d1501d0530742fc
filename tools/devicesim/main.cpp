// SPDX-License-Identifier: Apache-2.0
// devicesim: a simulated printer for tests, benchmarks and the demo. It
// listens on 127.0.0.1, answers each POSTed XML request with an XML reply
// (items in sim_reply.h), can answer "busy" (503) a given number of times or
// fall silent after a given number of answers, logs every request
// (sim_log.h), and stops with status 0 on SIGTERM or SIGINT.
//
// Options (each as "--name value" or "--name=value"):
//   --port N          port on 127.0.0.1; 0, the default, takes any free one
//   --busy N          answer 503 to the first N POSTs
//   --silent-after N  after N answered POSTs, read requests but answer none
//   --wait-ms N       bound on every wait for a client (default 5000)
//   --log FILE        append one line per request (format in sim_log.h)
//   --port-file FILE  write the port there once listening
//   --reply-file FILE answer every POST with FILE's bytes as they are (read
//                     once at start), in place of the reply of sim_reply.h
//   --dribble-ms N    send each reply body one byte at a time, N ms apart
//                     (1 to 60000), as a device on a poor link, or one that
//                     means to hold its client, would
//
// Once it listens it prints "devicesim listening on 127.0.0.1:PORT" on
// standard output and then, with --port-file, writes the port (and a newline)
// to that file, atomically, so a script never reads half a number. Exit status:
// 0 after SIGTERM or SIGINT, 1 when it cannot start, 2 for a bad command line.
#include "full_io.h"
#include "ph_version.h"
#include "sim_log.h"
#include "sim_options.h"
#include "sim_server.h"
#include "unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

bool writePortFile(const std::string& path, int port) {
    std::vector<char> temporary(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof(suffix));
    UniqueFd fd(mkstemp(temporary.data()));
    if (!fd) {
        return false;
    }
    const std::string text = std::to_string(port) + "\n";
    const bool written =
        writeFull(fd.get(), text.data(), text.size()).complete() && fsync(fd.get()) == 0;
    fd.reset();
    if (!written || std::rename(temporary.data(), path.c_str()) != 0) {
        (void)unlink(temporary.data());
        return false;
    }
    return true;
}

bool readReplyFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int runSimulator(int argc, char** argv) {
    if (answerVersionOption(argc, argv, "devicesim")) {
        return 0;
    }
    SimOptions options;
    std::string error;
    if (!parseSimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), kSimUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s", kSimUsage, kSimHelp);
        return 0;
    }
    sigset_t waitMask;
    if (!installStopSignals(waitMask)) {
        std::perror("devicesim: signals");
        return 1;
    }
    SimLog log;
    if (!log.open(options.logPath)) {
        std::fprintf(stderr, "devicesim: %s: %s\n", options.logPath.c_str(), std::strerror(errno));
        return 1;
    }
    SimServer server(options, log, waitMask);
    if (!options.replyPath.empty()) {
        std::vector<unsigned char> reply;
        if (!readReplyFile(options.replyPath, reply)) {
            std::fprintf(stderr, "devicesim: %s: cannot read\n", options.replyPath.c_str());
            return 1;
        }
        server.useReply(std::move(reply));
    }
    if (!server.listen(options.port, error)) {
        std::fprintf(stderr, "devicesim: %s\n", error.c_str());
        return 1;
    }
    // The port file is written last: whoever waits for it also finds the
    // line on standard output.
    std::printf("devicesim listening on 127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    if (!options.portFile.empty() && !writePortFile(options.portFile, server.port())) {
        std::fprintf(stderr, "devicesim: %s: %s\n", options.portFile.c_str(), std::strerror(errno));
        return 1;
    }
    return server.run() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return runSimulator(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("devicesim: out of memory\n", stderr);
        return 1;
    }
}
