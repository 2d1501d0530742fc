// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the XML dictionary library's reader over arbitrary reply
// bytes, followed by every getter.
//
// Input: an optional first line "type key key ..." (blank-separated, up to
// the first newline) chooses the string type and the keys to ask for; the
// rest is the reply document. Without a newline the whole input is the
// document and the keys are the ones our writers use most.
#include "fuzz_support.h"
#include "ovxmlwrap.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxDepth = 3;
constexpr int64_t kMaxElements = 8;

struct Query {
    std::string type;
    std::vector<std::string> keys;
};

constexpr const char* kDefaultKeys[] = {"a", "key", "list", "dict"};

size_t splitQuery(const uint8_t* data, size_t size, Query* query) {
    const auto* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    if (newline == nullptr) {
        query->keys.assign(std::begin(kDefaultKeys), std::end(kDefaultKeys));
        return 0;
    }
    const std::string line(reinterpret_cast<const char*>(data),
                           static_cast<size_t>(newline - data));
    size_t start = 0;
    bool first = true;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) {
            end = line.size();
        }
        std::string word = line.substr(start, end - start);
        if (first) {
            query->type = word;
            first = false;
        } else if (query->keys.size() < 4) {
            query->keys.push_back(word);
        }
        start = end + 1;
    }
    return static_cast<size_t>(newline - data) + 1;
}

// Getters promise zeroed outputs after false and one zero byte after every
// buffer they deliver; both are checked, the bounds by AddressSanitizer.
void checkBuffer(bool answered, void* buffer, int64_t length) {
    if (!answered && (buffer != nullptr || length != 0)) {
        fuzzFailure("a getter answered false but left an output set");
    }
    if (buffer != nullptr) {
        if (length <= 0 || static_cast<const unsigned char*>(buffer)[length] != 0) {
            fuzzFailure("a delivered buffer is empty or has no zero byte after it");
        }
    } else if (length != 0) {
        fuzzFailure("a length without a buffer");
    }
    std::free(buffer);
}

void readArrayElements(void* reader, const Query& query, int64_t count) {
    const int64_t last = count < kMaxElements ? count : kMaxElements;
    for (int64_t i = -1; i <= last; ++i) {
        const auto index = static_cast<int32_t>(i);
        int64_t number = 0;
        double real = 0;
        ovxmlwrapGet_LongFromArray(reader, index, &number, 0);
        ovxmlwrapGet_DoubleFromArray(reader, index, &real, 0);
        char* text = nullptr;
        int64_t length = 0;
        bool answered =
            ovxmlwrapGet_StringFromArray(reader, index, &text, &length, query.type.c_str(), 0);
        checkBuffer(answered, text, length);
        unsigned char* bytes = nullptr;
        answered = ovxmlwrapGet_BinaryFromArray(reader, index, &bytes, &length);
        checkBuffer(answered, bytes, length);
    }
}

void readKey(void* reader, const Query& query, const char* key, int depth);

void readDictionary(void* reader, const Query& query, int depth) {
    for (const std::string& key : query.keys) {
        readKey(reader, query, key.c_str(), depth);
    }
}

void readKey(void* reader, const Query& query, const char* key, int depth) {
    int64_t number = 0;
    double real = 0;
    ovxmlwrapGet_Long(reader, key, &number, 0);
    ovxmlwrapGet_Double(reader, key, &real, 0);
    for (const char* type : {query.type.c_str(), ""}) {
        char* text = nullptr;
        int64_t length = 0;
        const bool answered = ovxmlwrapGet_String(reader, key, &text, &length, type, 0);
        checkBuffer(answered, text, length);
    }
    unsigned char* bytes = nullptr;
    int64_t length = 0;
    const bool answered = ovxmlwrapGet_Binary(reader, key, &bytes, &length);
    checkBuffer(answered, bytes, length);

    int64_t count = 0;
    if (ovxmlwrapGet_ArrayCount(reader, key, &count) && count < 0) {
        fuzzFailure("negative array count");
    }
    if (ovxmlwrapGet_OpenArray(reader, key)) {
        readArrayElements(reader, query, count);
        ovxmlwrapGet_CloseArray(reader);
    }

    int64_t dictionaries = 0;
    if (ovxmlwrapGet_DictCount(reader, key, &dictionaries) && dictionaries < 0) {
        fuzzFailure("negative dictionary count");
    }
    if (depth >= kMaxDepth) {
        return;
    }
    const int64_t last = dictionaries < kMaxElements ? dictionaries : kMaxElements;
    for (int64_t i = -1; i <= last; ++i) {
        if (ovxmlwrapGet_OpenDict(reader, key, static_cast<int32_t>(i))) {
            readDictionary(reader, query, depth + 1);
            if (ovxmlwrapGet_CloseDict(reader) != OVXML_OK) {
                fuzzFailure("an entered dictionary does not close");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Query query;
    const size_t documentStart = splitQuery(data, size, &query);
    // The reader gets its own copy of exactly the document's bytes, so a
    // read past them is caught.
    const size_t documentSize = size - documentStart;
    std::vector<unsigned char> document(data + documentStart, data + size);
    void* reader = ovxmlwrapGet_New(document.data(), static_cast<int32_t>(documentSize));
    if (reader == nullptr) {
        return 0;
    }
    readDictionary(reader, query, 0);
    // The root cannot be closed, and closing an array that is not open is
    // refused; neither may disturb the reader.
    ovxmlwrapGet_CloseDict(reader);
    ovxmlwrapGet_CloseArray(reader);
    readDictionary(reader, query, kMaxDepth);
    ovxmlwrapGet_Destroy(reader);
    return 0;
}
