// SPDX-License-Identifier: Apache-2.0
// Text forms of document values; see codec.h.
#include "codec.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace ovxml {
namespace {

constexpr bool isXmlSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns a view into the caller's bytes, so nothing is copied and the result lives only as long
// as they do. White space inside the text stays, and a text of white space alone comes back empty.
std::string_view trimXmlSpace(std::string_view text) noexcept {
    while (!text.empty() && isXmlSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isXmlSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Shared by parseLong and parseInt32, with the type of Int setting the range: "2147483648" is out
// of range for 32 bits but fine for 64. The caller's value is written only on success.
template <typename Int> bool parseInteger(std::string_view text, Int& value) noexcept {
    text = trimXmlSpace(text);
    // from_chars takes no '+', strtoll does; a reply may carry one.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        // The check on text[1] leaves "+-5" whole, so from_chars stops at the plus. With the plus
        // removed it would be read as -5.
        text.remove_prefix(1);
    }
    Int parsed{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, parsed, 10);
    // The comparison with end refuses a number followed by anything else: for "12a" from_chars
    // succeeds but stops at the 'a'.
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return false;
    }
    value = parsed;
    return true;
}

constexpr bool isHexDigit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet, built at compile time: 'a' gives 26, and a byte outside the
// alphabet gives -1. That includes '=', which base64Decode has to handle before it looks here.
constexpr std::array<signed char, 256> kBase64Values = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        // A plain char may be signed, so the cast keeps the index from going negative.
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}();

// Length of the UTF-8 sequence at `p` and its code point, or 0 when the
// bytes are not shortest-form UTF-8.
std::size_t decodeUtf8(const unsigned char* p, std::size_t avail, std::uint32_t& cp) noexcept {
    // This byte is read before avail is looked at, so the caller must have at least one byte left.
    const unsigned char lead = p[0];
    std::size_t length = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if ((lead & 0xE0u) == 0xC0u) {
        length = 2, smallest = 0x80, cp = lead & 0x1Fu;
    } else if ((lead & 0xF0u) == 0xE0u) {
        length = 3, smallest = 0x800, cp = lead & 0x0Fu;
    } else if ((lead & 0xF8u) == 0xF0u) {
        length = 4, smallest = 0x10000, cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (avail < length) {
        return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) {
            return 0;
        }
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Refuses overlong forms: C0 AF has the right bit patterns but yields 0x2F, below the 0x80
    // where two bytes begin. Surrogates and values past 0x10FFFF do get through, and isXmlChar
    // turns them down.
    return cp < smallest ? 0 : length;
}

// The Char production of XML 1.0.
constexpr bool isXmlChar(std::uint32_t c) noexcept {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// The result points into `out` and has no terminating NUL. The error code needs no check, because
// the longest value takes 20 of the 32 characters.
std::string_view formatLong(std::int64_t value, std::span<char, kNumberTextCapacity> out) noexcept {
    auto result = std::to_chars(out.data(), out.data() + out.size(), value);
    return {out.data(), static_cast<std::size_t>(result.ptr - out.data())};
}

// Writes 1.5 as "0x1.8p+0" and negative infinity as "-inf". parseDouble reads these forms back.
std::string_view formatDouble(double value, std::span<char, kNumberTextCapacity> out) noexcept {
    char* cursor = out.data();
    char* const end = out.data() + out.size();
    // signbit also sees the sign of -0.0 and of a NaN, which a comparison with zero would miss.
    if (std::signbit(value)) {
        *cursor++ = '-';
    }
    if (std::isnan(value)) {
        std::memcpy(cursor, "nan", 3);
        return {out.data(), static_cast<std::size_t>(cursor + 3 - out.data())};
    }
    // to_chars writes no "0x" of its own. Infinity has to go without it, since parseDouble refuses
    // "0xinf".
    if (std::isfinite(value)) {
        *cursor++ = '0';
        *cursor++ = 'x';
    }
    // Hexadecimal is exact, so the shortest form is the whole value.
    auto result = std::to_chars(cursor, end, std::fabs(value), std::chars_format::hex);
    return {out.data(), static_cast<std::size_t>(result.ptr - out.data())};
}

bool parseLong(std::string_view text, std::int64_t& value) noexcept {
    return parseInteger(text, value);
}

bool parseInt32(std::string_view text, std::int32_t& value) noexcept {
    return parseInteger(text, value);
}

// Takes the sign and the "0x" off by hand, as from_chars knows neither a plus nor the prefix, then
// has the whole remainder read in one format. The value is written only on success.
bool parseDouble(std::string_view text, double& value) noexcept {
    text = trimXmlSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    // A bare "0x" is too short for this branch. It is read as decimal, stops at the 'x' and fails
    // below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        format = std::chars_format::hex;
    }
    // The sign was taken above and from_chars would accept a second one;
    // after "0x" it would also accept "inf".
    if (text.empty() || text.front() == '-' || text.front() == '+' ||
        (format == std::chars_format::hex && !isHexDigit(text.front()) && text.front() != '.')) {
        return false;
    }
    double parsed = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, parsed, format);
    if (ec != std::errc{} || ptr != end) {
        return false;
    }
    // Negating after the parse keeps the sign of zero: "-0" gives -0.0.
    value = negative ? -parsed : parsed;
    return true;
}

