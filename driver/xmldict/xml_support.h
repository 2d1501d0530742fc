// SPDX-License-Identifier: Apache-2.0
// What the writer and the reader share about the document format, and owners
// for the libxml2 objects they hold.
//
// The format (see ovxmlwrap.h) has six element names, one per item kind.
// Keyed items carry their key in the "key" attribute; nested dictionaries
// add "index"; strings add "type" and, when XML cannot carry their bytes as
// character data, "encoding" with the value "base64".
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovxml {

enum class ItemKind : unsigned char { Long, Double, String, Binary, Array, Dict };

inline constexpr std::array<const char*, 6> kItemElementNames = {"long",   "double", "string",
                                                                 "binary", "array",  "dict"};
inline constexpr const char* elementName(ItemKind kind) noexcept {
    return kItemElementNames[static_cast<std::size_t>(kind)];
}
// Kinds that may be array elements.
inline constexpr bool isScalar(ItemKind kind) noexcept {
    return kind != ItemKind::Array && kind != ItemKind::Dict;
}

inline constexpr const char kKeyAttribute[] = "key";
inline constexpr const char kIndexAttribute[] = "index";
inline constexpr const char kTypeAttribute[] = "type";
inline constexpr const char kEncodingAttribute[] = "encoding";
inline constexpr const char kBase64Encoding[] = "base64";

// Owners of libxml2's objects, each freed by its own function.
template <auto Free> struct LibxmlDeleter {
    template <typename T> void operator()(T* object) const noexcept { Free(object); }
};
using DocPtr = std::unique_ptr<xmlDoc, LibxmlDeleter<xmlFreeDoc>>;
// For nodes not yet linked into a document tree.
using NodePtr = std::unique_ptr<xmlNode, LibxmlDeleter<xmlFreeNode>>;
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, LibxmlDeleter<xmlFreeParserCtxt>>;

// xmlFree is no function but a hook an application may set (a variable, or
// a macro that reads one), so it cannot be a template argument.
struct XmlCharDeleter {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

// Initialises libxml2 once per load of this library. Only ever initialises:
// clean-up is libxml2's own business at process end, since other code in the
// process may be using it too.
void ensureLibxmlReady() noexcept;

inline const xmlChar* xmlText(const char* text) noexcept {
    return reinterpret_cast<const xmlChar*>(text);
}
inline std::string_view textView(const xmlChar* text) noexcept {
    return text == nullptr ? std::string_view{}
                           : std::string_view{reinterpret_cast<const char*>(text)};
}

// The kind of an element of this format (no namespace, known name).
std::optional<ItemKind> itemKindOf(const xmlNode* node) noexcept;

// The value of a namespace-less attribute. An attribute whose value the
// parser split into several nodes is reported as unreadable; the reader
// refuses such a document up front, so later look-ups see only the others.
enum class AttrState { Absent, Present, Unreadable };
AttrState attributeText(const xmlNode* node, const char* name, std::string_view& text) noexcept;
// Absent and unreadable both compare unequal.
bool attributeEquals(const xmlNode* node, const char* name, std::string_view want) noexcept;

// The character data of an item element: its text children joined (comments
// and processing instructions skipped). `scratch` holds the joined text when
// there is more than one piece. Throws std::bad_alloc.
std::string_view elementText(const xmlNode* node, std::string& scratch);

} // namespace ovxml
