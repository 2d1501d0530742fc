// procwrap-demo: one driver component's conversation with procwrap, printed
// step by step. It builds a small request item by item, has the worker send
// it to the printer of a CUPS queue, and reads the printer's reply back.
//
//   procwrap-demo <procwrap binary> <driver root> <queue name>
//
// The worker finds the queue's device URI through the scheduler named by
// CUPS_SERVER. Exit status 0 when every step answered as expected.
#include "procwrap_client.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

using namespace procwrap_client;

namespace {

int failures = 0;

void show(const char* request, const Reply& reply, bool expectSuccess = true) {
    std::printf("  %-44s -> result %d", request, reply.result);
    if (!reply.payload.empty()) {
        std::printf(", %zu payload bytes", reply.payload.size());
    }
    std::printf("\n");
    if (expectSuccess && reply.result != 0) {
        ++failures;
    }
}

void showValue(const char* request, const Reply& reply, const std::string& value) {
    std::printf("  %-44s -> result %d, value %s\n", request, reply.result, value.c_str());
    if (reply.result != 0) {
        ++failures;
    }
}

void buildRequest(Worker& worker, const std::string& root) {
    std::printf("Building the request:\n");
    show(("CMD_WRITER_NEW " + root).c_str(), worker.writerNew(root));
    show("CMD_WRITER_SET long job-id = 4711", worker.writerSet(Long, le64(4711), "job-id"));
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
    show("CMD_READER_GET open array levels", worker.readerGet(OpenArray, "levels"));
    Reply first = worker.readerGetIndexed(ArrayLong, 0);
    showValue("CMD_READER_GET levels[0]", first, std::to_string(first.number()));
    show("CMD_READER_GET close array", worker.readerGet(CloseArray, ""));
    Reply echoed = worker.readerGet(Binary, "request");
    showValue("CMD_READER_GET binary request (echoed)", echoed,
              std::to_string(echoed.payload.size()) + " bytes");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <procwrap> <driver root> <queue>\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Worker worker(argv[1]);
        buildRequest(worker, argv[2]);
        std::printf("Sending it to the printer of queue %s:\n", argv[3]);
        ExchangeRequest exchange;
        exchange.printerName = argv[3];
        exchange.retryWhileBusy = true;
        exchange.retryLimit = 3;
        show("CMD_EXCHANGE (device URI looked up in CUPS)", worker.exchange(exchange));
        readReply(worker);
        std::printf("Releasing:\n");
        show("CMD_RELEASE", worker.release());
        worker.closeCommandPipe();
        const int status = worker.waitForExit();
        std::printf("procwrap ended with wait status %d\n", status);
        if (status != 0) {
            ++failures;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "procwrap-demo: %s\n", e.what());
        return 1;
    }
    if (failures != 0) {
        std::fprintf(stderr, "procwrap-demo: %d step(s) did not answer as expected\n", failures);
        return 1;
    }
    return 0;
}
