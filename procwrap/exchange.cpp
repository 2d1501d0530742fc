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
    char* state = nullptr;
    if (findDestinationOption(printerName.text(), "printer-state", &state)) {
        queryDeviceUri(printerName.text(), &workerState.cachedDeviceUri);
    }
    std::free(state);
}

bool canSend(const ExchangeFields& f) {
    return f.printerName.present() && f.exchangeText1.present() && f.exchangeText2.present() &&
           workerState.requestBytes != nullptr && workerState.requestSize != 0 &&
           workerState.comm.libraryHandle != nullptr;
}

int32_t callLibrary(const ExchangeFields& f, bool forPdl, unsigned char** reply,
                    int32_t* replySize) {
    const CommTable& comm = workerState.comm;
    MutexLock lock(&workerState.libMutex);
    if (forPdl) {
        return comm.selectSendFunctionFromPdlType(
            f.printerName.text(), workerState.cachedDeviceUri,
            static_cast<int32_t>(f.exchangeValue1), workerState.requestBytes,
            workerState.requestSize, reply, replySize, f.exchangeText1.text(),
            f.exchangeText2.text(), static_cast<int32_t>(f.exchangeValue2), f.pdlText.text());
    }
    return comm.sendXmlData(f.printerName.text(), workerState.cachedDeviceUri,
                            static_cast<int32_t>(f.exchangeValue1), workerState.requestBytes,
                            workerState.requestSize, reply, replySize, f.exchangeText1.text(),
                            f.exchangeText2.text(), static_cast<int32_t>(f.exchangeValue2));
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

// One attempt through the library's send function, or its PDL variant.
int32_t sendOnce(const ExchangeFields& f, bool forPdl) {
    if (!canSend(f)) {
        return -1;
    }
    if (forPdl &&
        (!f.pdlText.present() || workerState.comm.selectSendFunctionFromPdlType == nullptr)) {
        return -1;
    }
    unsigned char* replyBytes = nullptr;
    int32_t replySize = 0;
    const int32_t result = callLibrary(f, forPdl, &replyBytes, &replySize);
    const std::unique_ptr<unsigned char, FreeDeleter> reply(replyBytes);
    if (result == 0) {
        replaceReader(reply.get(), replySize);
    }
    return result;
}

// CMD_EXCHANGE's attempt.
int32_t sendRequest(const ExchangeFields& fields) {
    return sendOnce(fields, false);
}

// CMD_EXCHANGE_PDL's attempt: also needs the PDL text and its entry point.
int32_t sendRequestForPdl(const ExchangeFields& fields) {
    return sendOnce(fields, true);
}

int32_t sendWithRetries(const ExchangeFields& f, bool forPdl) {
    for (int64_t attempts = 0;; ++attempts) {
        const int32_t result = forPdl ? sendRequestForPdl(f) : sendRequest(f);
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

} // namespace

void runExchange(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    const bool forPdl = commandId == CMD_EXCHANGE_PDL;
    ExchangeFields fields;
    int32_t outcome = -1;
    const bool received = forPdl ? receiveExchangePdl(channels.cmdFd, payloadLength, &fields)
                                 : receiveExchange(channels.cmdFd, payloadLength, &fields);
    if (received) {
        lookUpDeviceUri(fields.printerName);
        outcome = sendWithRetries(fields, forPdl);
    }
    send_response(channels.resFd, commandId, outcome);
}
