// SPDX-License-Identifier: Apache-2.0
// Ownership of memory that comes from malloc: one owner, released with free.
#pragma once

#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;
