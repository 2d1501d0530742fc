// SPDX-License-Identifier: Apache-2.0
// The writer: builds a document item by item as a libxml2 tree and
// serialises it once at the end.
#pragma once

#include "handles.h"
#include "malloc_bytes.h"
#include "xml_support.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ovxml {

class DocumentWriter final : public Handle {
public:
    static constexpr Kind kKind = Kind::Writer;

    // Null when memory ran out.
    static std::unique_ptr<DocumentWriter> create() noexcept;

    // A null key adds an element to the open array; any other key adds a
    // keyed item to the open dictionary. Results are OVXML_ codes. Each call
    // either adds its whole item or leaves the document as it was.
    // They may throw std::bad_alloc.
    int addLong(const char* key, std::int64_t value);
    int addDouble(const char* key, double value);
    int addString(const char* key, std::string_view text, const char* type);
    int addBinary(const char* key, std::span<const unsigned char> bytes);

    int openDict(const char* key, std::int32_t index);
    int openArray(const char* key);
    int closeArray() noexcept;
    int closeDict() noexcept;

    // Set_Destroy reports the document size as int32.
    static constexpr std::size_t kMaxDocumentSize = INT32_MAX;

    // The serialised document; fails with OVXML_ERR_STATE while an array or
    // a nested dictionary is open, and with OVXML_ERR_MEMORY when memory runs
    // out or the document would pass `limit` bytes.
    int finish(MallocBytes& out, std::size_t limit = kMaxDocumentSize) const noexcept;

private:
    DocumentWriter(DocPtr doc, xmlNode* root);

    // A detached element of `kind`, keyed unless `key` is null.
    NodePtr newItem(ItemKind kind, const char* key) const noexcept;
    int appendText(xmlNode* element, std::string_view text) const noexcept;
    int checkPlacement(const char* key) const noexcept;
    // Links a finished item into the innermost open container.
    int place(NodePtr item) noexcept;
    int addNumber(const char* key, ItemKind kind, std::string_view text) noexcept;
    int openContainer(const char* key, ItemKind kind, const char* index);

    DocPtr doc_;
    // The containers from the root dictionary to the innermost open one. An
    // array can only be innermost, as it holds no containers.
    std::vector<xmlNode*> open_;
    bool arrayOpen_ = false;
};

} // namespace ovxml
