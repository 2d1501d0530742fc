// SPDX-License-Identifier: Apache-2.0
// Opening, resolving and closing of entry-point tables; see entry_table.h.
// Built without exceptions and run-time type information, like every piece
// jbigenc links.
#include "entry_table.h"

#include "format_into.h"

#include <cstdio>
#include <dlfcn.h>

namespace {

// The loader's text is copied at once: the next dlerror call clears it.
void noteLoaderError(LoadDiagnosis* diagnosis) {
    if (diagnosis == nullptr) {
        return;
    }
    const char* text = dlerror();
    std::snprintf(diagnosis->loaderError, sizeof diagnosis->loaderError, "%s",
                  text != nullptr ? text : "");
}

LibraryHandle openFirst(std::span<const char* const> files, LoadDiagnosis* diagnosis) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (void* handle = dlopen(files[i], kLibraryOpenFlags)) {
            if (diagnosis != nullptr) {
                diagnosis->openedFile = static_cast<int>(i);
            }
            return LibraryHandle(handle);
        }
        noteLoaderError(diagnosis);
    }
    return nullptr;
}

// Every name is looked up, optional ones included, so a table is whole
// whichever name turns out to be missing.
bool resolveAll(void* handle, std::span<const char* const> names, std::size_t required,
                std::span<void*> slots, LoadDiagnosis* diagnosis) {
    bool complete = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        slots[i] = dlsym(handle, names[i]);
        complete = complete && (i >= required || slots[i] != nullptr);
        if (diagnosis != nullptr && slots[i] != nullptr && i < LoadDiagnosis::kMaxNames) {
            diagnosis->resolved |= std::uint64_t{1} << i;
        }
    }
    return complete;
}

void clear(std::span<void*> slots) {
    for (void*& slot : slots) {
        slot = nullptr;
    }
}

} // namespace

void LibraryCloser::operator()(void* handle) const {
    dlclose(handle);
}

void closeLibrary(void* handle) {
    LibraryHandle closing(handle);
}

bool composeLibraryPath(std::span<char> path, const char* root, const char* relativePath) {
    if (path.empty()) {
        return false;
    }
    path[0] = '\0';
    if (root == nullptr || relativePath == nullptr) {
        return false;
    }
    // formatInto leaves the path as it is on failure: empty, as set above.
    return formatInto(path.data(), path.size(), "%s/%s", root, relativePath) >= 0;
}

LibraryHandle entry_table_detail::loadEntryPoints(std::span<const char* const> files,
                                                  std::span<const char* const> names,
                                                  std::size_t required, std::span<void*> slots,
                                                  LoadDiagnosis* diagnosis) {
    clear(slots);
    if (diagnosis != nullptr) {
        *diagnosis = LoadDiagnosis{};
    }
    LibraryHandle library = openFirst(files, diagnosis);
    if (!library) {
        return nullptr;
    }
    if (!resolveAll(library.get(), names, required, slots, diagnosis)) {
        clear(slots);
        return nullptr;
    }
    return library;
}
