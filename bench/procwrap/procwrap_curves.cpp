// SPDX-License-Identifier: Apache-2.0
// procwrap's cost curves (procwrap_bench --curves): how the worker's time
// and memory grow with the work. Every curve runs against the echoing
// fixture root (the real XML library, a device library that answers each
// request with the request itself, no network), so that the reply holds
// what the writer wrote; the device URI comes once from the scripted
// scheduler and is cached before anything is timed.
//
//   items set         10 to 10,000 CMD_WRITER_SET of a short text item,
//                     each under its own key, into one writer;
//   request sent      CMD_WRITER_FINISH and CMD_EXCHANGE of a request of 10
//                     to 10,000 items of 1,600 bytes (about 16 MB at the
//                     top, as large as the device exchange's 16 MiB bound
//                     allows);
//   items read        then as many CMD_READER_GET, each item by its key,
//                     from the reply to that request;
//   conversations     10 to 100,000 whole conversations (CMD_WRITER_NEW,
//                     four CMD_WRITER_SET, CMD_WRITER_FINISH, CMD_EXCHANGE,
//                     three CMD_READER_GET, CMD_RELEASE, which unloads both
//                     libraries) on one worker, read after the 10th, 100th,
//                     ... conversation: memory and descriptors must stay
//                     flat. One pass. A long pass spans minutes, over which
//                     the load of a shared machine drifts and a processor
//                     time per instruction with it; so the worker is then
//                     also set against a fresh one, the two taking turns
//                     in chunks of conversations, and the processor time
//                     per conversation of the two compared: a worker that
//                     slowed with age shows there whatever the load did.
// Per size and round of the first three, a fresh worker, so that its peak
// resident size is that size's; time is the worker's own processor time
// (and elapsed time) for the timed commands alone.
#include "procwrap_curves.h"

#include "bench_curves.h"
#include "helper_server.h"
#include "procwrap_client.h"
#include "temp_dir.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using procwrap_client::Bytes;
using procwrap_client::Payload;
using procwrap_client::Worker;
namespace cmd = procwrap_client;

constexpr char kPrinter[] = "phqueue";
constexpr std::size_t kLargeItem = 1600;

using phbench::fail;

Bytes frame(int16_t commandId, const Bytes& payload = {}) {
    return cmd::encodeRequest(commandId, payload);
}

std::string keyOf(int item) {
    char key[32];
    std::snprintf(key, sizeof key, "item-%05d", item);
    return key;
}

Bytes setFrame(int item, std::string_view value) {
    Payload payload;
    payload.int32(cmd::String).int32(0).bytes(Bytes(value.begin(), value.end()));
    payload.text(keyOf(item)).text("text");
    return frame(cmd::WriterSet, payload.data());
}

Bytes getFrame(int item) {
    Payload payload;
    payload.int32(cmd::String).int32(0).text(keyOf(item)).text("text");
    return frame(cmd::ReaderGet, payload.data());
}

Bytes exchangeFrame() {
    cmd::ExchangeRequest request;
    request.printerName = kPrinter;
    return frame(cmd::Exchange, cmd::exchangePayload(request));
}

// One request whose reply must be a success.
void expectOk(Worker& worker, const Bytes& request, const char* what) {
    worker.sendRaw(request);
    const std::optional<cmd::Reply> reply = worker.readReply(120000);
    if (!reply || reply->result != 0) {
        fail(std::string(what) + " failed" +
             (reply ? " with " + std::to_string(reply->result) : std::string(" (no reply)")));
    }
}

struct Context {
    std::string procwrap;
    std::string echoRoot;
    std::vector<std::string> env;
};

// Processor and elapsed time of the worker over `work`.
class Timing {
public:
    explicit Timing(const Worker& worker)
        : pid_(worker.pid()), cpu_(phbench::processCpuMs(pid_)), start_(Clock::now()) {}
    phbench::Measure measure() const {
        return {phbench::processCpuMs(pid_) - cpu_,
                std::chrono::duration<double, std::milli>(Clock::now() - start_).count(),
                phbench::peakResidentKiB(pid_), phbench::openDescriptors(pid_)};
    }

private:
    pid_t pid_;
    double cpu_;
    Clock::time_point start_;
};

