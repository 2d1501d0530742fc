// Loading, checking and unloading of the two driver libraries, and the use
// count that ties their lifetime to the clients' CMD_WRITER_NEW and
// CMD_RELEASE. libMutex guards the count and every load and unload.
#include "library_tables.h"

#include "worker_state.h"

// The stand-in libraries' own declarations, only for the checks below: the
// libraries themselves are opened at run time.
#include "ovxmlwrap.h"
#include "portwardr.h"

#include <span>
#include <type_traits>

// A call shape that drifts from the library's header must break the build,
// not a call at run time.
#define PROCWRAP_XMLWRAP_SHAPE_CHECK(slot, name, type)                                             \
    static_assert(std::is_same_v<type, decltype(&ovxmlwrap##name)>,                                \
                  "ovxmlwrap" #name " has another call shape in ovxmlwrap.h");
PROCWRAP_XMLWRAP_ENTRY_POINTS(PROCWRAP_XMLWRAP_SHAPE_CHECK)
#undef PROCWRAP_XMLWRAP_SHAPE_CHECK
static_assert(std::is_same_v<SendXmlDataFn, decltype(&::sendXmlData)>,
              "sendXmlData has another call shape in portwardr.h");
static_assert(std::is_same_v<SendForPdlFn, decltype(&::selectSendFunctionFromPdlType)>,
              "selectSendFunctionFromPdlType has another call shape in portwardr.h");

namespace {

// <driverRoot>/<relativePath> loaded into `slots`; null, with nothing
// opened, when there is no root or it leaves the path no room in
// kLibraryPathSize bytes.
template <size_t Count>
LibraryHandle loadUnderRoot(const char* driverRoot, const char* relativePath,
                            const std::array<const char*, Count>& names, size_t required,
                            std::type_identity_t<std::span<void*, Count>> slots,
                            LoadDiagnosis* diagnosis) {
    char path[kLibraryPathSize];
    if (!composeLibraryPath(path, driverRoot, relativePath)) {
        return nullptr;
    }
    return loadEntryPoints(path, names, required, slots, diagnosis);
}

} // namespace

int xmlWrapTableLoad(XmlWrapTable* table, const char* driverRoot, LoadDiagnosis* diagnosis) {
    if (table == nullptr) {
        return -1;
    }
    LibraryHandle library =
        loadUnderRoot(driverRoot, kXmlLibraryPath, kXmlWrapNames, kXmlWrapRequiredCount,
                      std::span(table->slots).subspan<1>(), diagnosis);
    table->slots[0] = library.release();
    return table->slots[0] != nullptr ? 0 : -1;
}

int xmlWrapTableUnload(XmlWrapTable* table) {
    if (table == nullptr || table->slots[0] == nullptr) {
        return 0;
    }
    closeLibrary(table->slots[0]);
    table->slots.fill(nullptr);
    return 0;
}

int commTableLoad(CommTable* table, const char* driverRoot, LoadDiagnosis* diagnosis) {
    if (table == nullptr) {
        return -1;
    }
    std::array<void*, kCommEntryNames.size()> slots = {};
    LibraryHandle library = loadUnderRoot(driverRoot, kCommLibraryPath, kCommEntryNames,
                                          kCommRequiredCount, slots, diagnosis);
    if (!library) {
        return -1;
    }
    table->sendXmlData = entryPointAs<SendXmlDataFn>(slots[0]);
    table->selectSendFunctionFromPdlType = entryPointAs<SendForPdlFn>(slots[1]);
    table->libraryHandle = library.release();
    return 0;
}

int commTableUnload(CommTable* table) {
    if (table == nullptr || table->libraryHandle == nullptr) {
        return 0;
    }
    closeLibrary(table->libraryHandle);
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
