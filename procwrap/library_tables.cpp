// Loading, checking and unloading of the two driver libraries, and the use
// count that ties their lifetime to the clients' CMD_WRITER_NEW and
// CMD_RELEASE. libMutex guards the count and every load and unload.
#include "library_tables.h"

#include "worker_state.h"

// The stand-in libraries' own declarations, only for the checks below: the
// libraries themselves are opened at run time.
#include "ovxmlwrap.h"
#include "portwardr.h"

#include <type_traits>

// A call shape that drifts from the library's header must break the build,
// not a call at run time.
PROCWRAP_XMLWRAP_ENTRY_POINTS(PH_ENTRY_SHAPE_CHECK)
PROCWRAP_COMM_ENTRY_POINTS(PH_ENTRY_SHAPE_CHECK)

int xmlWrapTableLoad(XmlWrapTable* table, const char* driverRoot, LoadDiagnosis* diagnosis) {
    return loadEntryTableUnderRoot<kLibraryPathSize>(table, driverRoot, kXmlLibraryPath, diagnosis);
}

int xmlWrapTableUnload(XmlWrapTable* table) {
    return unloadEntryTable(table);
}

int commTableLoad(CommTable* table, const char* driverRoot, LoadDiagnosis* diagnosis) {
    return loadEntryTableUnderRoot<kLibraryPathSize>(table, driverRoot, kCommLibraryPath,
                                                     diagnosis);
}

int commTableUnload(CommTable* table) {
    return unloadEntryTable(table);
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
