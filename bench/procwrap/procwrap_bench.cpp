// SPDX-License-Identifier: Apache-2.0
// Round trips per second of the procwrap worker, each set beside a floor
// that does everything the worker's requests cost but the worker's own
// code, measured in the same run; the ratio of the two is what the
// worker's framing, dispatch and state add.
//
// Contenders, each a long-lived process started as a driver component
// starts the worker (two pipes, --cmd_fd and --res_fd):
//   - CMD_WRITER_SET alone, against the build's driver root (real XML
//     library); every sample opens a fresh writer first, untimed.
//   - A whole conversation: CMD_WRITER_NEW, four CMD_WRITER_SET,
//     CMD_WRITER_FINISH, CMD_EXCHANGE, three CMD_READER_GET, CMD_RELEASE,
//     in two variants:
//       device  the real device library against the simulated printer, the
//               device URI found through the scripted scheduler (CUPS_SERVER);
//       echo    the recording fixture root (real XML library, a device
//               library that echoes the request, no network).
//     The worker caches the device URI after its first exchange, which
//     happens while recording, before anything is timed.
//   - For each of these, the floor: procwrap_bench_floor (library_floor.cpp),
//     driven through the same client code. It maps what the worker maps,
//     reads each request whole, makes the driver libraries' calls the
//     worker makes for it (the XML building, the exchange with the same
//     device URI, each read, the loads and unloads) in the same order with
//     the same arguments, and answers with the reply frame the worker gave
//     to that request while recording. What the request asks for is written
//     beside the script by this benchmark, so the floor decodes nothing.
//
// The contenders take turns in an order that rotates each round, so a noisy
// neighbour on the shared machine hurts them alike; medians are reported
// with their interquartile spread, ratios taken within each round.
// Every timed reply is checked against the recorded one (command, result,
// size), so a worker failing fast cannot pass for a fast worker.
//
//   procwrap_bench [--rounds N] [--sets N] [--conversations N] [--pin CPU|off]
//                  [--procwrap PATH] [--floor PATH] [--devicesim PATH]
//                  [--responder PATH] [--driver-root DIR] [--echo-root DIR]
//   procwrap_bench --curves [--rounds N] [--conversations N] [--curve-data FILE]
//                  [--pin CPU|off] [--procwrap PATH] [--responder PATH] [--echo-root DIR]
//
// --curves draws the cost curves instead (procwrap_curves.cpp); there
// --conversations is the most conversations one worker runs (100000).
#include "bench_curves.h"
#include "bench_rounds.h"
#include "files.h"
#include "helper_server.h"
#include "procwrap_client.h"
#include "procwrap_curves.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using phtest::TempDir;
using procwrap_client::Bytes;
using procwrap_client::encodeHeader;
using procwrap_client::Payload;
using procwrap_client::Reply;
using procwrap_client::Worker;
namespace cmd = procwrap_client;

constexpr char kPrinter[] = "phqueue";

struct Settings {
    std::string procwrap = PH_PROCWRAP_PATH;
    std::string floor = PH_FLOOR_PATH;
    std::string devicesim = PH_DEVICESIM_PATH;
    std::string responder = PH_IPP_RESPONDER_PATH;
    std::string driverRoot = PH_DRIVER_ROOT;
    std::string echoRoot = PH_ECHO_ROOT;
    int rounds = phbench::defaultRounds();
    int sets = 2000;
    int conversations = 40;
    std::optional<std::string> pin;
};

using phbench::fail;

// ---- command line ------------------------------------------------------

bool parseCount(std::string_view text, int* out) {
    const std::optional<int> count = phbench::parseCount(text);
    *out = count.value_or(0);
    return count.has_value();
}

