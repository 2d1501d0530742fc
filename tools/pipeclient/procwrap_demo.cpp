// SPDX-License-Identifier: Apache-2.0
// procwrap-demo: one driver component's conversation with procwrap, printed
// step by step. It builds a small request item by item, has the worker send
// it to the printer of a CUPS queue, and reads the printer's reply back.
//
//   procwrap-demo <procwrap binary> <driver root> <queue name>
//
// kHelp below says what it needs and what it prints.
#include "ph_version.h"
#include "procwrap_client.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

using namespace procwrap_client;

namespace {

const char kUsage[] = "usage: procwrap-demo <procwrap> <driver root> <queue>\n";

const char kHelp[] =
    "Plays a driver component's conversation with the procwrap worker and prints\n"
    "it step by step: it builds a small request item by item (CMD_WRITER_NEW with\n"
    "the driver root, CMD_WRITER_SET, CMD_WRITER_FINISH), has the worker send it to\n"
    "the printer of the queue (CMD_EXCHANGE), reads the printer's reply item by\n"
    "item (CMD_READER_GET) and releases it (CMD_RELEASE). Then it prints what the\n"
    "worker wrote on its standard error, and a summary line last.\n"
    "\n"
    "  <procwrap>     the procwrap program to start\n"
    "  <driver root>  the folder holding Bidi/libovpd_utilr.so and Libs/libPortwardr.so\n"
    "                 (the build's driver-root, or a real driver's install root)\n"
    "  <queue>        a CUPS queue whose device URI names the printer\n"
    "  --help, -h     print this help\n"
    "  --version      print the version\n"
    "\n"
    "Needs: a running CUPS scheduler, named by CUPS_SERVER, with that queue, and a\n"
    "printer answering at the queue's device URI. For a private scheduler and the\n"
    "simulated printer: private-cupsd (installed in\n"
    "<prefix>/share/printer-driver-helpers/privatecups/, in the source tree in\n"
    "tools/privatecups/; private-cupsd start --help) and devicesim (installed in\n"
    "<prefix>/bin/ beside this program, built in tools/devicesim/ of the build\n"
    "tree).\n"
    "Exit status: 0 when every step answered as expected, 1 when one did not,\n"
    "2 for a bad command line.\n";

// Each step shown adds one to steps, and failures counts those among them that went wrong. The
// functions below share both, and main builds the summary line and the exit status from them.
int steps = 0;
int failures = 0;

// The worker call is evaluated as an argument, so a call that throws never gets here and its step
// is counted in main's handler instead. A non-zero result counts as a failure unless expectSuccess
// is false. A request text longer than 44 characters is not cut; it pushes the result to the
// right.
void show(const char* request, const Reply& reply, bool expectSuccess = true) {
    ++steps;
    std::printf("  %-44s -> result %d", request, reply.result);
    if (!reply.payload.empty()) {
        std::printf(", %zu payload bytes", reply.payload.size());
    }
    std::printf("\n");
    if (expectSuccess && reply.result != 0) {
        ++failures;
    }
}

// The caller has already turned the value into text. It is printed without being compared with
// anything: the step fails on the result code alone.
void showValue(const char* request, const Reply& reply, const std::string& value) {
    ++steps;
    std::printf("  %-44s -> result %d, value %s\n", request, reply.result, value.c_str());
    if (reply.result != 0) {
        ++failures;
    }
}

void buildRequest(Worker& worker, const std::string& root) {
    std::printf("Building the request:\n");
    show(("CMD_WRITER_NEW " + root).c_str(), worker.writerNew(root));
    show("CMD_WRITER_SET long job-id = 4711", worker.writerSet(Long, le64(4711), "job-id"));
    // The value is six bare characters with no terminator. The last argument is the extra string
    // argument, which the numeric items leave out.
    show("CMD_WRITER_SET string query = \"status\" (text)",
         worker.writerSet(String, Bytes{'s', 't', 'a', 't', 'u', 's'}, "query", "text"));
    show("CMD_WRITER_SET double scale = 0.75", worker.writerSet(Double, leDouble(0.75), "scale"));
    show("CMD_WRITER_FINISH", worker.writerFinish());
}

void readReply(Worker& worker) {
    std::printf("Reading the printer's reply item by item:\n");
    Reply state = worker.readerGet(String, "printer-state", 0, "text");
    showValue("CMD_READER_GET string printer-state", state, state.text());
    Reply model = worker.readerGet(String, "model", 0, "text");
    showValue("CMD_READER_GET string model", model, model.text());
    Reply number = worker.readerGet(Long, "request-number");
    showValue("CMD_READER_GET long request-number", number, std::to_string(number.number()));
    Reply levels = worker.readerGet(ArrayCount, "levels");
    showValue("CMD_READER_GET array count levels", levels, std::to_string(levels.number()));
    // The element read that follows passes an index and no key, so it depends on the array opened
    // here. The array is closed again before the next read by key.
    show("CMD_READER_GET open array levels", worker.readerGet(OpenArray, "levels"));
    Reply first = worker.readerGetIndexed(ArrayLong, 0);
    showValue("CMD_READER_GET levels[0]", first, std::to_string(first.number()));
    show("CMD_READER_GET close array", worker.readerGet(CloseArray, ""));
    Reply echoed = worker.readerGet(Binary, "request");
    showValue("CMD_READER_GET binary request (echoed)", echoed,
              std::to_string(echoed.payload.size()) + " bytes");
}

// The worker's own messages belong in the transcript, after its end,
// since they explain a step that did not answer as expected.
void showWorkerErrors(Worker& worker) {
    const std::string text = worker.takeStderr();
    std::printf("procwrap's standard error:%s\n", text.empty() ? " (nothing)" : "");
    std::string_view rest = text;
    while (!rest.empty()) {
        // Without a newline, end is npos, substr takes all that is left and the loop stops after
        // this line. The text "a\nb" prints a, then b; a newline at the very end adds no empty
        // line.
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        std::printf("  %.*s\n", static_cast<int>(line.size()), line.data());
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
}

void converse(Worker& worker, const std::string& root, const char* queue) {
    buildRequest(worker, root);
    std::printf("Sending it to the printer of queue %s:\n", queue);
    ExchangeRequest exchange;
    exchange.printerName = queue;
    exchange.retryWhileBusy = true;
    exchange.retryLimit = 3;
    show("CMD_EXCHANGE (device URI looked up in CUPS)", worker.exchange(exchange));
    readReply(worker);
    std::printf("Releasing:\n");
    show("CMD_RELEASE", worker.release());
    // Closed before the wait, since a worker whose command pipe is still open may go on waiting
    // for requests until waitForExit gives up on it.
    worker.closeCommandPipe();
    const int status = worker.waitForExit();
    std::printf("procwrap ended with wait status %d\n", status);
    ++steps;
    // This is a raw wait status, not an exit code: on Linux an exit with code 1 shows as 256. The
    // -1 of a time-out counts as a failure too.
    if (status != 0) {
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (answerVersionOption(argc, argv, "procwrap-demo")) {
        return 0;
    }
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    if (argc != 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Worker worker(argv[1]);
        // The inner try keeps worker alive when converse throws, so that its standard error can
        // still be printed below. The outer one catches what is left, such as a failure to create
        // the worker.
        try {
            converse(worker, argv[2], argv[3]);
        } catch (const std::exception& e) {
            // A worker that stopped answering has usually said why.
            std::printf("procwrap-demo: %s\n", e.what());
            // The call that threw was not counted by show. If CMD_EXCHANGE throws, steps goes from
            // 5 to 6 here and failures gains one.
            ++steps;
            ++failures;
            worker.closeCommandPipe();
            std::printf("procwrap ended with wait status %d\n", worker.waitForExit());
        }
        showWorkerErrors(worker);
    } catch (const std::exception& e) {
        // Puts the buffered transcript out before the error line, so that the two keep their order
        // when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "procwrap-demo: %s\n", e.what());
        return 1;
    }
    // On standard output with the transcript, so that a pipe cannot put it
    // above the steps it sums up.
    if (failures != 0) {
        std::printf("procwrap-demo: %d of %d steps did not answer as expected\n", failures, steps);
        return 1;
    }
    // A full run counts 16 steps: 5 to build the request, 1 exchange, 8 reads, 1 release and the
    // worker's end.
    std::printf("procwrap-demo: all %d steps answered as expected\n", steps);
    return 0;
}