std::string base64Encode(std::span<const unsigned char> bytes) {
    // Filling the text with '=' first means the tail below writes only its symbols and leaves the
    // padding in place.
    std::string text(base64Length(bytes.size()), '=');
    std::size_t in = 0;
    std::size_t out = 0;
    // Three bytes make a 24-bit group, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19,
    // 22, 5 and 46, or "TWFu".
    for (; in + 3 <= bytes.size(); in += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[in]} << 16) | (std::uint32_t{bytes[in + 1]} << 8) | bytes[in + 2];
        text[out++] = kBase64Alphabet[(group >> 18) & 0x3Fu];
        text[out++] = kBase64Alphabet[(group >> 12) & 0x3Fu];
        text[out++] = kBase64Alphabet[(group >> 6) & 0x3Fu];
        text[out++] = kBase64Alphabet[group & 0x3Fu];
    }
    const std::size_t rest = bytes.size() - in;
    // The missing bytes count as zero bits. One byte left gives two symbols ("M" becomes "TQ=="),
    // two give three ("Ma" becomes "TWE=").
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[in]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[in + 1]} << 8;
        }
        text[out++] = kBase64Alphabet[(group >> 18) & 0x3Fu];
        text[out++] = kBase64Alphabet[(group >> 12) & 0x3Fu];
        if (rest == 2) {
            text[out] = kBase64Alphabet[(group >> 6) & 0x3Fu];
        }
    }
    return text;
}

// Goes over the text twice, first to size the buffer and then to fill it. On failure `out` may
// already be allocated and partly filled, so its contents count only when the result is true.
bool base64Decode(std::string_view text, MallocBytes& out) noexcept {
    std::size_t significant = 0;
    for (char c : text) {
        significant += isXmlSpace(c) ? 0 : 1;
    }
    // Three bytes per group is the upper bound; padding makes the result shorter. "TQ==" reserves
    // three bytes and keeps one.
    if (significant % 4 != 0 || !out.allocate(significant / 4 * 3)) {
        return false;
    }
    std::uint32_t group = 0;
    std::size_t inGroup = 0;
    std::size_t padding = 0;
    std::size_t written = 0;
    for (char c : text) {
        if (isXmlSpace(c)) {
            continue;
        }
        if (c == '=') {
            // Padding fills only the last one or two places of the last group.
            if (inGroup < 2) {
                return false;
            }
            ++padding;
            // The shift holds the place of the missing symbol, so the real bytes still end up at
            // bits 16 and 8.
            group <<= 6;
        } else {
            const signed char v = kBase64Values[static_cast<unsigned char>(c)];
            // Refuses a symbol after padding, both within a group, as in "TQ=A", and after a
            // padded group.
            if (v < 0 || padding > 0) {
                return false;
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        if (++inGroup < 4) {
            continue;
        }
        const unsigned char decoded[3] = {static_cast<unsigned char>(group >> 16),
                                          static_cast<unsigned char>(group >> 8),
                                          static_cast<unsigned char>(group)};
        std::memcpy(out.data() + written, decoded, 3 - padding);
        written += 3 - padding;
        group = 0;
        inGroup = 0;
        if (padding > 0) {
            // Nothing may follow a padded group.
            padding = 4;
        }
    }
    out.truncate(written);
    return true;
}

// An empty text passes. Otherwise the scan stops at the first bad sequence or disallowed
// character, such as a NUL byte.
bool isXmlCharData(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        std::uint32_t cp = 0;
        const std::size_t length = decodeUtf8(p, left, cp);
        if (length == 0 || !isXmlChar(cp)) {
            return false;
        }
        p += length;
        left -= length;
    }
    return true;
}

} // namespace ovxml
