// SPDX-License-Identifier: Apache-2.0
// The registry of live writers and readers.
//
// Callers hold handles as void pointers, and a writer handle looks just like
// a reader handle. The registry owns every live handle, so that a handle of
// the wrong kind, one already destroyed, or one ended by ovxmlwrapCleanup is
// refused instead of followed, and so that ovxmlwrapCleanup can free what a
// caller never destroyed before the library is unloaded.
#pragma once

#include <memory>

namespace ovxml {

class Handle {
public:
    enum class Kind : unsigned char { Writer, Reader };

    explicit Handle(Kind kind) noexcept : kind_(kind) {}
    virtual ~Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Takes ownership and returns the handle to give out, or null (the handle
// freed) when memory ran out.
void* registerHandle(std::unique_ptr<Handle> handle) noexcept;

// The live handle `key` if it has the wanted kind, else null. The object stays
// owned by the registry.
Handle* findHandle(const void* key, Handle::Kind kind) noexcept;

// Removes the live handle `key` of the wanted kind and hands it over; null if
// there is none.
std::unique_ptr<Handle> unregisterHandle(const void* key, Handle::Kind kind) noexcept;

// Frees every live handle.
void destroyAllHandles() noexcept;

template <typename T> T* findAs(const void* key) noexcept {
    return static_cast<T*>(findHandle(key, T::kKind));
}

} // namespace ovxml
