// SPDX-License-Identifier: Apache-2.0
// Malloc'ed buffers that leave the library, and the serializer's sink.
#include "malloc_bytes.h"

#include <cstring>

namespace ovxml {

// The old buffer is freed before anything can fail, so a false return leaves the object empty, not
// holding its former content.
bool MallocBytes::allocate(std::size_t size) noexcept {
    data_.reset();
    size_ = 0;
    if (size == 0) {
        return true;
    }
    // Here size + 1 would wrap to 0, and the terminator would be written far outside the block.
    if (size == SIZE_MAX) {
        return false;
    }
    data_.reset(static_cast<unsigned char*>(std::malloc(size + 1)));
    if (!data_) {
        return false;
    }
    data_.get()[size] = 0;
    size_ = size;
    return true;
}

void MallocBytes::adopt(unsigned char* data, std::size_t size) noexcept {
    data_.reset(data);
    size_ = data == nullptr ? 0 : size;
}

void MallocBytes::truncate(std::size_t size) noexcept {
    if (size >= size_) {
        return;
    }
    size_ = size;
    // Dropping to zero frees the block, which keeps the rule that empty content is a null pointer.
    if (size_ == 0) {
        data_.reset();
        return;
    }
    data_.get()[size_] = 0;
}

unsigned char* MallocBytes::release() noexcept {
    size_ = 0;
    return data_.release();
}

bool GrowBuffer::reserve(std::size_t wanted) noexcept {
    if (wanted <= capacity_) {
        return true;
    }
    std::size_t capacity = capacity_ == 0 ? 4096 : capacity_;
    // Doubling keeps repeated small appends cheap: from 4096, a wanted 10000 goes through 8192 to
    // 16384. Near the top of the range it takes `wanted` itself, since doubling would overflow.
    while (capacity < wanted) {
        capacity = capacity > SIZE_MAX / 2 ? wanted : capacity * 2;
    }
    // One spare byte for the terminator that finish() adds.
    void* grown = std::realloc(data_.get(), capacity + 1);
    if (grown == nullptr) {
        return false;
    }
    (void)data_.release();
    // A successful realloc has already disposed of the old pointer, so it is released first; a
    // plain reset would free it a second time.
    data_.reset(static_cast<unsigned char*>(grown));
    capacity_ = capacity;
    return true;
}

bool GrowBuffer::append(const void* bytes, std::size_t count) noexcept {
    if (failed_) {
        return false;
    }
    // Subtracting from the limit avoids overflow in size_ + count, and size_ never exceeds limit_.
    // With limit 10 and size 8, a count of 3 fails because only 2 remain.
    if (count > limit_ - size_ || !reserve(size_ + count)) {
        failed_ = true;
        return false;
    }
    if (count > 0) {
        std::memcpy(data_.get() + size_, bytes, count);
    }
    size_ += count;
    return true;
}

bool GrowBuffer::finish(MallocBytes& out) noexcept {
    if (failed_) {
        return false;
    }
    if (size_ == 0) {
        out.adopt(nullptr, 0);
        return true;
    }
    // Shrinking cannot fail in practice; if it does, the larger block is
    // still ours and still correct.
    void* trimmed = std::realloc(data_.get(), size_ + 1);
    if (trimmed != nullptr) {
        (void)data_.release();
        data_.reset(static_cast<unsigned char*>(trimmed));
    }
    data_.get()[size_] = 0;
    out.adopt(data_.release(), size_);
    // With no block left, capacity must return to 0 so that a later append allocates again.
    size_ = capacity_ = 0;
    return true;
}

} // namespace ovxml
