// SPDX-License-Identifier: Apache-2.0
// ipp_walk.h: small helpers for tests that talk IPP through libcups: owners
// for http_t and ipp_t, the CUPS-Get-Printers request in the shape the
// device-URI lookup sends, and a flat list of a response's attributes that a
// test can compare in one expression.
#pragma once

#include <cups/cups.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ph::ippwalk {

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// One attribute as the lookup sees it. A separator between groups has no
// name and the group IPP_TAG_ZERO.
struct AttributeView {
    ipp_tag_t group = IPP_TAG_ZERO;
    std::string name;
    ipp_tag_t valueTag = IPP_TAG_ZERO;
    std::string value; // every value, comma-separated, as ippAttributeString gives it

    bool operator==(const AttributeView&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const AttributeView& a) {
    return out << "{" << ippTagString(a.group) << " " << a.name << " " << ippTagString(a.valueTag)
               << " \"" << a.value << "\"}";
}

inline std::vector<AttributeView> listAttributes(ipp_t* ipp) {
    std::vector<AttributeView> out;
    for (ipp_attribute_t* attr = ippFirstAttribute(ipp); attr != nullptr;
         attr = ippNextAttribute(ipp)) {
        AttributeView view;
        view.group = ippGetGroupTag(attr);
        const char* name = ippGetName(attr);
        view.name = name != nullptr ? name : "";
        view.valueTag = ippGetValueTag(attr);
        char text[1024];
        ippAttributeString(attr, text, sizeof text);
        view.value = text;
        out.push_back(std::move(view));
    }
    return out;
}

// CUPS-Get-Printers as the worker builds it: ippNew, request-id 1, the
// default language's charset and name, then requested-attributes.
inline ipp_t* newGetPrintersRequest(std::initializer_list<const char*> requested) {
    ipp_t* request = ippNew();
    ippSetOperation(request, IPP_OP_CUPS_GET_PRINTERS);
    ippSetRequestId(request, 1);
    cups_lang_t* language = cupsLangGet(nullptr);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                 cupsLangEncoding(language));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language",
                 nullptr, language->language);
    cupsLangFree(language);
    const std::vector<const char*> values(requested);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(values.size()), nullptr, values.data());
    return request;
}

} // namespace ph::ippwalk
