// SPDX-License-Identifier: Apache-2.0
// The one loader of entry-point tables that the three programs share: a
// driver library (or JBIG-KIT) opened at run time with RTLD_NOW, and its
// names resolved into slots in the table's own order.
//
// Every table has one shape (PH_ENTRY_TABLE below): slot 0 the handle, then
// one slot per entry point in the order of its list, each read through an
// accessor of its call shape, and the names in one constexpr array in slot
// order. The first `required` names must all resolve or the library is
// refused and closed again; the rest are optional and stay null when the
// library lacks them. Nothing of a refused library survives: its handle is
// closed and every slot is null, so no pointer into unmapped code is left
// behind.
//
// Free of the C++ runtime (no exceptions, no allocation through operator
// new, no iostreams): jbigenc uses it and keeps libstdc++ out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <memory>
#include <span>
#include <type_traits>

// Every library is opened this way: all its symbols bound at load time, so
// a library that cannot work is refused at the open, not at a later call.
inline constexpr int kLibraryOpenFlags = RTLD_NOW;

// What one load found, for a caller that must say why a library was
// refused; the programs pass none and stay silent.
struct LoadDiagnosis {
    static constexpr std::size_t kMaxNames = 64;
    // Index into the files of the one that opened; -1 when none did.
    int openedFile = -1;
    // The loader's own text for the last file that did not open.
    char loaderError[512] = {};
    // Bit i set when name i resolved, kept also when the library was
    // refused for a missing one.
    std::uint64_t resolved = 0;
};

struct LibraryCloser {
    void operator()(void* handle) const;
};

// A dlopen handle with exactly one owner, closed when that owner goes. A
// table takes the handle over with release() once the library is accepted.
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Closes a handle that a table holds after release(); null is accepted.
void closeLibrary(void* handle);

// Writes "<root>/<relativePath>" into `path`, the root used as given (a
// trailing slash stays). False, with `path` empty, when root is null or the
// composed path and its terminator do not fit: an overlong root is refused
// before anything is opened, never cut short into another file's name.
bool composeLibraryPath(std::span<char> path, const char* root, const char* relativePath);

namespace entry_table_detail {
LibraryHandle loadEntryPoints(std::span<const char* const> files,
                              std::span<const char* const> names, std::size_t required,
                              std::span<void*> slots, LoadDiagnosis* diagnosis);
} // namespace entry_table_detail

// Opens the first of `files` that dlopen accepts; the later ones are not
// tried, even when the one that opened is then refused for a missing name.
// Each of `names` is resolved into the slot of the same index. The handle,
// or null with every slot null when no file opens or one of the first
// `required` names is missing. The slot count must match the names at
// compile time (the names alone decide Count). A diagnosis, when given,
// records what was found; it changes nothing of the load.
template <std::size_t Count>
LibraryHandle loadEntryPoints(std::span<const char* const> files,
                              const std::array<const char*, Count>& names, std::size_t required,
                              std::type_identity_t<std::span<void*, Count>> slots,
                              LoadDiagnosis* diagnosis = nullptr) {
    static_assert(Count <= LoadDiagnosis::kMaxNames, "a diagnosis holds at most 64 names");
    return entry_table_detail::loadEntryPoints(files, names, required, slots, diagnosis);
}

// The same for a library known by one path.
template <std::size_t Count>
LibraryHandle loadEntryPoints(const char* file, const std::array<const char*, Count>& names,
                              std::size_t required,
                              std::type_identity_t<std::span<void*, Count>> slots,
                              LoadDiagnosis* diagnosis = nullptr) {
    return loadEntryPoints(std::span<const char* const>(&file, 1), names, required, slots,
                           diagnosis);
}

// A resolved slot as the call shape the table gives it. dlsym answers
// object pointers; POSIX guarantees the conversion to a function pointer.
template <typename Function> Function entryPointAs(void* slot) {
    return reinterpret_cast<Function>(slot);
}

