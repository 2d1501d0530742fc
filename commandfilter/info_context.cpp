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
#include <memory>
#include <new>
#include <span>
#include <type_traits>

namespace {

static_assert(std::is_same_v<decltype(&Info_Initialize), InfoInitializeFunc>);
static_assert(std::is_same_v<decltype(&Info_Terminate), InfoTerminateFunc>);
static_assert(std::is_same_v<decltype(&Info_SendXmlData), InfoSendXmlDataFunc>);

template <typename Func> Func entryPoint(const InfoTable& table, InfoSlot slot) {
    return entryPointAs<Func>(table.slots[slot]);
}

struct TableUnloader {
    void operator()(InfoTable* table) const { infoTableUnload(table); }
};

// A library context from Info_Initialize on. Info_Terminate runs when it
// goes, also for the zero handle of a failed Info_Initialize (the library
// accepts it), and only then is the library unloaded: the table goes after
// the destructor's body.
struct LibraryContext {
    std::unique_ptr<InfoTable, TableUnloader> table;
    InfoHandle handle = 0;
    ~LibraryContext() {
        if (table) {
            entryPoint<InfoTerminateFunc>(*table, INFO_SLOT_TERMINATE)(handle);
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
    if (!uriCopy) {
        return false;
    }
    char path[kInfoLibraryPathSize];
    if (!composeLibraryPath(path, exchange.driverRoot, kInfoLibraryPath)) {
        return false;
    }
    context->table.reset(infoTableLoad(path));
    if (!context->table) {
        return false;
    }
    const DeviceIdentity identityCopy = {uriCopy.get(), nullptr};
    context->handle = entryPoint<InfoInitializeFunc>(*context->table, INFO_SLOT_INITIALIZE)(
        exchange.driverRoot, exchange.queueName, exchange.initText, 0, &identityCopy);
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
        entryPoint<InfoSendXmlDataFunc>(*context.table, INFO_SLOT_SEND_XML_DATA)(
            context.handle, exchange.payload, exchange.payloadLength, &libraryAnswer, length,
            exchange.xmlOption);
    return copyAnswer(status, MallocPtr<unsigned char>(libraryAnswer), *length);
}

} // namespace

InfoTable* infoTableLoad(const char* path, LoadDiagnosis* diagnosis) {
    if (path == nullptr) {
        return nullptr;
    }
    std::unique_ptr<InfoTable, TableUnloader> table(new (std::nothrow) InfoTable{});
    if (!table) {
        return nullptr;
    }
    LibraryHandle library = loadEntryPoints(path, kInfoEntryNames, kInfoRequiredCount,
                                            std::span(table->slots).subspan<1>(), diagnosis);
    if (!library) {
        return nullptr;
    }
    table->slots[INFO_SLOT_LIBRARY] = library.release();
    return table.release();
}

void infoTableUnload(InfoTable* table) {
    if (table == nullptr) {
        return;
    }
    closeLibrary(table->slots[INFO_SLOT_LIBRARY]);
    *table = InfoTable{};
    delete table;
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