void endWorker(Worker& worker) {
    worker.closeCommandPipe();
    const int status = worker.waitForExit();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("a worker did not end cleanly: " + worker.takeStderr());
    }
}

phbench::Measure timeSets(const Context& c, int items) {
    std::vector<Bytes> sets;
    for (int i = 0; i < items; ++i) {
        sets.push_back(setFrame(i, "quarterly-report.pdf"));
    }
    Worker worker(c.procwrap, c.env);
    expectOk(worker, frame(cmd::WriterNew, Bytes(c.echoRoot.begin(), c.echoRoot.end())),
             "CMD_WRITER_NEW");
    const Timing timing(worker);
    for (const Bytes& set : sets) {
        expectOk(worker, set, "CMD_WRITER_SET");
    }
    const phbench::Measure measure = timing.measure();
    endWorker(worker);
    return measure;
}

struct SendAndRead {
    phbench::Measure send;
    phbench::Measure read;
};

SendAndRead timeSendAndRead(const Context& c, int items) {
    const std::string value(kLargeItem, 'v');
    Worker worker(c.procwrap, c.env);
    expectOk(worker, frame(cmd::WriterNew, Bytes(c.echoRoot.begin(), c.echoRoot.end())),
             "CMD_WRITER_NEW");
    for (int i = 0; i < items; ++i) {
        expectOk(worker, setFrame(i, value), "CMD_WRITER_SET");
    }
    std::vector<Bytes> gets;
    for (int i = 0; i < items; ++i) {
        gets.push_back(getFrame(i));
    }
    SendAndRead result;
    const Timing send(worker);
    expectOk(worker, frame(cmd::WriterFinish), "CMD_WRITER_FINISH");
    expectOk(worker, exchangeFrame(), "CMD_EXCHANGE");
    result.send = send.measure();
    const Timing read(worker);
    for (const Bytes& get : gets) {
        expectOk(worker, get, "CMD_READER_GET");
    }
    result.read = read.measure();
    endWorker(worker);
    return result;
}

std::vector<Bytes> conversation(const std::string& root) {
    Payload exchange;
    Bytes blob(64);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<unsigned char>(i * 37);
    }
    Payload binary;
    binary.int32(cmd::Binary).int32(0).bytes(blob).text("blob").absentText();
    Payload number;
    number.int32(cmd::Long).int32(0).bytes(cmd::le64(4711)).text("job-id").absentText();
    Payload scale;
    scale.int32(cmd::Double).int32(0).bytes(cmd::leDouble(1.5)).text("scale").absentText();
    Payload getNumber;
    getNumber.int32(cmd::Long).int32(0).text("job-id").absentText();
    Payload getScale;
    getScale.int32(cmd::Double).int32(0).text("scale").absentText();
    return {frame(cmd::WriterNew, Bytes(root.begin(), root.end())),
            frame(cmd::WriterSet, number.data()),
            setFrame(0, "quarterly-report.pdf"),
            frame(cmd::WriterSet, scale.data()),
            frame(cmd::WriterSet, binary.data()),
            frame(cmd::WriterFinish),
            exchangeFrame(),
            frame(cmd::ReaderGet, getNumber.data()),
            getFrame(0),
            frame(cmd::ReaderGet, getScale.data()),
            frame(cmd::Release)};
}

void converse(Worker& worker, const std::vector<Bytes>& steps, int conversations) {
    for (int i = 0; i < conversations; ++i) {
        for (const Bytes& step : steps) {
            expectOk(worker, step, "a conversation step");
        }
    }
}

struct AgeCheck {
    int age = 0;
    double agedMs = 0; // processor time per conversation, aged worker
    double freshMs = 0;
};

// The aged worker and a fresh one take turns in chunks of conversations,
// so that both meet the same load.
AgeCheck ageCheck(const Context& c, Worker& aged, int age, const std::vector<Bytes>& steps) {
    constexpr int kChunk = 200;
    constexpr int kPairs = 10;
    Worker fresh(c.procwrap, c.env);
    converse(fresh, steps, 10);
    AgeCheck check{age, 0, 0};
    for (int pair = 0; pair < kPairs; ++pair) {
        for (Worker* w : pair % 2 == 0 ? std::vector{&aged, &fresh} : std::vector{&fresh, &aged}) {
            const double before = phbench::processCpuMs(w->pid());
            converse(*w, steps, kChunk);
            (w == &aged ? check.agedMs : check.freshMs) += phbench::processCpuMs(w->pid()) - before;
        }
    }
    check.agedMs /= kChunk * kPairs;
    check.freshMs /= kChunk * kPairs;
    endWorker(fresh);
    return check;
}

