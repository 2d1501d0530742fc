// SPDX-License-Identifier: Apache-2.0
// Decoding of request targets; see request_target.h for the double encoding.
#include "request_target.h"

namespace {

// Splits an encoded request target into a path and name/value fields. parseRequestTarget decodes
// the whole text once, cuts it at '?' and '&', and gives the pieces to parseField, which decodes
// name and value a second time; the path is decoded only once. Both passes use percentDecode, and
// a malformed escape in either makes the parse return false, with the target possibly part filled.
int hexValue(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parseField(std::string_view part, RequestTarget& target) {
    // Only the first '=' separates, so "a=b=c" gives the value "b=c". Without one, substr takes
    // the whole part as the name and the value stays empty.
    const size_t equals = part.find('=');
    std::string name;
    std::string value;
    if (!percentDecode(part.substr(0, equals), name)) {
        return false;
    }
    if (equals != std::string_view::npos && !percentDecode(part.substr(equals + 1), value)) {
        return false;
    }
    target.fields.emplace_back(std::move(name), std::move(value));
    return true;
}

} // namespace

bool percentDecode(std::string_view text, std::string& out) {
    // Clearing comes first, so text must not view the storage of out.
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 rejects it.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, which is '/'.
        out.push_back(static_cast<char>((high << 4) | low));
        i += 2;
    }
    return true;
}

bool parseRequestTarget(std::string_view raw, RequestTarget& target) {
    target = RequestTarget{};
    std::string decoded;
    if (!percentDecode(raw, decoded)) {
        return false;
    }
    // Cutting before the second decoding keeps separators inside values: "%2526" is "%26" here and
    // becomes '&' only in parseField.
    const std::string_view whole = decoded;
    const size_t question = whole.find('?');
    target.path = whole.substr(0, question);
    if (question == std::string_view::npos) {
        return true;
    }
    std::string_view query = whole.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        if (!parseField(query.substr(0, amp), target)) {
            return false;
        }
        // A trailing '&' leaves an empty query and adds no field, while "a&&b" adds an empty one
        // in the middle.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return true;
}
