// SPDX-License-Identifier: Apache-2.0
// The reader: parses a reply once, checks that it has the shape of this
// format, and then answers getters by walking the tree.
//
// A reader has a cursor: a stack of entered dictionaries, each with at most
// one open array. Keyed getters look in the innermost dictionary (an open
// array does not hide it); the FromArray getters index its open array.
//
// A dictionary's items are indexed by key the first time one of them is
// asked for: a driver reads a reply item by item, and a walk of the
// dictionary per item would cost the square of the reply's size.
#pragma once

#include "handles.h"
#include "malloc_bytes.h"
#include "xml_support.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovxml {

class DocumentReader final : public Handle {
public:
    static constexpr Kind kKind = Kind::Reader;

    // Null when the bytes are not a well-formed document of this format, carry
    // a document type declaration, exceed the reader's budget (doc_budget.h),
    // or memory ran out. Keeps nothing of `bytes`.
    static std::unique_ptr<DocumentReader> open(std::span<const unsigned char> bytes) noexcept;

    // Getters answer false when the item is missing, has another kind, or its
    // text does not decode. They may throw std::bad_alloc.
    bool getLong(std::string_view key, std::int64_t& value) const;
    bool getDouble(std::string_view key, double& value) const;
    bool getString(std::string_view key, std::string_view type, MallocBytes& out) const;
    bool getBinary(std::string_view key, MallocBytes& out) const;
    bool arrayCount(std::string_view key, std::int64_t& count) const;
    bool dictCount(std::string_view key, std::int64_t& count) const;

    bool longAt(std::int32_t index, std::int64_t& value) const;
    bool doubleAt(std::int32_t index, double& value) const;
    bool stringAt(std::int32_t index, std::string_view type, MallocBytes& out) const;
    bool binaryAt(std::int32_t index, MallocBytes& out) const;

    bool openArray(std::string_view key);
    bool openDict(std::string_view key, std::int32_t index);
    int closeArray() noexcept;
    int closeDict() noexcept;

private:
    // One dictionary's items by key, as a walk of it in order would find
    // them: the first item of a key that is not a dictionary, and the
    // dictionaries of each key by their index (the first of an index wins)
    // with their number. The views point into the document.
    struct DictsOfKey {
        std::int64_t count = 0;
        std::unordered_map<std::int32_t, const xmlNode*> byIndex;
    };
    struct KeyIndex {
        std::unordered_map<std::string_view, const xmlNode*> items;
        std::unordered_map<std::string_view, DictsOfKey> dicts;
    };
    struct Frame {
        const xmlNode* dict = nullptr;
        const xmlNode* array = nullptr;
        // The open array's elements, so that indexing them is not a walk.
        std::vector<const xmlNode*> elements;
        // Made by the first keyed look-up in this dictionary.
        mutable std::unique_ptr<const KeyIndex> index;
    };

    explicit DocumentReader(DocPtr doc);

    // Throws std::bad_alloc.
    const KeyIndex& indexOf(const Frame& frame) const;
    // The first item with `key` in the innermost dictionary that is not a
    // dictionary, if it has the wanted kind.
    const xmlNode* findItem(std::string_view key, ItemKind kind) const;
    const xmlNode* elementAt(std::int32_t index, ItemKind kind) const noexcept;

    DocPtr doc_;
    std::vector<Frame> frames_;
};

} // namespace ovxml
