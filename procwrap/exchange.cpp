// CMD_EXCHANGE and CMD_EXCHANGE_PDL: the finished request goes to the printer
// through the device-communication library, and the device's reply becomes
// the reader that CMD_READER_GET queries. Before the first send that names a
// printer, the device URI is looked up through the CUPS scheduler once for
// the life of the process.
#include "cups_lookup.h"
#include "handlers.h"
#include "wire.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

constexpr int32_t SEND_BUSY = -5;
constexpr int32_t SEND_STILL_BUSY = -4;

// The URI is asked for only while nothing is cached, and only for a printer
// the scheduler knows as a destination; a failed lookup is silent and the
// send goes ahead without a URI.
void lookUpDeviceUri(const WireText& printerName) {
    if (!printerName.present() || workerState.cachedDeviceUri != nullptr) {
        return;
    }
    (void)findQueueDeviceUri(printerName.text(), &workerState.cachedDeviceUri);
}

bool canSend(const ExchangeFields& f) {
    return f.printerName.present() && f.exchangeText1.present() && f.exchangeText2.present() &&
           workerState.requestBytes != nullptr && workerState.requestSize != 0 &&
           workerState.comm.libraryHandle() != nullptr;
}

// The new reader takes the place of the old one, which is destroyed rather
// than lost.
void replaceReader(const unsigned char* reply, int32_t replySize) {
    XmlHandle fresh = workerState.xmlWrap.Get_New()(reply, replySize);
    if (workerState.reader != nullptr) {
        workerState.xmlWrap.Get_Destroy()(workerState.reader);
    }
    workerState.reader = fresh;
}

// Calls one of the device library's two send functions under libMutex:
// first the ten arguments both take, then the PDL variant's extra one. The
// reply buffer the call hands back is ours to free whatever the result;
// only a successful send's reply becomes the reader.
template <typename SendFn, typename... Extra>
int32_t sendThroughLibrary(SendFn (CommTable::*sendFunction)() const, const ExchangeFields& f,
                           Extra... extra) {
    unsigned char* replyBytes = nullptr;
    int32_t replySize = 0;
    int32_t result = -1;
    {
        MutexLock lock(&workerState.libMutex);
        result = (workerState.comm.*sendFunction)()(
            f.printerName.text(), workerState.cachedDeviceUri,
            static_cast<int32_t>(f.exchangeValue1), workerState.requestBytes,
            workerState.requestSize, &replyBytes, &replySize, f.exchangeText1.text(),
            f.exchangeText2.text(), static_cast<int32_t>(f.exchangeValue2), extra...);
    }
    const std::unique_ptr<unsigned char, FreeDeleter> reply(replyBytes);
    if (result == 0) {
        replaceReader(reply.get(), replySize);
    }
    return result;
}

// CMD_EXCHANGE's attempt.
int32_t sendRequest(const ExchangeFields& f) {
    if (!canSend(f)) {
        return -1;
    }
    return sendThroughLibrary(&CommTable::sendXmlData, f);
}

// CMD_EXCHANGE_PDL's attempt: also needs the PDL text and the library's
// optional entry point for it.
int32_t sendRequestForPdl(const ExchangeFields& f) {
    if (!canSend(f) || !f.pdlText.present() ||
        workerState.comm.selectSendFunctionFromPdlType() == nullptr) {
        return -1;
    }
    return sendThroughLibrary(&CommTable::selectSendFunctionFromPdlType, f, f.pdlText.text());
}

using SendAttempt = int32_t (*)(const ExchangeFields& fields);

int32_t sendWithRetries(const ExchangeFields& f, SendAttempt send) {
    for (int64_t attempts = 0;; ++attempts) {
        const int32_t result = send(f);
        if (result != SEND_BUSY) {
            return result;
        }
        if (f.retryWhileBusy == 0) {
            return SEND_BUSY;
        }
        if (f.retryLimit <= attempts) {
            return SEND_STILL_BUSY;
        }
        sleep(1);
    }
}

// What tells CMD_EXCHANGE and CMD_EXCHANGE_PDL apart: the payload each reads
// and the send each retries. The command table chooses, once.
struct ExchangeKind {
    bool (*receive)(int fd, int16_t payloadLength, ExchangeFields* fields);
    SendAttempt send;
};

void runExchange(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId,
                 const ExchangeKind& kind) {
    ExchangeFields fields;
    int32_t outcome = -1;
    if (kind.receive(channels.cmdFd, payloadLength, &fields)) {
        lookUpDeviceUri(fields.printerName);
        outcome = sendWithRetries(fields, kind.send);
    }
    send_response(channels.resFd, commandId, outcome);
}

} // namespace

void handleExchange(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    runExchange(channels, payloadLength, commandId, {receiveExchange, sendRequest});
}

void handleExchangePdl(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    runExchange(channels, payloadLength, commandId, {receiveExchangePdl, sendRequestForPdl});
}
