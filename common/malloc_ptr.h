// SPDX-License-Identifier: Apache-2.0
// MallocPtr: the one owner of memory that comes from malloc (or from a
// library that hands out malloc'ed buffers), released with free exactly once.
// Header-only and free of the C++ runtime, so every program may use it.
#pragma once

#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;
