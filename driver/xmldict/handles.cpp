// SPDX-License-Identifier: Apache-2.0
// The registry of live writers and readers; see handles.h.
#include "handles.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace ovxml {
namespace {

using HandleMap = std::unordered_map<const void*, std::unique_ptr<Handle>>;

struct Registry {
    std::mutex mutex;
    HandleMap handles;
};

Registry& registry() noexcept {
    static Registry instance;
    return instance;
}

// The entry of key when it holds a handle of that kind, else end(); the
// caller holds r.mutex.
HandleMap::iterator entryOf(Registry& r, const void* key, Handle::Kind kind) noexcept {
    auto it = r.handles.find(key);
    if (it != r.handles.end() && it->second->kind() != kind) {
        return r.handles.end();
    }
    return it;
}

} // namespace

void* registerHandle(std::unique_ptr<Handle> handle) noexcept {
    if (!handle) {
        return nullptr;
    }
    Registry& r = registry();
    const void* key = handle.get();
    try {
        std::lock_guard lock(r.mutex);
        r.handles.emplace(key, std::move(handle));
    } catch (...) {
        // Freed by emplace's own unwinding or by `handle` leaving scope.
        return nullptr;
    }
    return const_cast<void*>(key);
}

Handle* findHandle(const void* key, Handle::Kind kind) noexcept {
    if (key == nullptr) {
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = entryOf(r, key, kind);
    return it == r.handles.end() ? nullptr : it->second.get();
}

std::unique_ptr<Handle> unregisterHandle(const void* key, Handle::Kind kind) noexcept {
    if (key == nullptr) {
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = entryOf(r, key, kind);
    if (it == r.handles.end()) {
        return nullptr;
    }
    std::unique_ptr<Handle> handle = std::move(it->second);
    r.handles.erase(it);
    return handle;
}

void destroyAllHandles() noexcept {
    HandleMap doomed;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        doomed.swap(r.handles);
    }
    // The documents are freed here, outside the lock.
}

} // namespace ovxml
