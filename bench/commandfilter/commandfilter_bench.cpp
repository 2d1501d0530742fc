// SPDX-License-Identifier: Apache-2.0
// Throughput of commandfilter beside its floor: the same work done without
// the filter. Both contenders carry out the same SendXmlData directives
// against the same simulated printer and hand each answer to the same kind
// of waiting client (a replyclient of their own per round):
//
//   filter  the real program runs a command file of DIRECTIVES directives,
//           started as the scheduler starts it (process start included,
//           as every job pays it);
//   floor   a bare loop in this process does, per directive, the work the
//           filter does for it, with the filter's own pieces
//           and in the same order: the driver root read anew from the
//           queue's PPD (driver_root.h), the library calls (load of the
//           same libprobr.so, every name resolved, Info_Initialize with the
//           rewritten device URI, Info_SendXmlData, Info_Terminate, unload,
//           free of the answer), then the same loopback reply
//           (reply_channel.h): connect, length text, acknowledgement,
//           answer, close. The device URI is rewritten once per round, as
//           the filter rewrites it once per run. A filter is a process of
//           its own, started per job, so the floor also starts the filter's
//           own program once per round, with too few arguments: it is loaded
//           and linked as for a job and ends at its first check (status
//           255). What the floor leaves out is the filter's own work: the
//           command file's opening, reading and parsing, and its checks.
//
// The figure is the filter's directives per second as a fraction of the
// floor's, taken round by round with the two taking turns.
//
//   commandfilter_bench [--rounds N] [--directives N] [--pin CPU|off]
//   commandfilter_bench --curves [--rounds N] [--curve-data FILE] [--pin CPU|off]
//
// --curves draws the cost curves instead (commandfilter_curves.cpp).
#include "bench_curves.h"
#include "bench_rounds.h"
#include "commandfilter_curves.h"
#include "device_uri.h"
#include "driver_root.h"
#include "files.h"
#include "helper_server.h"
#include "info_context.h"
#include "process.h"
#include "reply_channel.h"
#include "temp_dir.h"

#include <cups/cups.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kQueue[] = "phqueue";
constexpr char kInitText[] = "bench";
constexpr int32_t kXmlOption = 1;
constexpr std::string_view kPayload =
    "<request><item key=\"levels\"/><item key=\"tray\"/></request>";

struct Settings {
    int rounds = phbench::defaultRounds();
    int directives = 200;
    std::optional<std::string> pin;
};

using phbench::fail;

// Every wait of the test support has a bound (a limit of 0 counts as one
// millisecond). This one, at ten directives a second, is far beyond any run
// of a working filter: it only ends one that hangs.
std::chrono::milliseconds runLimit(int directives) {
    return std::chrono::seconds(60) + std::chrono::milliseconds(100) * directives;
}

std::optional<Settings> parseSettings(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::optional<int> count = phbench::parseCount(argv[i + 1]);
        if (name == "--rounds" && count) {
            s.rounds = *count;
        } else if (name == "--directives" && count) {
            s.directives = *count;
        } else if (name == "--pin") {
            s.pin = argv[i + 1];
        } else {
            return std::nullopt;
        }
    }
    return argc % 2 == 1 ? std::optional(s) : std::nullopt;
}

// The waiting client of one contender's round: it takes exactly one
// connection per directive and then ends.
std::unique_ptr<phtest::HelperServer> startClient(const phtest::TempDir& dir, int directives,
                                                  const std::string& name) {
    // The last round's port file would pass for this client's.
    std::filesystem::remove(dir.file(name + ".port"));
    auto client = std::make_unique<phtest::HelperServer>(
        PH_REPLYCLIENT_PATH,
        std::vector<std::string>{"--connections", std::to_string(directives), "--save-dir",
                                 dir.path()},
        dir.file(name + ".port"), dir.file(name + ".out"), dir.file(name + ".out"));
    if (client->port() == 0) {
        fail("replyclient did not start " + client->error());
    }
    return client;
}

void expectClientDone(phtest::HelperServer& client, int directives, const char* who) {
    if (client.wait(runLimit(directives)).exitStatus != 0) {
        fail(std::string("the client of the ") + who + " did not get every answer");
    }
}

// ---- the filter -------------------------------------------------------------

struct FilterSetup {
    std::string ppd;
    std::string deviceUri;
};

double filterRate(const phtest::TempDir& dir, const FilterSetup& setup, int directives) {
    auto client = startClient(dir, directives, "filter-client");
    std::string commands;
    for (int index = 0; index < directives; ++index) {
        commands += "SendXmlData." + std::to_string(kXmlOption) + "." +
                    std::to_string(kPayload.size()) + "." + kInitText + "." +
                    std::to_string(client->port()) + "\n" + std::string(kPayload);
    }
    phtest::writeFile(dir.file("commands"), commands);
    const ph::ChildStart filter{
        .argv = {kQueue, "1", "bench", "bench", "1", "", dir.file("commands")},
        .environment = ph::environmentWith({"PPD=" + setup.ppd, "DEVICE_URI=" + setup.deviceUri}),
        .builtHere = true,
        .program = PH_COMMANDFILTER_PATH};
    const auto start = Clock::now();
    const int status =
        phtest::runProgram(filter, dir.file("filter"), runLimit(directives)).exitStatus;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) {
        fail("commandfilter ended with status " + std::to_string(status));
    }
    expectClientDone(*client, directives, "filter");
    return directives / seconds;
}

