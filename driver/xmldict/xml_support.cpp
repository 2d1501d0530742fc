// SPDX-License-Identifier: Apache-2.0
// Shared helpers over libxml2 trees; see xml_support.h.
#include "xml_support.h"

#include <cstring>

namespace ovxml {

void ensureLibxmlReady() noexcept {
    // A function-local static makes the first initialisation thread-safe
    // even where libxml2's own lazy initialisation is not.
    static const bool ready = [] {
        xmlInitParser();
        return true;
    }();
    (void)ready;
}

std::optional<ItemKind> itemKindOf(const xmlNode* node) noexcept {
    // An element in a namespace is not an item, even if its local name matches.
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->ns != nullptr) {
        return std::nullopt;
    }
    const std::string_view name = textView(node->name);
    // The position in the name table is the enum value, so both must keep the same order: "string"
    // at index 2 gives ItemKind::String.
    for (std::size_t i = 0; i < kItemElementNames.size(); ++i) {
        if (name == kItemElementNames[i]) {
            return static_cast<ItemKind>(i);
        }
    }
    return std::nullopt;
}

AttrState attributeText(const xmlNode* node, const char* name, std::string_view& text) noexcept {
    text = {};
    for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns != nullptr || std::strcmp(reinterpret_cast<const char*>(attr->name), name)) {
            continue;
        }
        const xmlNode* value = attr->children;
        // An attribute written as key="" may have no child node; it counts as present with empty
        // text, unlike a missing one.
        if (value == nullptr) {
            return AttrState::Present;
        }
        // The view can cover only one node's content, so a value split by, say, an entity
        // reference cannot be returned whole.
        if (value->type != XML_TEXT_NODE || value->next != nullptr) {
            return AttrState::Unreadable;
        }
        text = textView(value->content);
        return AttrState::Present;
    }
    return AttrState::Absent;
}

bool attributeEquals(const xmlNode* node, const char* name, std::string_view want) noexcept {
    std::string_view text;
    return attributeText(node, name, text) == AttrState::Present && text == want;
}

std::string_view elementText(const xmlNode* node, std::string& scratch) {
    const xmlNode* only = nullptr;
    std::size_t pieces = 0;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            only = child;
            ++pieces;
        }
    }
    // With at most one piece the view points straight into the tree, without a copy, and scratch
    // is left untouched.
    if (pieces <= 1) {
        return only == nullptr ? std::string_view{} : textView(only->content);
    }
    scratch.clear();
    // A comment splits the text around it: 1<!--x-->2 has two text nodes and yields "12". Only
    // direct children count; text inside nested elements is not gathered.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            scratch += textView(child->content);
        }
    }
    // This view points into scratch, so it is valid only until the caller changes or destroys that
    // string.
    return scratch;
}

} // namespace ovxml
