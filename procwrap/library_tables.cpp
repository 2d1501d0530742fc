// Loading, checking and unloading of the two driver libraries, and the use
// count that ties their lifetime to the clients' CMD_WRITER_NEW and
// CMD_RELEASE. libMutex guards the count and every load and unload.
#include "library_tables.h"

#include "format_into.h"
#include "worker_state.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace {

constexpr char kXmlLibraryFolder[] = "Bidi";
constexpr char kXmlLibraryFile[] = "libovpd_utilr.so";
constexpr char kCommLibraryFile[] = "libPortwardr.so";

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using PathBuffer = std::unique_ptr<char, FreeDeleter>;

// The composed path must fit, terminator included, in the fixed path buffer.
bool pathFits(int length) {
    return length >= 0 && static_cast<size_t>(length) < kLibraryPathSize;
}

} // namespace

int composeXmlLibraryPath(const char* driverRoot, char** path) {
    if (driverRoot == nullptr || path == nullptr) {
        return -1;
    }
    *path = nullptr;
    if (!pathFits(formattedLength("%s/%s/%s", driverRoot, kXmlLibraryFolder, kXmlLibraryFile))) {
        return -1;
    }
    *path = static_cast<char*>(std::calloc(kLibraryPathSize, 1));
    if (*path == nullptr) {
        return -1;
    }
    // Should formatting itself fail, the path stays empty and the open fails.
    formatInto(*path, "%s/%s/%s", driverRoot, kXmlLibraryFolder, kXmlLibraryFile);
    return 0;
}

int xmlWrapTableLoad(XmlWrapTable* table, const char* driverRoot) {
    if (table == nullptr || driverRoot == nullptr) {
        return -1;
    }
    char* composed = nullptr;
    if (composeXmlLibraryPath(driverRoot, &composed) != 0) {
        return -1;
    }
    PathBuffer path(composed);
    table->slots[0] = dlopen(path.get(), RTLD_NOW);
    if (table->slots[0] == nullptr) {
        return -1;
    }
    bool complete = true;
    for (size_t i = 0; i < kXmlWrapNames.size(); ++i) {
        table->slots[i + 1] = dlsym(table->slots[0], kXmlWrapNames[i]);
        complete = complete && table->slots[i + 1] != nullptr;
    }
    if (!complete) {
        xmlWrapTableUnload(table);
        return -1;
    }
    return 0;
}

int xmlWrapTableUnload(XmlWrapTable* table) {
    if (table == nullptr || table->slots[0] == nullptr) {
        return 0;
    }
    dlclose(table->slots[0]);
    table->slots.fill(nullptr);
    return 0;
}

int commTableLoad(CommTable* table, const char* driverRoot) {
    if (table == nullptr || driverRoot == nullptr) {
        return -1;
    }
    if (!pathFits(formattedLength("%s/Libs/%s", driverRoot, kCommLibraryFile))) {
        return -1;
    }
    PathBuffer path(static_cast<char*>(std::calloc(kLibraryPathSize, 1)));
    if (!path) {
        return -1;
    }
    std::snprintf(path.get(), kLibraryPathSize, "%s/Libs/%s", driverRoot, kCommLibraryFile);
    table->libraryHandle = dlopen(path.get(), RTLD_NOW);
    if (table->libraryHandle == nullptr) {
        return -1;
    }
    table->sendXmlData =
        reinterpret_cast<SendXmlDataFn>(dlsym(table->libraryHandle, kSendXmlDataName));
    if (table->sendXmlData == nullptr) {
        commTableUnload(table);
        return -1;
    }
    table->selectSendFunctionFromPdlType =
        reinterpret_cast<SendForPdlFn>(dlsym(table->libraryHandle, kSendForPdlName));
    return 0;
}

int commTableUnload(CommTable* table) {
    if (table == nullptr || table->libraryHandle == nullptr) {
        return 0;
    }
    dlclose(table->libraryHandle);
    *table = CommTable{};
    return 0;
}

int acquireLibraries(const char* driverRoot) {
    MutexLock lock(&workerState.libMutex);
    if (workerState.libUseCount != 0) {
        workerState.libUseCount += 1;
        return 0;
    }
    if (xmlWrapTableLoad(&workerState.xmlWrap, driverRoot) != 0) {
        return -1;
    }
    if (commTableLoad(&workerState.comm, driverRoot) != 0) {
        xmlWrapTableUnload(&workerState.xmlWrap);
        return -1;
    }
    workerState.libUseCount = 1;
    return 0;
}

void releaseLibraries() {
    MutexLock lock(&workerState.libMutex);
    if (workerState.libUseCount <= 0) {
        return;
    }
    workerState.libUseCount -= 1;
    if (workerState.libUseCount == 0) {
        workerState.xmlWrap.Cleanup()();
        xmlWrapTableUnload(&workerState.xmlWrap);
        commTableUnload(&workerState.comm);
    }
}

int64_t libraryUseCount() {
    MutexLock lock(&workerState.libMutex);
    return workerState.libUseCount;
}
