// SPDX-License-Identifier: Apache-2.0
// CMD_EXCHANGE and CMD_EXCHANGE_PDL: the finished request goes to the printer
// through the device-communication library, and the device's reply becomes
// the reader that CMD_READER_GET queries. Before the first send that names a
// printer, the device URI is looked up through the CUPS scheduler once for
// the life of the process.
#include "cups_lookup.h"
#include "handlers.h"

#include <chrono>
#include <ctime>

namespace {

constexpr int32_t SEND_BUSY = -5;
constexpr int32_t SEND_STILL_BUSY = -4;

// The URI is asked for only while nothing is cached, and only for a printer
// the scheduler knows as a destination; a failed lookup is silent and the
// send goes ahead without a URI.
void lookUpDeviceUri(WorkerState& state, const WireText& printerName) {
    if (!printerName.present() || state.cachedDeviceUri) {
        return;
    }
    char* found = nullptr;
    (void)findQueueDeviceUri(printerName.text(), &found, state.lookupBudget);
    state.cachedDeviceUri.reset(found);
}

bool canSend(const WorkerState& state, const ExchangeFields& f) {
    return f.printerName.present() && f.exchangeText1.present() && f.exchangeText2.present() &&
           state.requestBytes && state.requestSize != 0 && state.comm.libraryHandle() != nullptr;
}

// The new reader takes the place of the old one, which is destroyed once
// the new one is made.
void replaceReader(WorkerState& state, const unsigned char* reply, int32_t replySize) {
    state.reader.reset(state.xmlWrap.Get_New()(reply, replySize));
}

// Calls one of the device library's two send functions under libMutex:
// first the ten arguments both take, then the PDL variant's extra one. The
// reply buffer the call hands back is ours to free whatever the result;
// only a successful send's reply becomes the reader.
template <typename SendFn, typename... Extra>
int32_t sendThroughLibrary(WorkerState& state, SendFn (CommTable::*sendFunction)() const,
                           const ExchangeFields& f, Extra... extra) {
    unsigned char* replyBytes = nullptr;
    int32_t replySize = 0;
    int32_t result = -1;
    {
        MutexLock lock(&state.libMutex);
        result = (state.comm.*sendFunction)()(
            f.printerName.text(), state.cachedDeviceUri.get(),
            static_cast<int32_t>(f.exchangeValue1), state.requestBytes.get(), state.requestSize,
            &replyBytes, &replySize, f.exchangeText1.text(), f.exchangeText2.text(),
            static_cast<int32_t>(f.exchangeValue2), extra...);
    }
    const MallocPtr<unsigned char> reply(replyBytes);
    if (result == 0) {
        replaceReader(state, reply.get(), replySize);
    }
    return result;
}

// CMD_EXCHANGE's attempt.
int32_t sendRequest(WorkerState& state, const ExchangeFields& f) {
    if (!canSend(state, f)) {
        return -1;
    }
    return sendThroughLibrary(state, &CommTable::sendXmlData, f);
}

// CMD_EXCHANGE_PDL's attempt: also needs the PDL text and the library's
// optional entry point for it.
int32_t sendRequestForPdl(WorkerState& state, const ExchangeFields& f) {
    if (!canSend(state, f) || !f.pdlText.present() ||
        state.comm.selectSendFunctionFromPdlType() == nullptr) {
        return -1;
    }
    return sendThroughLibrary(state, &CommTable::selectSendFunctionFromPdlType, f,
                              f.pdlText.text());
}

using SendAttempt = int32_t (*)(WorkerState& state, const ExchangeFields& fields);

// Waits the pause once. A signal handler that interrupts the wait ends it,
// and the next attempt comes at once. The worker catches no signal of its
// own, so SIGTERM ends it during a pause as at any other time.
void pauseBeforeRetry(std::chrono::milliseconds pause) {
    if (pause <= std::chrono::milliseconds::zero()) {
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
    const timespec wait = {
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(pause - seconds).count())};
    (void)nanosleep(&wait, nullptr);
}

int32_t sendWithRetries(WorkerState& state, const ExchangeFields& f, SendAttempt send) {
    for (int64_t attempts = 0;; ++attempts) {
        const int32_t result = send(state, f);
        if (result != SEND_BUSY) {
            return result;
        }
        if (f.retryWhileBusy == 0) {
            return SEND_BUSY;
        }
        if (f.retryLimit <= attempts) {
            return SEND_STILL_BUSY;
        }
        pauseBeforeRetry(state.busyRetryPause);
    }
}

// CMD_EXCHANGE and CMD_EXCHANGE_PDL differ only in the send they retry.
CommandReply runExchange(WorkerState& state, const ExchangeFields& fields, SendAttempt send) {
    lookUpDeviceUri(state, fields.printerName);
    return CommandReply(sendWithRetries(state, fields, send));
}

} // namespace

CommandReply handleExchange(WorkerState& state, const ExchangeFields& request) {
    return runExchange(state, request, sendRequest);
}

CommandReply handleExchangePdl(WorkerState& state, const ExchangeFields& request) {
    return runExchange(state, request, sendRequestForPdl);
}
