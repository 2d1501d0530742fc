// SPDX-License-Identifier: Apache-2.0
// Buffers handed across the C boundary. Callers release them with free(),
// so they are allocated with malloc and carried by a unique_ptr with a free
// deleter until the moment they are handed over.
#pragma once

#include "malloc_ptr.h"

#include <cstddef>

namespace ovxml {

// A malloc'ed byte buffer and its length. Non-empty buffers carry one zero
// byte past `size`, so text can be used as a C string; an empty one is null.
class MallocBytes {
public:
    MallocBytes() = default;

    // Allocates `size` bytes plus the terminator; false when memory ran out.
    bool allocate(std::size_t size) noexcept;
    // Takes ownership of a malloc'ed buffer of `size` bytes plus terminator.
    void adopt(unsigned char* data, std::size_t size) noexcept;
    // Shortens the content to `size` bytes (never grows) and re-terminates.
    void truncate(std::size_t size) noexcept;

    unsigned char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    // Hands the buffer to the caller, who frees it.
    unsigned char* release() noexcept;

private:
    MallocPtr<unsigned char> data_;
    std::size_t size_ = 0;
};

// An append-only malloc'ed buffer that refuses to grow past a limit. Used as
// the sink of the serializer, whose write callback may not throw.
class GrowBuffer {
public:
    explicit GrowBuffer(std::size_t limit) noexcept : limit_(limit) {}

    // False (and the buffer marked failed) when memory runs out or the
    // content would pass the limit.
    bool append(const void* bytes, std::size_t count) noexcept;
    bool failed() const noexcept { return failed_; }
    std::size_t size() const noexcept { return size_; }
    // Hands the content over, trimmed to its size plus the terminator.
    bool finish(MallocBytes& out) noexcept;

private:
    bool reserve(std::size_t wanted) noexcept;

    MallocPtr<unsigned char> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t limit_;
    bool failed_ = false;
};

} // namespace ovxml
