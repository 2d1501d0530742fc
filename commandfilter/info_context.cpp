// Loading, use and unloading of the printer-information library for one
// SendXmlData directive. Order for one directive: load the table, open a
// context (Info_Initialize with a private identity copy), Info_SendXmlData,
// copy the answer, free the library's answer buffer, Info_Terminate, unload.
// The library's answer is always freed before Info_Terminate, while the
// library that allocated it is still loaded.
#include "info_context.h"

#include "entry_table.h"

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

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

struct IdentityCopyDeleter {
    void operator()(DeviceIdentity* copy) const {
        std::free(copy->deviceUri);
        std::free(copy->extraText);
        std::free(copy);
    }
};
using IdentityCopy = std::unique_ptr<DeviceIdentity, IdentityCopyDeleter>;

struct TableUnloader {
    void operator()(InfoTable* table) const { infoTableUnload(table); }
};
using TablePtr = std::unique_ptr<InfoTable, TableUnloader>;

struct ContextCloser {
    void operator()(InfoContext* context) const { infoContextClose(context); }
};
using ContextPtr = std::unique_ptr<InfoContext, ContextCloser>;

// Null texts stay null; null as a whole when memory runs out.
IdentityCopy copyIdentity(const DeviceIdentity& identity) {
    IdentityCopy copy(static_cast<DeviceIdentity*>(std::calloc(1, sizeof(DeviceIdentity))));
    if (!copy) {
        return nullptr;
    }
    if (identity.deviceUri != nullptr) {
        copy->deviceUri = strdup(identity.deviceUri);
        if (copy->deviceUri == nullptr) {
            return nullptr;
        }
    }
    if (identity.extraText != nullptr) {
        copy->extraText = strdup(identity.extraText);
        if (copy->extraText == nullptr) {
            return nullptr;
        }
    }
    return copy;
}

// The library's answer is released on every path before the context is
// closed, so the caller only has to close.
bool takeAnswer(InfoStatus status, MallocBytes libraryAnswer, int32_t answerLength,
                unsigned char** answerOut) {
    if (status != INFO_OK || !libraryAnswer || answerLength <= 0) {
        return false;
    }
    const size_t size = static_cast<size_t>(answerLength);
    MallocBytes copy(static_cast<unsigned char*>(std::calloc(size, 1)));
    if (!copy) {
        return false;
    }
    std::memcpy(copy.get(), libraryAnswer.get(), size);
    *answerOut = copy.release();
    return true;
}

} // namespace

InfoTable* infoTableLoad(const char* path, LoadDiagnosis* diagnosis) {
    if (path == nullptr) {
        return nullptr;
    }
    TablePtr table(new (std::nothrow) InfoTable{});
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

InfoContext* infoContextOpen(const char* driverRoot, const char* queueName, const char* initText,
                             uint8_t flag, const DeviceIdentity* identity) {
    if (driverRoot == nullptr || queueName == nullptr || initText == nullptr ||
        identity == nullptr) {
        return nullptr;
    }
    ContextPtr context(new (std::nothrow) InfoContext{});
    if (!context) {
        return nullptr;
    }
    IdentityCopy identityCopy = copyIdentity(*identity);
    if (!identityCopy) {
        return nullptr;
    }
    char path[kInfoLibraryPathSize];
    if (!composeLibraryPath(path, driverRoot, kInfoLibraryPath)) {
        return nullptr;
    }
    context->table = infoTableLoad(path);
    if (context->table == nullptr) {
        return nullptr;
    }
    const auto initialize = entryPoint<InfoInitializeFunc>(*context->table, INFO_SLOT_INITIALIZE);
    context->infoHandle = initialize(driverRoot, queueName, initText, flag, identityCopy.get());
    // The library keeps its own copies; ours goes whatever it answered.
    identityCopy.reset();
    if (context->infoHandle == 0) {
        return nullptr;
    }
    return context.release();
}

void infoContextClose(InfoContext* context) {
    if (context == nullptr) {
        return;
    }
    if (context->table != nullptr) {
        const auto terminate = entryPoint<InfoTerminateFunc>(*context->table, INFO_SLOT_TERMINATE);
        terminate(context->infoHandle);
        context->infoHandle = 0;
        infoTableUnload(context->table);
        context->table = nullptr;
    }
    delete context;
}

InfoStatus infoContextSendXml(InfoContext* context, const unsigned char* payload, int32_t length,
                              unsigned char** answerOut, int32_t* answerLengthOut, int32_t option) {
    if (context == nullptr || context->table == nullptr ||
        context->table->slots[INFO_SLOT_SEND_XML_DATA] == nullptr) {
        return -1;
    }
    const auto sendXmlData =
        entryPoint<InfoSendXmlDataFunc>(*context->table, INFO_SLOT_SEND_XML_DATA);
    return sendXmlData(context->infoHandle, payload, length, answerOut, answerLengthOut, option);
}

bool infoSendXmlData(const InfoExchange& exchange, unsigned char** answerOut,
                     int32_t* answerLengthOut) {
    if (exchange.queueName == nullptr || exchange.driverRoot == nullptr ||
        exchange.identity == nullptr || exchange.payload == nullptr ||
        exchange.payloadLength <= 0 || answerOut == nullptr || answerLengthOut == nullptr ||
        exchange.initText == nullptr) {
        return false;
    }
    *answerOut = nullptr;
    ContextPtr context(infoContextOpen(exchange.driverRoot, exchange.queueName, exchange.initText,
                                       0, exchange.identity));
    if (!context) {
        *answerLengthOut = 0;
        return false;
    }
    unsigned char* libraryAnswer = nullptr;
    const InfoStatus status =
        infoContextSendXml(context.get(), exchange.payload, exchange.payloadLength, &libraryAnswer,
                           answerLengthOut, exchange.xmlOption);
    const bool answered =
        takeAnswer(status, MallocBytes(libraryAnswer), *answerLengthOut, answerOut);
    context.reset();
    if (!answered) {
        *answerLengthOut = 0;
    }
    return answered;
}
