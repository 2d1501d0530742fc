// Run-time loading of the JBIG-KIT encoder into a JbigTable, through the
// shared entry-point loader.
#include "jbig_table.h"

#include "entry_table.h"
#include "owned_memory.h"

#include <cstdlib>

void unloadJbigTable(JbigTable& table) {
    closeLibrary(table.handle);
    table = JbigTable{};
}

void JbigTableDeleter::operator()(JbigTable* table) const {
    unloadJbigTable(*table);
    std::free(table);
}

JbigTablePtr loadJbigTable(std::span<const char* const> libraryNames, LoadDiagnosis* diagnosis) {
    std::array<void*, kJbigEntryNames.size()> slots = {};
    LibraryHandle library =
        loadEntryPoints(libraryNames, kJbigEntryNames, kJbigEntryNames.size(), slots, diagnosis);
    if (!library) {
        return nullptr;
    }
    // calloc, not new: the worker keeps the C++ runtime out.
    MallocPtr<JbigTable> table(static_cast<JbigTable*>(std::calloc(1, sizeof(JbigTable))));
    if (!table) {
        return nullptr;
    }
    table->encInit = entryPointAs<JbgEncInitFn*>(slots[0]);
    table->encOptions = entryPointAs<JbgEncOptionsFn*>(slots[1]);
    table->encOut = entryPointAs<JbgEncOutFn*>(slots[2]);
    table->encFree = entryPointAs<JbgEncFreeFn*>(slots[3]);
    table->handle = library.release();
    return JbigTablePtr(table.release());
}