// Options as "--name value" or "--name=value".
std::optional<Settings> parseSettings(int argc, char** argv) {
    Settings s;
    const std::pair<const char*, std::string*> paths[] = {
        {"--procwrap", &s.procwrap},      {"--floor", &s.floor},
        {"--devicesim", &s.devicesim},    {"--responder", &s.responder},
        {"--driver-root", &s.driverRoot}, {"--echo-root", &s.echoRoot}};
    const std::pair<const char*, int*> counts[] = {
        {"--rounds", &s.rounds}, {"--sets", &s.sets}, {"--conversations", &s.conversations}};
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        std::string_view value;
        const std::size_t equals = arg.find('=');
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return std::nullopt;
        }
        bool known = false;
        if (arg == "--pin") {
            s.pin = std::string(value);
            known = true;
        }
        for (const auto& [name, target] : paths) {
            if (arg == name) {
                *target = std::string(value);
                known = true;
            }
        }
        for (const auto& [name, target] : counts) {
            if (arg == name) {
                if (!parseCount(value, target)) {
                    return std::nullopt;
                }
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return s;
}

// ---- the helper servers ------------------------------------------------

// A helper server of the tests with its request log in the folder; a run
// without it would time nothing.
class Server {
public:
    Server(const std::string& program, std::vector<std::string> args, const TempDir& dir,
           const std::string& name)
        : log_(dir.file(name + ".log")),
          server_(program, withLog(std::move(args), log_), dir.file(name + ".port")) {
        if (server_.port() == 0) {
            fail(program + " did not start listening " + server_.error());
        }
    }

    std::string address() const { return server_.address(); }
    int requestsLogged() const { return static_cast<int>(phtest::readLines(log_).size()); }

private:
    static std::vector<std::string> withLog(std::vector<std::string> args, const std::string& log) {
        args.insert(args.end(), {"--port", "0", "--log", log});
        return args;
    }

    std::string log_;
    phtest::HelperServer server_;
};

// ---- frames ------------------------------------------------------------

Bytes requestFrame(int16_t commandId, const Bytes& payload = {}) {
    return cmd::encodeRequest(commandId, payload);
}

Bytes replyFrame(const Reply& reply) {
    Bytes frame = encodeHeader(reply.commandId, reply.result);
    const Bytes length = encodeHeader(static_cast<int16_t>(reply.payload.size()), 0);
    frame.insert(frame.end(), length.begin(), length.begin() + 2);
    frame.insert(frame.end(), reply.payload.begin(), reply.payload.end());
    return frame;
}

Bytes textBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A request with what it asks of the libraries, in the floor's words
// (library_floor.cpp).
struct Planned {
    Bytes request;
    std::string action;
};

std::string hexOf(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

Planned writerNew(const std::string& root) {
    return {requestFrame(cmd::WriterNew, textBytes(root)), "new\t" + root};
}

// A CMD_WRITER_SET (with its value) or a CMD_READER_GET (without) of item
// 0: operation, index, the value, the key and the type or none; the floor's
// words are "WORD OP 0 KEY TYPE", and the value in hex for a set.
Planned itemRequest(int16_t commandId, std::string_view word, cmd::Item op, const Bytes* value,
                    std::string_view key, std::optional<std::string_view> extra) {
    Payload payload;
    payload.int32(op).int32(0);
    if (value != nullptr) {
        payload.bytes(*value);
    }
    payload.text(key);
    if (extra) {
        payload.text(*extra);
    } else {
        payload.absentText();
    }
    std::string action = std::string(word) + "\t" + std::to_string(op) + "\t0\t" +
                         std::string(key) + "\t" + std::string(extra.value_or(""));
    if (value != nullptr) {
        action += "\t" + hexOf(*value);
    }
    return {requestFrame(commandId, payload.data()), action};
}

Planned writerSet(cmd::Item op, const Bytes& value, std::string_view key,
                  std::optional<std::string_view> extra = std::nullopt) {
    return itemRequest(cmd::WriterSet, "set", op, &value, key, extra);
}

Planned readerGet(cmd::Item op, std::string_view key,
                  std::optional<std::string_view> extra = std::nullopt) {
    return itemRequest(cmd::ReaderGet, "get", op, nullptr, key, extra);
}

// The device URI is the one the worker will have cached from the
// scheduler.
Planned exchange(const std::string& deviceUri) {
    Payload payload;
    payload.int32(0).int32(0).byte(0).int32(0).text("text1").text(kPrinter).text("text2");
    return {requestFrame(cmd::Exchange, payload.data()),
            std::string("exchange\t") + kPrinter + "\t" + deviceUri + "\t0\ttext1\ttext2\t0"};
}

// The one CMD_WRITER_SET of the set contender: a string item, the kind a
// driver request carries most.
Planned documentNameSet() {
    return writerSet(cmd::String, textBytes("quarterly-report.pdf"), "document-name", "text");
}

// A whole conversation; `gets` are the reads that fit the reply the
// variant's device gives.
std::vector<Planned> conversation(const std::string& root, const std::string& deviceUri,
                                  std::vector<Planned> gets) {
    Bytes blob(64);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<unsigned char>(i * 37);
    }
    std::vector<Planned> steps = {writerNew(root),
                                  writerSet(cmd::Long, cmd::le64(4711), "job-id"),
                                  documentNameSet(),
                                  writerSet(cmd::Double, cmd::leDouble(1.5), "scale"),
                                  writerSet(cmd::Binary, blob, "blob"),
                                  {requestFrame(cmd::WriterFinish), "finish"},
                                  exchange(deviceUri)};
    steps.insert(steps.end(), gets.begin(), gets.end());
    steps.push_back({requestFrame(cmd::Release), "release"});
    return steps;
}

// ---- scripts: requests with the replies the worker gave -------------------

struct Step {
    Bytes request;
    Bytes reply;
    std::string action;
};
using Script = std::vector<Step>;

Reply roundTrip(Worker& peer, const Bytes& request) {
    peer.sendRaw(request);
    std::optional<Reply> reply = peer.readReply();
    if (!reply) {
        fail("no reply (the peer has gone or is stuck)");
    }
    return *std::move(reply);
}

// Every step must succeed, or the figures would time a failure.
Step recordStep(Worker& worker, const Planned& planned, const std::string& what) {
    const Reply reply = roundTrip(worker, planned.request);
    if (reply.result != 0) {
        fail(what + ": command " + std::to_string(reply.commandId) + " answered " +
             std::to_string(reply.result) + " while recording");
    }
    return {planned.request, replyFrame(reply), planned.action};
}

Script record(Worker& worker, const std::vector<Planned>& requests, const std::string& what) {
    Script script;
    for (const Planned& planned : requests) {
        script.push_back(recordStep(worker, planned, what));
    }
    return script;
}

void checkedRoundTrip(Worker& peer, const Step& step) {
    const Bytes frame = replyFrame(roundTrip(peer, step.request));
    if (frame.size() != step.reply.size() ||
        !std::equal(frame.begin(), frame.begin() + 4, step.reply.begin())) {
        fail("a reply differs from the recorded one");
    }
}

// One timed sample: round trips per second over `repeats` runs of the
// script, and the mean microseconds of each step.
struct Sample {
    double rate = 0;
    std::vector<double> stepMicros;
};

Sample timeScript(Worker& peer, const Script& script, int repeats) {
    std::vector<Clock::duration> spent(script.size(), Clock::duration::zero());
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
        for (std::size_t k = 0; k < script.size(); ++k) {
            const auto before = Clock::now();
            checkedRoundTrip(peer, script[k]);
            spent[k] += Clock::now() - before;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Sample sample;
    sample.rate = static_cast<double>(repeats) * static_cast<double>(script.size()) / seconds;
    for (const Clock::duration& d : spent) {
        sample.stepMicros.push_back(std::chrono::duration<double, std::micro>(d).count() / repeats);
    }
    return sample;
}

// ---- variants ------------------------------------------------------------

struct Variant {
    std::string title;
    double goal = 0.95;
    std::unique_ptr<Worker> worker;
    std::unique_ptr<Worker> floor;
    Script script;
    int repeats = 0;
    // Sent untimed to both before every timed sample.
    std::optional<Step> prelude;
    std::vector<Sample> workerSamples;
    std::vector<Sample> floorSamples;
};

std::vector<std::string> workerEnv(const TempDir& dir, const std::string& cupsServer) {
    return {"CUPS_SERVER=" + cupsServer, "HOME=" + dir.file("home")};
}

// The floor's script: the prelude's reply first, then the script's.
std::unique_ptr<Worker> startFloor(const Settings& s, const TempDir& dir, const Variant& v,
                                   const std::string& name) {
    const std::string replies = dir.file(name + ".replies");
    const std::string actions = dir.file(name + ".actions");
    std::ofstream replyOut(replies, std::ios::binary | std::ios::trunc);
    std::ofstream actionOut(actions, std::ios::trunc);
    std::vector<const Step*> steps;
    if (v.prelude) {
        steps.push_back(&*v.prelude);
        actionOut << "prelude\t" << v.prelude->action << "\n";
    }
    for (const Step& step : v.script) {
        steps.push_back(&step);
        actionOut << step.action << "\n";
    }
    for (const Step* step : steps) {
        replyOut.write(reinterpret_cast<const char*>(step->reply.data()),
                       static_cast<std::streamsize>(step->reply.size()));
    }
    if (!replyOut.flush() || !actionOut.flush()) {
        fail("cannot write the floor's script in " + dir.path());
    }
    return std::make_unique<Worker>(
        s.floor,
        std::vector<std::string>{"PH_FLOOR_REPLIES=" + replies, "PH_FLOOR_ACTIONS=" + actions});
}

void runPrelude(const Variant& v, Worker& peer) {
    if (v.prelude && roundTrip(peer, v.prelude->request).result != 0) {
        fail(v.title + ": the untimed CMD_WRITER_NEW failed");
    }
}

Variant setVariant(const Settings& s, const TempDir& dir, const std::string& cupsServer) {
    Variant v;
    v.title = "CMD_WRITER_SET";
    v.worker = std::make_unique<Worker>(s.procwrap, workerEnv(dir, cupsServer));
    v.prelude = recordStep(*v.worker, writerNew(s.driverRoot), v.title);
    v.repeats = s.sets;
    v.script = record(*v.worker, {documentNameSet()}, v.title);
    v.floor = startFloor(s, dir, v, "set");
    return v;
}

Variant conversationVariant(const Settings& s, const TempDir& dir, const std::string& title,
                            const std::string& cupsServer, const std::string& root,
                            const std::string& deviceUri, std::vector<Planned> gets,
                            const std::string& name) {
    Variant v;
    v.title = title;
    v.worker = std::make_unique<Worker>(s.procwrap, workerEnv(dir, cupsServer));
    v.repeats = s.conversations;
    v.script = record(*v.worker, conversation(root, deviceUri, std::move(gets)), title);
    v.floor = startFloor(s, dir, v, name);
    return v;
}

// One timed sample of each contender per round (an untimed warm-up round
// when `keep` is false), in the shared rotating order.
void runRounds(std::vector<Variant>& variants, int rounds, bool keep) {
    phbench::interleave(rounds, variants.size() * 2, [&](int, std::size_t slot) {
        Variant& v = variants[slot / 2];
        const int repeats = keep ? v.repeats : std::max(1, v.repeats / 10);
        const bool worker = slot % 2 == 0;
        Worker& peer = worker ? *v.worker : *v.floor;
        runPrelude(v, peer);
        Sample sample = timeScript(peer, v.script, repeats);
        if (keep) {
            (worker ? v.workerSamples : v.floorSamples).push_back(std::move(sample));
        }
    });
}

// ---- report --------------------------------------------------------------

std::vector<double> ratesOf(const std::vector<Sample>& samples) {
    std::vector<double> rates;
    for (const Sample& sample : samples) {
        rates.push_back(sample.rate);
    }
    return rates;
}

// The median with the spread of the rounds, so that noise shows.
double printRate(const char* who, const std::vector<Sample>& samples) {
    const phbench::Spread rates = phbench::spreadOf(ratesOf(samples));
    std::printf("  %-10s %s round trips/s", who, phbench::describe(rates).c_str());
    return rates.median;
}

phbench::Spread ratioOf(const Variant& v) {
    return phbench::spreadOf(phbench::ratiosOf(ratesOf(v.workerSamples), ratesOf(v.floorSamples)));
}

double medianStep(const std::vector<Sample>& samples, std::size_t step) {
    std::vector<double> micros;
    for (const Sample& sample : samples) {
        micros.push_back(sample.stepMicros[step]);
    }
    return phbench::spreadOf(std::move(micros)).median;
}

const char* commandName(const Bytes& request) {
    switch (request[0] | (request[1] << 8)) {
    case cmd::WriterNew:
        return "CMD_WRITER_NEW";
    case cmd::WriterSet:
        return "CMD_WRITER_SET";
    case cmd::WriterFinish:
        return "CMD_WRITER_FINISH";
    case cmd::Exchange:
        return "CMD_EXCHANGE";
    case cmd::ReaderGet:
        return "CMD_READER_GET";
    case cmd::Release:
        return "CMD_RELEASE";
    default:
        return "?";
    }
}

// Where a conversation's time goes, step by step.
void reportSteps(const Variant& v) {
    std::printf("  per step, median us (worker / floor):\n");
    for (std::size_t k = 0; k < v.script.size(); ++k) {
        std::printf("    %-18s %4zu B -> %4zu B  %9.1f / %6.1f\n", commandName(v.script[k].request),
                    v.script[k].request.size(), v.script[k].reply.size(),
                    medianStep(v.workerSamples, k), medianStep(v.floorSamples, k));
    }
}

void report(const Variant& v) {
    std::size_t requestBytes = 0;
    std::size_t replyBytes = 0;
    for (const Step& step : v.script) {
        requestBytes += step.request.size();
        replyBytes += step.reply.size();
    }
    const auto steps = static_cast<double>(v.script.size());
    std::printf("\n%s: %zu round trip(s), %zu request bytes and %zu reply bytes in all\n",
                v.title.c_str(), v.script.size(), requestBytes, replyBytes);
    const double worker = printRate("worker", v.workerSamples);
    if (steps > 1) {
        std::printf(", %.0f conversations/s", worker / steps);
    }
    std::printf("\n");
    (void)printRate("floor", v.floorSamples);
    std::printf("\n");
    std::printf("  worker/floor (round trips per second, per round): %s\n",
                phbench::describe(ratioOf(v)).c_str());
    if (v.script.size() > 1) {
        reportSteps(v);
    }
}

// Ends the peer as its driver would, by closing the command pipe; it must
// end with status 0 and without a sanitizer report. (The worker's lines
// about the ended command pipe are its ordinary farewell.)
bool endedCleanly(Worker& peer, const std::string& what) {
    peer.closeCommandPipe();
    const int status = peer.waitForExit();
    const std::string err = peer.takeStderr();
    const bool sanitizerSpoke = err.find("Sanitizer") != std::string::npos ||
                                err.find("runtime error") != std::string::npos;
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || sanitizerSpoke) {
        std::fprintf(stderr, "procwrap_bench: %s ended with wait status %d: %s\n", what.c_str(),
                     status, err.c_str());
        return false;
    }
    return true;
}

bool usable(const std::string& path) {
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

int runBench(const Settings& s) {
    std::signal(SIGPIPE, SIG_IGN);
    for (const std::string* path : {&s.procwrap, &s.floor, &s.devicesim}) {
        if (access(path->c_str(), X_OK) != 0) {
            fail("cannot run " + *path);
        }
    }
    if (!usable(s.responder)) {
        std::printf("no scripted scheduler (pass --responder, or build with the tests): "
                    "only CMD_WRITER_SET is measured\n");
    }
    const bool withDevice = usable(s.responder);
    const bool withEcho = withDevice && usable(s.echoRoot + "/Libs/libPortwardr.so");
    if (withDevice && !withEcho) {
        std::printf("no echoing fixture root (pass --echo-root, or build with the tests): "
                    "the echo conversation is left out\n");
    }

    phbench::pinAsAsked(s.pin);
    std::fflush(stdout);
    TempDir dir;
    std::filesystem::create_directory(dir.file("home"));
    std::unique_ptr<Server> printer;
    std::unique_ptr<Server> scheduler;
    std::string cupsServer = "127.0.0.1:1";
    std::string deviceUri;
    if (withDevice) {
        printer =
            std::make_unique<Server>(s.devicesim, std::vector<std::string>{}, dir, "devicesim");
        deviceUri = "devsim://" + printer->address() + "/";
        scheduler = std::make_unique<Server>(
            s.responder, std::vector<std::string>{"--printer", kPrinter, "--device-uri", deviceUri},
            dir, "responder");
        cupsServer = scheduler->address();
    }

    std::vector<Variant> variants;
    variants.push_back(setVariant(s, dir, cupsServer));
    if (withDevice) {
        variants.push_back(conversationVariant(
            s, dir, "conversation, real device library and simulated printer", cupsServer,
            s.driverRoot, deviceUri,
            {readerGet(cmd::String, "printer-state", "text"),
             readerGet(cmd::String, "X-Device-Printer", "text"), readerGet(cmd::Binary, "request")},
            "device"));
    }
    if (withEcho) {
        variants.push_back(conversationVariant(
            s, dir, "conversation, echoing device library (no network)", cupsServer, s.echoRoot,
            deviceUri,
            {readerGet(cmd::Long, "job-id"), readerGet(cmd::String, "document-name", "text"),
             readerGet(cmd::Double, "scale")},
            "echo"));
    }

    runRounds(variants, 1, false);
    const int lookups = scheduler ? scheduler->requestsLogged() : 0;
    // The worker's while recording, then the worker's and the floor's alike.
    const int exchanges = 1 + 2 * (std::max(1, s.conversations / 10) + s.rounds * s.conversations);
    runRounds(variants, s.rounds, true);

    std::printf("procwrap_bench: %d rounds; medians with the interquartile spread; contenders "
                "take turns\nand each ratio is taken within a round.\n",
                s.rounds);
    for (const Variant& v : variants) {
        report(v);
    }
    if (scheduler && scheduler->requestsLogged() != lookups) {
        std::printf("\nnote: the worker asked the scheduler again while being timed\n");
    }
    if (printer && printer->requestsLogged() != exchanges) {
        std::printf("\nnote: the simulated printer saw %d requests, %d were sent\n",
                    printer->requestsLogged(), exchanges);
    }

    std::printf("\n");
    for (const Variant& v : variants) {
        std::printf("%s\n", phbench::goalLine(v.title + ": worker/floor", phbench::Compare::AtLeast,
                                              v.goal, ratioOf(v))
                                .c_str());
    }
    if (!withEcho) {
        std::printf("goal: conversation worker/floor >= 0.95: not measured (no echoing fixture "
                    "root)\n");
    }

    bool clean = true;
    for (Variant& v : variants) {
        clean = endedCleanly(*v.worker, v.title + " worker") && clean;
        clean = endedCleanly(*v.floor, v.title + " floor") && clean;
    }
    return clean ? 0 : 1;
}

// --curves and its options; -1 for a bad command line.
int runCurves(int argc, char** argv) {
    const std::optional<phbench::CurveOptions> options = phbench::parseCurveOptions(argc, argv);
    if (!options) {
        return -1;
    }
    ProcwrapCurvePaths paths{PH_PROCWRAP_PATH, PH_IPP_RESPONDER_PATH, PH_ECHO_ROOT};
    int conversations = 100000;
    for (const auto& [name, value] : options->others) {
        if (name == "--procwrap") {
            paths.procwrap = value;
        } else if (name == "--responder") {
            paths.responder = value;
        } else if (name == "--echo-root") {
            paths.echoRoot = value;
        } else if (name == "--conversations" && phbench::parseCount(value)) {
            conversations = *phbench::parseCount(value);
        } else {
            return -1;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    phbench::pinAsAsked(options->pin);
    return phbench::runReported("procwrap_bench", [&] {
        runProcwrapCurves(paths, options->rounds, conversations, options->dataPath);
        return 0;
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--curves") {
        const int status = runCurves(argc, argv);
        if (status >= 0) {
            return status;
        }
        std::fputs("usage: procwrap_bench --curves [--rounds N] [--conversations N] "
                   "[--curve-data FILE] [--pin CPU|off]\n"
                   "                      [--procwrap PATH] [--responder PATH] "
                   "[--echo-root DIR]\n",
                   stderr);
        return 2;
    }
    const std::optional<Settings> settings = parseSettings(argc, argv);
    if (!settings) {
        std::fputs("usage: procwrap_bench [--rounds N] [--sets N] [--conversations N] "
                   "[--pin CPU|off]\n"
                   "                      [--procwrap PATH] [--echo PATH] [--devicesim PATH]\n"
                   "                      [--responder PATH] [--driver-root DIR] "
                   "[--echo-root DIR]\n",
                   stderr);
        return 2;
    }
    return phbench::runReported("procwrap_bench", [&] { return runBench(*settings); });
}
