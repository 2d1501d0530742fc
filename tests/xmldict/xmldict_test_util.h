// SPDX-License-Identifier: Apache-2.0
// Owners and small wrappers that keep the dictionary tests free of leaks
// when an assertion fails half-way.
#pragma once

#include "ovxmlwrap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace xmldict_test {

// Puts owners around the handles and malloc'ed buffers of the ovxmlwrap calls and turns getter
// results into optionals. Text ended by Writer::finish can go to readerOf, and the raw handle of
// that Reader to the getters below. Those wrap one library call in a lambda for bytesFrom or
// numberFrom, which supply the output variables, check them when the call answers false, and build
// the value. The checks are EXPECT macros, so a mismatch is recorded and the helper still returns.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// unique_ptr never calls its deleter on null, so a reader that could not be created does not reach
// ovxmlwrapGet_Destroy.
struct ReaderDeleter {
    void operator()(void* reader) const noexcept { ovxmlwrapGet_Destroy(reader); }
};
using Reader = std::unique_ptr<void, ReaderDeleter>;

// The length goes along as int32_t, so the document must not exceed 2147483647 bytes; it needs no
// terminating NUL.
inline Reader readerOf(std::string_view document) {
    return Reader(ovxmlwrapGet_New(reinterpret_cast<const unsigned char*>(document.data()),
                                   static_cast<int32_t>(document.size())));
}

// A writer that is destroyed on every path.
class Writer {
public:
    Writer() : handle_(ovxmlwrapSet_New()) {}
    ~Writer() {
        if (handle_ != nullptr) {
            // Destroying a writer also hands out its document, so an unfinished one must have that
            // buffer freed here; free accepts null if there is none.
            unsigned char* bytes = nullptr;
            int32_t size = 0;
            (void)ovxmlwrapSet_Destroy(handle_, &bytes, &size, 0);
            std::free(bytes);
        }
    }
    // A copy would hold the same handle, and both destructors would destroy it.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void* get() const { return handle_; }

    // Ends the writer; the document, or nothing with the result in `rc`.
    std::optional<std::string> finish(int* rc = nullptr) {
        unsigned char* bytes = nullptr;
        // Starts at -1 so that the check for 0 below proves the failing call really wrote the
        // size.
        int32_t size = -1;
        const int result = ovxmlwrapSet_Destroy(handle_, &bytes, &size, 0);
        // Cleared before anything can return, so the destructor does not destroy the handle a
        // second time; get() gives null from here on.
        handle_ = nullptr;
        // Takes ownership ahead of the checks, so the buffer is freed on both return paths, after
        // the string has been copied from it.
        MallocPtr<unsigned char> owned(bytes);
        if (rc != nullptr) {
            *rc = result;
        }
        if (result != OVXML_OK) {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(size, 0);
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    }

private:
    // Null once finish() has run, which tells the destructor that nothing is left to do.
    void* handle_;
};

// Getter results as values; nullopt when the getter answers false, after
// checking that the getter zeroed its outputs as it promises.

// A getter of malloc'ed bytes: `call(&bytes, &count)`. The caller's copy is
// taken and the library's buffer freed.
template <typename Byte, typename Call> std::optional<std::string> bytesFrom(Call call) {
    Byte* bytes = nullptr;
    // A count of -1 cannot pass for a zeroed output: a getter that answers false without touching
    // it fails the check below.
    int64_t count = -1;
    if (!call(&bytes, &count)) {
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(count, 0);
        return std::nullopt;
    }
    MallocPtr<Byte> owned(bytes);
    // Null and a zero count must come together. An empty value therefore gives an empty string,
    // which callers can tell from the nullopt of a refused getter.
    EXPECT_EQ(bytes == nullptr, count == 0);
    if (bytes == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

// A getter of one number: `call(&value)`.
template <typename T, typename Call> std::optional<T> numberFrom(Call call) {
    // The sentinel differs from T{}, so a getter that answers false and leaves the value alone is
    // caught: -1 is not 0.
    T value = static_cast<T>(-1);
    if (!call(&value)) {
        EXPECT_EQ(value, T{});
        return std::nullopt;
    }
    return value;
}

inline std::optional<std::string> getString(void* reader, const char* key, const char* type = "") {
    // Capturing by reference is fine because bytesFrom runs the lambda before it returns.
    return bytesFrom<char>([&](char** text, int64_t* length) {
        return ovxmlwrapGet_String(reader, key, text, length, type, 0);
    });
}

inline std::optional<std::string> stringAt(void* reader, int32_t index, const char* type = "") {
    return bytesFrom<char>([&](char** text, int64_t* length) {
        return ovxmlwrapGet_StringFromArray(reader, index, text, length, type, 0);
    });
}

inline std::optional<std::string> getBinary(void* reader, const char* key) {
    return bytesFrom<unsigned char>([&](unsigned char** bytes, int64_t* count) {
        return ovxmlwrapGet_Binary(reader, key, bytes, count);
    });
}

inline std::optional<std::string> binaryAt(void* reader, int32_t index) {
    return bytesFrom<unsigned char>([&](unsigned char** bytes, int64_t* count) {
        return ovxmlwrapGet_BinaryFromArray(reader, index, bytes, count);
    });
}

inline std::optional<int64_t> getLong(void* reader, const char* key) {
    return numberFrom<int64_t>([&](int64_t* v) { return ovxmlwrapGet_Long(reader, key, v, 0); });
}

inline std::optional<int64_t> longAt(void* reader, int32_t index) {
    return numberFrom<int64_t>(
        [&](int64_t* v) { return ovxmlwrapGet_LongFromArray(reader, index, v, 0); });
}

inline std::optional<double> getDouble(void* reader, const char* key) {
    return numberFrom<double>([&](double* v) { return ovxmlwrapGet_Double(reader, key, v, 0.0); });
}

inline std::optional<double> doubleAt(void* reader, int32_t index) {
    return numberFrom<double>(
        [&](double* v) { return ovxmlwrapGet_DoubleFromArray(reader, index, v, 0.0); });
}

inline std::optional<int64_t> arrayCount(void* reader, const char* key) {
    return numberFrom<int64_t>([&](int64_t* n) { return ovxmlwrapGet_ArrayCount(reader, key, n); });
}

inline std::optional<int64_t> dictCount(void* reader, const char* key) {
    return numberFrom<int64_t>([&](int64_t* n) { return ovxmlwrapGet_DictCount(reader, key, n); });
}

} // namespace xmldict_test