// ---- The one table shape ---------------------------------------------------
//
// A library's entry points are listed once, as an X-macro of entries
// X(prefix, name, shape) in slot order: the library exports the entry point
// as prefix##name (the prefix its names share, possibly none), the table
// reads it through an accessor called name, and shape is its call shape (a
// function pointer type). PH_ENTRY_TABLE(Table, LIST, required) makes of it
//
//   struct Table {
//       std::array<void*, 1 + entries> slots; // slot 0 the dlopen handle
//       void* libraryHandle() const;          // null: not loaded
//       auto name() const -> shape;           // one per entry, in list order
//       static constexpr std::array<const char*, entries> kNames;
//       static constexpr std::size_t kRequiredCount = required;
//   };
//
// and LIST(PH_ENTRY_SHAPE_CHECK), written once in a file that includes the
// library's own header, breaks the build when a shape drifts from the
// header's declaration of the symbol.

#define PH_ENTRY_TEXT(symbol) #symbol
#define PH_ENTRY_SLOT(prefix, name, shape) name##Slot,
#define PH_ENTRY_NAME(prefix, name, shape) PH_ENTRY_TEXT(prefix##name),
#define PH_ENTRY_ACCESSOR(prefix, name, shape)                                                     \
    auto name() const->shape {                                                                     \
        return entryPointAs<shape>(slots[name##Slot]);                                             \
    }

#define PH_ENTRY_TABLE(Table, LIST, required)                                                      \
    struct Table {                                                                                 \
        enum Slot : std::size_t { HandleSlot, LIST(PH_ENTRY_SLOT) SlotCount };                     \
        static constexpr std::array<const char*, SlotCount - 1> kNames = {LIST(PH_ENTRY_NAME)};    \
        static constexpr std::size_t kRequiredCount = required;                                    \
        static_assert(kRequiredCount <= kNames.size());                                            \
        std::array<void*, SlotCount> slots;                                                        \
        void* libraryHandle() const { return slots[HandleSlot]; }                                  \
        LIST(PH_ENTRY_ACCESSOR)                                                                    \
    }

#define PH_ENTRY_SHAPE_CHECK(prefix, name, shape)                                                  \
    static_assert(std::is_same_v<shape, decltype(&::prefix##name)>,                                \
                  PH_ENTRY_TEXT(prefix##name) " has another call shape in the library's header");

// Loads the first of `files` that opens into `table` (see loadEntryPoints);
// false, with every slot null, when the library is refused.
template <typename Table>
bool loadEntryTable(Table& table, std::span<const char* const> files,
                    LoadDiagnosis* diagnosis = nullptr) {
    LibraryHandle library =
        loadEntryPoints(files, Table::kNames, Table::kRequiredCount,
                        std::span(table.slots).template subspan<1>(), diagnosis);
    table.slots[0] = library.release();
    return table.slots[0] != nullptr;
}

// Loads <root>/<relativePath>, the path composed in PathSize bytes
// (composeLibraryPath): a root that leaves it no room loads nothing. 0, or
// -1 with every slot null when the library is refused (or no table given).
template <std::size_t PathSize, typename Table>
int loadEntryTableUnderRoot(Table* table, const char* root, const char* relativePath,
                            LoadDiagnosis* diagnosis = nullptr) {
    if (table == nullptr) {
        return -1;
    }
    char path[PathSize];
    if (!composeLibraryPath(path, root, relativePath)) {
        table->slots.fill(nullptr);
        return -1;
    }
    const char* const file = path;
    return loadEntryTable(*table, std::span<const char* const>(&file, 1), diagnosis) ? 0 : -1;
}

// Closes the library, if loaded, and clears every slot; accepts null.
// Always 0.
template <typename Table> int unloadEntryTable(Table* table) {
    if (table != nullptr) {
        closeLibrary(table->slots[0]);
        table->slots.fill(nullptr);
    }
    return 0;
}
