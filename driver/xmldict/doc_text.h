// SPDX-License-Identifier: Apache-2.0
// A document's text in UTF-8, as libxml2 reads it.
//
// The reader counts the work a document may cause on its text (see
// doc_budget.h), and a count on bytes means nothing for a document in, say,
// UTF-16. So the reader lets libxml2 decide the encoding as it always does
// (byte-order mark, first bytes, XML declaration), stopping it before the
// first element, converts the whole document to UTF-8 with iconv under the
// name of the decoder libxml2 chose, and then has libxml2 parse that UTF-8
// with the declaration's encoding ignored. The count and the parse thus see
// the same characters, whatever encoding the document came in.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ovxml {

class DocumentText {
public:
    // False when libxml2 refuses the start of the document (before its first
    // element), iconv does not know the encoding, the bytes do not convert,
    // or memory runs out. `options` are the libxml2 parser options of the
    // later parse. Converted text is kept here; UTF-8 is only viewed.
    bool load(std::span<const unsigned char> bytes, int options) noexcept;

    std::string_view utf8() const noexcept { return text_; }

private:
    std::string converted_;
    std::string_view text_;
};

} // namespace ovxml
