// SPDX-License-Identifier: Apache-2.0
// The work a document may cause the parser, counted on its text before
// libxml2 parses it. ovxmlwrap.h gives the reader's limits and the reasons for
// them; this count is how they are kept.
//
// libxml2 compares every attribute of a start tag with every other one before
// any callback could see the tag, so the count has to come first, on the
// bytes. It follows the markup the way libxml2 will split it: a '>' or '='
// inside a quoted value, a comment, a CDATA section or a processing
// instruction counts for nothing. Where a fault in a document would let
// libxml2 split the rest differently (it keeps reading after an error, to
// report more), the document is refused here instead; libxml2 would refuse
// it too, after the fact.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovxml {

struct DocumentBudget {
    std::size_t attributesPerElement;
    std::size_t attributes; // in the whole document
    // Elements, comments, processing instructions and CDATA sections: each
    // is a node of the parsed tree.
    std::size_t nodes;
};

inline constexpr DocumentBudget kReaderBudget{32, std::size_t{1} << 21, std::size_t{1} << 20};

// Whether a document in UTF-8 stays within the budget and uses no namespace
// (no xmlns attribute, no prefix but "xml:"). Linear in the text's length.
bool fitsBudget(std::string_view utf8, const DocumentBudget& budget) noexcept;

} // namespace ovxml
