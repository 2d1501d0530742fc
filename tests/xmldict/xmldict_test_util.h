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

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

struct ReaderDeleter {
    void operator()(void* reader) const noexcept { ovxmlwrapGet_Destroy(reader); }
};
using Reader = std::unique_ptr<void, ReaderDeleter>;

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
            unsigned char* bytes = nullptr;
            int32_t size = 0;
            (void)ovxmlwrapSet_Destroy(handle_, &bytes, &size, 0);
            std::free(bytes);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void* get() const { return handle_; }

    // Ends the writer; the document, or nothing with the result in `rc`.
    std::optional<std::string> finish(int* rc = nullptr) {
        unsigned char* bytes = nullptr;
        int32_t size = -1;
        const int result = ovxmlwrapSet_Destroy(handle_, &bytes, &size, 0);
        handle_ = nullptr;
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
    void* handle_;
};

// Getter results as values; nullopt when the getter answers false.
inline std::optional<std::string> getString(void* reader, const char* key, const char* type = "") {
    char* text = nullptr;
    int64_t length = -1;
    if (!ovxmlwrapGet_String(reader, key, &text, &length, type, 0)) {
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(length, 0);
        return std::nullopt;
    }
    MallocPtr<char> owned(text);
    EXPECT_EQ(text == nullptr, length == 0);
    return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(length));
}

inline std::optional<std::string> stringAt(void* reader, int32_t index, const char* type = "") {
    char* text = nullptr;
    int64_t length = -1;
    if (!ovxmlwrapGet_StringFromArray(reader, index, &text, &length, type, 0)) {
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(length, 0);
        return std::nullopt;
    }
    MallocPtr<char> owned(text);
    EXPECT_EQ(text == nullptr, length == 0);
    return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(length));
}

inline std::optional<std::string> getBinary(void* reader, const char* key) {
    unsigned char* bytes = nullptr;
    int64_t count = -1;
    if (!ovxmlwrapGet_Binary(reader, key, &bytes, &count)) {
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(count, 0);
        return std::nullopt;
    }
    MallocPtr<unsigned char> owned(bytes);
    EXPECT_EQ(bytes == nullptr, count == 0);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

inline std::optional<std::string> binaryAt(void* reader, int32_t index) {
    unsigned char* bytes = nullptr;
    int64_t count = -1;
    if (!ovxmlwrapGet_BinaryFromArray(reader, index, &bytes, &count)) {
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(count, 0);
        return std::nullopt;
    }
    MallocPtr<unsigned char> owned(bytes);
    EXPECT_EQ(bytes == nullptr, count == 0);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

inline std::optional<int64_t> getLong(void* reader, const char* key) {
    int64_t value = -1;
    if (!ovxmlwrapGet_Long(reader, key, &value, 0)) {
        EXPECT_EQ(value, 0);
        return std::nullopt;
    }
    return value;
}

inline std::optional<int64_t> longAt(void* reader, int32_t index) {
    int64_t value = -1;
    if (!ovxmlwrapGet_LongFromArray(reader, index, &value, 0)) {
        EXPECT_EQ(value, 0);
        return std::nullopt;
    }
    return value;
}

inline std::optional<double> getDouble(void* reader, const char* key) {
    double value = -1;
    if (!ovxmlwrapGet_Double(reader, key, &value, 0.0)) {
        EXPECT_EQ(value, 0.0);
        return std::nullopt;
    }
    return value;
}

inline std::optional<double> doubleAt(void* reader, int32_t index) {
    double value = -1;
    if (!ovxmlwrapGet_DoubleFromArray(reader, index, &value, 0.0)) {
        EXPECT_EQ(value, 0.0);
        return std::nullopt;
    }
    return value;
}

inline std::optional<int64_t> arrayCount(void* reader, const char* key) {
    int64_t count = -1;
    if (!ovxmlwrapGet_ArrayCount(reader, key, &count)) {
        EXPECT_EQ(count, 0);
        return std::nullopt;
    }
    return count;
}

inline std::optional<int64_t> dictCount(void* reader, const char* key) {
    int64_t count = -1;
    if (!ovxmlwrapGet_DictCount(reader, key, &count)) {
        EXPECT_EQ(count, 0);
        return std::nullopt;
    }
    return count;
}

} // namespace xmldict_test
