// SPDX-License-Identifier: Apache-2.0
// Run-time loading of the JBIG-KIT encoder into a JbigTable, through the
// shared entry-point loader.
#include "jbig_table.h"

#include "entry_table.h"
#include "malloc_ptr.h"

#include <cstdlib>
#include <type_traits>

// jbig.h's own declarations bind the shapes the worker calls through.
JBIGENC_JBIG_ENTRY_POINTS(PH_ENTRY_SHAPE_CHECK)

void unloadJbigTable(JbigTable& table) {
    unloadEntryTable(&table);
}

void JbigTableDeleter::operator()(JbigTable* table) const {
    unloadJbigTable(*table);
    std::free(table);
}

JbigTablePtr loadJbigTable(std::span<const char* const> libraryNames, LoadDiagnosis* diagnosis) {
    JbigTable loaded = {};
    if (!loadEntryTable(loaded, libraryNames, diagnosis)) {
        return nullptr;
    }
    // calloc, not new: the worker keeps the C++ runtime out.
    MallocPtr<JbigTable> table(static_cast<JbigTable*>(std::calloc(1, sizeof(JbigTable))));
    if (!table) {
        unloadJbigTable(loaded);
        return nullptr;
    }
    *table = loaded;
    return JbigTablePtr(table.release());
}
