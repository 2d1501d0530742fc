// The one loader of entry-point tables that the three programs share: a
// driver library (or JBIG-KIT) opened at run time with RTLD_NOW, and its
// names resolved into slots in the table's own order.
//
// A table names its entry points in a constexpr array in slot order; the
// first `required` of them must all resolve or the library is refused and
// closed again, the rest are optional and stay null when the library lacks
// them. Nothing of a refused library survives: its handle is closed and
// every slot is null, so no pointer into unmapped code is left behind.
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
