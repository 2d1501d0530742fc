// SPDX-License-Identifier: Apache-2.0
// commandfilter's cost curves (commandfilter_bench --curves): how the
// filter's time and memory grow with its command file.
//
//   directives per file  10 to 10,000 SendXmlData directives of the
//                        bench's small request, one run of the filter each;
//   payload size         1 KiB to 16 MiB per directive (the filter's own
//                        bound), three directives a file.
// Each in a plain and a gzip command file. Every run is the whole filter as
// the scheduler starts it (argv[0] the queue), under ph_bench_launcher,
// which reports the filter's own processor time and peak resident size;
// elapsed time runs from the start to the end of the filter, with the
// simulated printer and the waiting client in it. The printer answers every
// request with the same small reply, so that only the request grows.
#include "commandfilter_curves.h"

#include "bench_curves.h"
#include "child_process.h"
#include "files.h"
#include "helper_server.h"
#include "temp_dir.h"

#include <cups/cups.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kQueue[] = "phqueue";
constexpr int kPayloadDirectives = 3;
constexpr double kMaxDevicePayload = 16.0 * 1024 * 1024;
constexpr char kReply[] = "<?xml version=\"1.0\"?>\n<dict><long key=\"status\">0</long>"
                          "<string key=\"printer-state\" type=\"text\">idle</string></dict>\n";

using phbench::fail;

// A request of exactly `size` bytes: items, then blanks up to the size.
std::string payloadOf(std::size_t size) {
    const std::string head = "<request>";
    const std::string tail = "</request>";
    std::string payload = head;
    for (int item = 0; payload.size() + 40 + tail.size() <= size; ++item) {
        payload += "<item key=\"tray-" + std::to_string(item) + "\"/>";
    }
    payload.resize(size > tail.size() ? size - tail.size() : 0, ' ');
    return payload + tail;
}

struct Setup {
    const phtest::TempDir& dir;
    std::string ppd;
    std::string deviceUri;
};

void writeCommandFile(const std::string& path, const std::string& text, bool gzip) {
    if (!gzip) {
        phtest::writeFile(path, text);
        return;
    }
    // libcups writes the gzip stream the filter's libcups reads back.
    cups_file_t* file = cupsFileOpen(path.c_str(), "w1");
    if (file == nullptr ||
        cupsFileWrite(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        cupsFileClose(file) != 0) {
        fail("cannot write the gzip command file " + path);
    }
}

phbench::Measure runFilter(const Setup& setup, int directives, const std::string& payload,
                           bool gzip) {
    std::filesystem::remove(setup.dir.file("client.port"));
    phtest::HelperServer client(PH_REPLYCLIENT_PATH, {"--connections", std::to_string(directives)},
                                setup.dir.file("client.port"), "/dev/null", "/dev/null");
    if (client.port() == 0) {
        fail("replyclient did not start " + client.error());
    }
    const std::string line = "SendXmlData.1." + std::to_string(payload.size()) + ".bench." +
                             std::to_string(client.port()) + "\n";
    std::string text;
    text.reserve((line.size() + payload.size()) * static_cast<std::size_t>(directives));
    for (int i = 0; i < directives; ++i) {
        text += line;
        text += payload;
    }
    const std::string commands = setup.dir.file("commands");
    writeCommandFile(commands, text, gzip);
    text = std::string();

    ph::Child filter;
    std::string error;
    const auto start = Clock::now();
    if (!ph::spawnChild(
            {.argv = {PH_LAUNCHER_PATH, "--argv0", kQueue, PH_COMMANDFILTER_PATH, "1", "bench",
                      "bench", "1", "", commands},
             .environment =
                 ph::environmentWith({"PPD=" + setup.ppd, "DEVICE_URI=" + setup.deviceUri}),
             .streams = {.in = ph::kMakePipe, .out = ph::kMakePipe, .err = ph::kInherit},
             .builtHere = true},
            filter, error)) {
        fail(error);
    }
    filter.in.reset();
    const std::vector<unsigned char> output = phtest::readToEnd(filter.out.get());
    int status = 0;
    const bool ended = filter.process.wait(std::chrono::milliseconds(0), status);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::optional<phbench::LauncherReport> use = phbench::launcherReport(output);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !use) {
        fail("commandfilter did not end with status 0 (" + std::to_string(directives) +
             " directives of " + std::to_string(payload.size()) + " bytes)");
    }
    if (client.wait(std::chrono::seconds(60)).exitStatus != 0) {
        fail("the waiting client did not get every answer");
    }
    return {use->cpuMs, elapsed, use->peakKiB, -1};
}

phbench::Curve directiveCurve(const Setup& setup, bool gzip, int rounds) {
    const char* kind = gzip ? "gzip" : "plain";
    phbench::Curve curve(std::string("directives-") + kind,
                         std::string("commandfilter: directives per command file, ") + kind,
                         "directives", phbench::Growth::Count, phbench::sizeLadder(10, 10000, 10));
    const std::string payload = payloadOf(61);
    // Sizes in turn within each round, so that a change in the machine's
    // load falls on every size alike.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t point = 0; point < curve.sizes().size(); ++point) {
            curve.add(point,
                      runFilter(setup, static_cast<int>(curve.sizes()[point]), payload, gzip));
        }
    }
    return curve;
}

phbench::Curve payloadCurve(const Setup& setup, bool gzip, int rounds) {
    const char* kind = gzip ? "gzip" : "plain";
    phbench::Curve curve(std::string("payload-") + kind,
                         std::string("commandfilter: payload per directive (3 a file), ") + kind,
                         "bytes", phbench::Growth::Size,
                         phbench::sizeLadder(1024, kMaxDevicePayload, 4));
    std::vector<std::string> payloads;
    for (double size : curve.sizes()) {
        payloads.push_back(payloadOf(static_cast<std::size_t>(size)));
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t point = 0; point < payloads.size(); ++point) {
            curve.add(point, runFilter(setup, kPayloadDirectives, payloads[point], gzip));
        }
    }
    return curve;
}

} // namespace

void runCommandfilterCurves(int rounds, const std::string& dataPath) {
    std::printf("commandfilter cost curves: %d rounds per size\n", rounds);
    std::fflush(stdout);
    (void)cupsGetOption("keep-libcups-loaded", 0, nullptr);
    const phtest::TempDir dir;
    phtest::writeFile(dir.file("reply.xml"), kReply);
    phtest::HelperServer device(
        PH_DEVICESIM_PATH,
        {"--port", "0", "--log", "/dev/null", "--reply-file", dir.file("reply.xml")},
        dir.file("devsim.port"), dir.file("devsim.out"), dir.file("devsim.out"));
    if (device.port() == 0) {
        fail("devicesim did not start " + device.error());
    }
    const Setup setup{dir, dir.file("queue.ppd"),
                      "usb://127.0.0.1:" + std::to_string(device.port()) + "/"};
    phtest::writeFile(setup.ppd,
                      "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" PH_DRIVER_ROOT "\"\n");
    // Untimed: files, caches and the printer warm.
    (void)runFilter(setup, 10, payloadOf(61), false);

    std::vector<phbench::Curve> curves;
    for (bool gzip : {false, true}) {
        curves.push_back(directiveCurve(setup, gzip, rounds));
    }
    for (bool gzip : {false, true}) {
        curves.push_back(payloadCurve(setup, gzip, rounds));
    }
    device.stop();
    phbench::reportCurves("commandfilter", curves, dataPath);
}
