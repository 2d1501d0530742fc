// SPDX-License-Identifier: Apache-2.0
// Loading, checking and unloading of the two driver libraries.
#include "library_tables.h"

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
