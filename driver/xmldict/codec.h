// SPDX-License-Identifier: Apache-2.0
// Text forms of the values a document carries: decimal 64-bit integers,
// C99 hexadecimal doubles, RFC 4648 base64, and the test that decides
// whether a byte string can travel as XML character data.
//
// Everything here is locale-independent: a printer driver runs inside
// processes whose LC_NUMERIC we do not control.
#pragma once

#include "malloc_bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ovxml {

// Large enough for "-9223372036854775808" and "-0x1.fffffffffffffp+1023".
inline constexpr std::size_t kNumberTextCapacity = 32;

std::string_view formatLong(std::int64_t value, std::span<char, kNumberTextCapacity> out) noexcept;
std::string_view formatDouble(double value, std::span<char, kNumberTextCapacity> out) noexcept;

// Both accept surrounding XML white space, as a hand-indented reply has.
// They fail on an empty text, trailing garbage and values out of range.
bool parseLong(std::string_view text, std::int64_t& value) noexcept;
bool parseInt32(std::string_view text, std::int32_t& value) noexcept;
// Accepts what strtod accepts in the C locale: hexadecimal and decimal
// forms, "inf", "infinity" and "nan", each with an optional sign.
bool parseDouble(std::string_view text, double& value) noexcept;

// Encoded length of `count` bytes, padding included.
constexpr std::size_t base64Length(std::size_t count) noexcept {
    return (count + 2) / 3 * 4;
}
// Throws std::bad_alloc.
std::string base64Encode(std::span<const unsigned char> bytes);
// Strict decoding (alphabet, padding only at the end, length a multiple of
// four once white space is removed). False for malformed text or when
// memory runs out; an empty text decodes to an empty buffer.
bool base64Decode(std::string_view text, MallocBytes& out) noexcept;

// True when every byte sequence is UTF-8 for a character that XML 1.0 allows
// in character data, so the parser hands back exactly these bytes.
bool isXmlCharData(std::string_view text) noexcept;

} // namespace ovxml
