// Run-time loading of the JBIG-KIT encoder into a JbigTable.
#include "jbig_table.h"

#include "owned_memory.h"

#include <cstdlib>
#include <dlfcn.h>

namespace {

struct DlcloseDeleter {
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, DlcloseDeleter>;

LibraryHandle openFirst(std::span<const char* const> libraryNames) {
    for (const char* name : libraryNames) {
        if (void* handle = dlopen(name, RTLD_NOW)) {
            return LibraryHandle(handle);
        }
    }
    return nullptr;
}

template <typename Fn> bool resolve(void* handle, const char* name, Fn*& slot) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        return false;
    }
    slot = reinterpret_cast<Fn*>(symbol);
    return true;
}

bool resolveAll(JbigTable& table) {
    return resolve(table.handle, kJbigEntryNames[0], table.encInit) &&
           resolve(table.handle, kJbigEntryNames[1], table.encOptions) &&
           resolve(table.handle, kJbigEntryNames[2], table.encOut) &&
           resolve(table.handle, kJbigEntryNames[3], table.encFree);
}

} // namespace

void unloadJbigTable(JbigTable& table) {
    if (table.handle != nullptr) {
        dlclose(table.handle);
    }
    table = JbigTable{};
}

void JbigTableDeleter::operator()(JbigTable* table) const {
    unloadJbigTable(*table);
    std::free(table);
}

JbigTablePtr loadJbigTable(std::span<const char* const> libraryNames) {
    LibraryHandle library = openFirst(libraryNames);
    if (!library) {
        return nullptr;
    }
    MallocPtr<JbigTable> slots(static_cast<JbigTable*>(std::calloc(1, sizeof(JbigTable))));
    if (!slots) {
        return nullptr;
    }
    slots->handle = library.release();
    JbigTablePtr table(slots.release());
    if (!resolveAll(*table)) {
        return nullptr;
    }
    return table;
}