// ---- the floor -------------------------------------------------------------

// One directive's work, made with the filter's own pieces in the filter's
// order: the driver root from the PPD, load, Info_Initialize,
// Info_SendXmlData, Info_Terminate, unload, then the loopback reply to the
// waiting client.
bool bareDirective(const char* ppd, const char* libraryUri, int32_t clientPort) {
    char driverRoot[kDriverRootSize] = {};
    if (lookupDriverRootIn(ppd, driverRoot) != DriverRootLookup::Found) {
        return false;
    }
    const InfoExchange exchange = {kQueue,
                                   driverRoot,
                                   libraryUri,
                                   reinterpret_cast<const unsigned char*>(kPayload.data()),
                                   static_cast<int32_t>(kPayload.size()),
                                   kXmlOption,
                                   kInitText};
    unsigned char* answer = nullptr;
    int32_t length = 0;
    if (!infoSendXmlData(exchange, &answer, &length)) {
        return false;
    }
    replySendAnswer(clientPort, answer, length);
    std::free(answer);
    return true;
}

// The start every job pays: the filter's program loaded and linked, ended
// by its argument check before it does any work.
void startOnly(const phtest::TempDir& dir, const FilterSetup& setup) {
    const ph::ChildStart filter{
        .argv = {kQueue},
        .environment = ph::environmentWith({"PPD=" + setup.ppd, "DEVICE_URI=" + setup.deviceUri}),
        .builtHere = true,
        .program = PH_COMMANDFILTER_PATH};
    if (phtest::runProgram(filter, dir.file("start-only"), runLimit(0)).exitStatus != 255) {
        fail("commandfilter without its arguments did not end with 255");
    }
}

double floorRate(const phtest::TempDir& dir, const FilterSetup& setup, int directives) {
    auto client = startClient(dir, directives, "floor-client");
    const auto start = Clock::now();
    startOnly(dir, setup);
    const MallocPtr<char> libraryUri = rewriteDeviceUri(setup.deviceUri.c_str());
    if (!libraryUri) {
        fail("the device URI cannot be rewritten");
    }
    for (int index = 0; index < directives; ++index) {
        if (!bareDirective(setup.ppd.c_str(), libraryUri.get(), client->port())) {
            fail("a bare directive failed (library or printer)");
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A reply the client did not get shows here.
    expectClientDone(*client, directives, "floor");
    return directives / seconds;
}

// ---- the run ----------------------------------------------------------------

int runBench(const Settings& s) {
    phbench::pinAsAsked(s.pin);
    std::fflush(stdout);
    // The filter has libcups loaded before it ever loads the library; so
    // must the floor, or it would count loading libcups each time.
    (void)cupsGetOption("keep-libcups-loaded", 0, nullptr);
    const phtest::TempDir dir;
    phtest::HelperServer device(PH_DEVICESIM_PATH, {"--port", "0", "--log", "/dev/null"},
                                dir.file("devsim.port"), dir.file("devsim.out"),
                                dir.file("devsim.out"));
    if (device.port() == 0) {
        fail("devicesim did not start " + device.error());
    }
    FilterSetup setup{dir.file("queue.ppd"),
                      "usb://127.0.0.1:" + std::to_string(device.port()) + "/"};
    phtest::writeFile(setup.ppd,
                      "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" PH_DRIVER_ROOT "\"\n");

    std::vector<double> filter;
    std::vector<double> floor;
    // One untimed round of each first: files, caches and the printer warm.
    (void)filterRate(dir, setup, 10);
    (void)floorRate(dir, setup, 10);
    phbench::interleave(s.rounds, 2, [&](int, std::size_t who) {
        if (who == 0) {
            filter.push_back(filterRate(dir, setup, s.directives));
        } else {
            floor.push_back(floorRate(dir, setup, s.directives));
        }
    });
    device.stop();

    const phbench::Spread ratio = phbench::spreadOf(phbench::ratiosOf(filter, floor));
    std::printf("commandfilter: %d rounds of %d SendXmlData directives, medians with the "
                "interquartile spread\n",
                s.rounds, s.directives);
    std::printf("  filter: %s directives/s (process start included)\n",
                phbench::describe(phbench::spreadOf(filter)).c_str());
    std::printf("  floor:  %s directives/s (a bare start of the filter's program; per directive "
                "the PPD read, library calls, loopback reply)\n",
                phbench::describe(phbench::spreadOf(floor)).c_str());
    std::printf("%s\n", phbench::goalLine("commandfilter directives/s as a fraction of the floor",
                                          phbench::Compare::AtLeast, 0.95, ratio)
                            .c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--curves") {
        const std::optional<phbench::CurveOptions> options = phbench::parseCurveOptions(argc, argv);
        if (!options || !options->others.empty()) {
            std::fputs("usage: commandfilter_bench --curves [--rounds N] [--curve-data FILE] "
                       "[--pin CPU|off]\n",
                       stderr);
            return 2;
        }
        phbench::pinAsAsked(options->pin);
        return phbench::runReported("commandfilter_bench", [&] {
            runCommandfilterCurves(options->rounds, options->dataPath);
            return 0;
        });
    }
    const std::optional<Settings> settings = parseSettings(argc, argv);
    if (!settings) {
        std::fputs("usage: commandfilter_bench [--rounds N] [--directives N] [--pin CPU|off]\n",
                   stderr);
        return 2;
    }
    return phbench::runReported("commandfilter_bench", [&] { return runBench(*settings); });
}