phbench::Curve conversationCurve(const Context& c, int most, AgeCheck& age) {
    phbench::Curve curve("conversations", "procwrap: conversations per worker", "conversations",
                         phbench::Growth::Count, phbench::sizeLadder(10, most, 10));
    const std::vector<Bytes> steps = conversation(c.echoRoot);
    Worker worker(c.procwrap, c.env);
    // The device URI is asked for once, before the clock starts.
    converse(worker, steps, 1);
    const Timing timing(worker);
    int done = 0;
    for (std::size_t point = 0; point < curve.sizes().size(); ++point) {
        const int upTo = static_cast<int>(curve.sizes()[point]);
        converse(worker, steps, upTo - done);
        done = upTo;
        curve.add(point, timing.measure());
    }
    age = ageCheck(c, worker, done, steps);
    endWorker(worker);
    return curve;
}

} // namespace

void runProcwrapCurves(const ProcwrapCurvePaths& paths, int rounds, int conversations,
                       const std::string& dataPath) {
    if (paths.responder.empty() || paths.echoRoot.empty() ||
        !std::filesystem::exists(paths.echoRoot + "/Libs/libPortwardr.so")) {
        fail("the curves need the scripted scheduler and the echoing fixture root "
             "(build with the tests, or pass --responder and --echo-root)");
    }
    std::printf("procwrap cost curves: %d rounds per size; the conversations are one pass\n",
                rounds);
    std::fflush(stdout);
    const phtest::TempDir dir;
    std::filesystem::create_directory(dir.file("home"));
    phtest::HelperServer scheduler(paths.responder,
                                   {"--printer", kPrinter, "--device-uri", "devsim://127.0.0.1:9/",
                                    "--port", "0", "--log", dir.file("responder.log")},
                                   dir.file("responder.port"));
    if (scheduler.port() == 0) {
        fail("the scripted scheduler did not start " + scheduler.error());
    }
    const Context c{paths.procwrap,
                    paths.echoRoot,
                    {"CUPS_SERVER=" + scheduler.address(), "HOME=" + dir.file("home")}};

    const std::vector<double> sizes = phbench::sizeLadder(10, 10000, std::sqrt(10.0));
    phbench::Curve sets("sets", "procwrap: CMD_WRITER_SET per request", "items",
                        phbench::Growth::Size, sizes,
                        "the writer holds every item until CMD_WRITER_FINISH, so its memory "
                        "grows with them");
    phbench::Curve send("send", "procwrap: CMD_WRITER_FINISH + CMD_EXCHANGE of 1,600-byte items",
                        "items", phbench::Growth::Size, sizes,
                        "the request and the reply are each one document, held whole");
    phbench::Curve reads("reads", "procwrap: CMD_READER_GET per reply (1,600-byte items)", "items",
                         phbench::Growth::Size, sizes,
                         "the reader holds the whole reply, so its memory grows with it");
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t point = 0; point < sizes.size(); ++point) {
            const int items = static_cast<int>(sizes[point]);
            sets.add(point, timeSets(c, items));
            const SendAndRead result = timeSendAndRead(c, items);
            send.add(point, result.send);
            reads.add(point, result.read);
        }
    }
    std::vector<phbench::Curve> curves = {sets, send, reads};
    AgeCheck age;
    curves.push_back(conversationCurve(c, conversations, age));
    std::printf("\nprocwrap: a worker after %d conversations against a fresh one, taking turns: "
                "%.3f against %.3f ms of processor time per conversation\n",
                age.age, age.agedMs, age.freshMs);
    phbench::reportCurves("procwrap", curves, dataPath);
    std::printf("%s\n", phbench::goalLine("procwrap: processor time per conversation, aged "
                                          "worker / fresh worker",
                                          phbench::Compare::AtMost, 1.1, age.agedMs / age.freshMs)
                            .c_str());
}
