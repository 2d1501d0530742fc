// SPDX-License-Identifier: Apache-2.0
// One directive's exchange with the printer-information library: load,
// Info_Initialize with a private copy of the device identity, Info_SendXmlData,
// copy of the answer, free of the library's answer buffer, Info_Terminate,
// unload. The library's answer is always freed before Info_Terminate, while
// the library that allocated it is still loaded.
#include "info_context.h"

#include "entry_table.h"
#include "malloc_ptr.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

// The stand-in's header is the contract that binds any library put in its
// place: a call shape that drifts from it breaks the build.
COMMANDFILTER_INFO_ENTRY_POINTS(PH_ENTRY_SHAPE_CHECK)

namespace {

// A library context from Info_Initialize on. Info_Terminate runs when it
// goes, also for the zero handle of a failed Info_Initialize (the library
// accepts it), and only then is the library unloaded.
struct LibraryContext {
    InfoTable table = {};
    InfoHandle handle = 0;
    LibraryContext() = default;
    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;
    ~LibraryContext() {
        if (table.libraryHandle() != nullptr) {
            table.Terminate()(handle);
            infoTableUnload(&table);
        }
    }
};

bool argumentsComplete(const InfoExchange& exchange, unsigned char** answerOut,
                       const int32_t* answerLengthOut) {
    return exchange.queueName != nullptr && exchange.driverRoot != nullptr &&
           exchange.deviceUri != nullptr && exchange.payload != nullptr &&
           exchange.payloadLength > 0 && answerOut != nullptr && answerLengthOut != nullptr &&
           exchange.initText != nullptr;
}

// Loads the library under the driver root and opens a context for the
// exchange's device. False when the library is refused or Info_Initialize
// answers 0; nothing is loaded when there is no memory for the identity.
bool openContext(const InfoExchange& exchange, LibraryContext* context) {
    // The library takes its own copy of the identity; the one it is handed
    // is ours and goes as soon as Info_Initialize returns.
    const MallocPtr<char> uriCopy(strdup(exchange.deviceUri));
    if (!uriCopy || infoTableLoad(&context->table, exchange.driverRoot) != 0) {
        return false;
    }
    const DeviceIdentity identityCopy = {uriCopy.get(), nullptr};
    context->handle = context->table.Initialize()(exchange.driverRoot, exchange.queueName,
                                                  exchange.initText, 0, &identityCopy);
    return context->handle != 0;
}

// A copy of the library's answer, or null when there is none to take; the
// library's own buffer goes either way.
MallocPtr<unsigned char> copyAnswer(InfoStatus status, MallocPtr<unsigned char> libraryAnswer,
                                    int32_t length) {
    if (status != INFO_OK || !libraryAnswer || length <= 0) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(length);
    MallocPtr<unsigned char> copy(static_cast<unsigned char*>(std::calloc(size, 1)));
    if (copy) {
        std::memcpy(copy.get(), libraryAnswer.get(), size);
    }
    return copy;
}

MallocPtr<unsigned char> exchangeWithLibrary(const InfoExchange& exchange, int32_t* length) {
    LibraryContext context;
    if (!openContext(exchange, &context)) {
        return nullptr;
    }
    unsigned char* libraryAnswer = nullptr;
    const InfoStatus status =
        context.table.SendXmlData()(context.handle, exchange.payload, exchange.payloadLength,
                                    &libraryAnswer, length, exchange.xmlOption);
    return copyAnswer(status, MallocPtr<unsigned char>(libraryAnswer), *length);
}

} // namespace

int infoTableLoad(InfoTable* table, const char* driverRoot, LoadDiagnosis* diagnosis) {
    return loadEntryTableUnderRoot<kInfoLibraryPathSize>(table, driverRoot, kInfoLibraryPath,
                                                         diagnosis);
}

void infoTableUnload(InfoTable* table) {
    unloadEntryTable(table);
}

bool infoSendXmlData(const InfoExchange& exchange, unsigned char** answerOut,
                     int32_t* answerLengthOut) {
    if (!argumentsComplete(exchange, answerOut, answerLengthOut)) {
        return false;
    }
    int32_t length = 0;
    MallocPtr<unsigned char> answer = exchangeWithLibrary(exchange, &length);
    *answerLengthOut = answer ? length : 0;
    *answerOut = answer.release();
    return *answerOut != nullptr;
}
