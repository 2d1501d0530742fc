// SPDX-License-Identifier: Apache-2.0
// Encoding and decoding of jbigenc's page headers and frame lengths; the
// byte table is in page_wire.h.
#include "page_wire.h"

#include <limits>

namespace {

// Starts at the last byte, so each earlier byte pushes the later ones up by 8 bits: 10 01 00 00
// (hex) gives 0x0110. The value holds at most 8 bytes; an empty span gives 0.
std::uint64_t getLittleEndian(std::span<const unsigned char> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

// The span's length decides how many low bytes are kept; higher ones are dropped.
void putLittleEndian(std::uint64_t value, std::span<unsigned char> bytes) {
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(value & 0xFFu);
        value >>= 8;
    }
}

// Two's-complement reinterpretation without relying on implementation-defined
// narrowing of out-of-range values.
std::int32_t toSigned32(std::uint64_t raw) {
    const auto low = static_cast<std::uint32_t>(raw);
    if (low <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return static_cast<std::int32_t>(low);
    }
    // Only values from 0x80000000 up get here: 0xFFFFFFFF becomes 0x7FFFFFFF, and adding the
    // minimum gives -1.
    return static_cast<std::int32_t>(low - 0x80000000u) + std::numeric_limits<std::int32_t>::min();
}

} // namespace

PageHeader decodePageHeader(std::span<const unsigned char, kPageHeaderSize> bytes) {
    PageHeader header;
    header.width = toSigned32(getLittleEndian(bytes.subspan<0, 4>()));
    header.height = toSigned32(getLittleEndian(bytes.subspan<4, 4>()));
    header.stripeLines = getLittleEndian(bytes.subspan<8, 8>());
    return header;
}

void encodePageHeader(const PageHeader& header, std::span<unsigned char, kPageHeaderSize> bytes) {
    putLittleEndian(static_cast<std::uint32_t>(header.width), bytes.subspan<0, 4>());
    putLittleEndian(static_cast<std::uint32_t>(header.height), bytes.subspan<4, 4>());
    putLittleEndian(header.stripeLines, bytes.subspan<8, 8>());
}

std::int32_t decodeFrameLength(std::span<const unsigned char, kFrameLengthSize> bytes) {
    return toSigned32(getLittleEndian(bytes));
}

void encodeFrameLength(std::int32_t length, std::span<unsigned char, kFrameLengthSize> bytes) {
    putLittleEndian(static_cast<std::uint32_t>(length), bytes);
}

PageShape classifyPage(const PageHeader& header) {
    // Tested before the sign check, so width 0 with a negative height still ends the run.
    if (header.width == 0 || header.height == 0) {
        return PageShape::EndOfRun;
    }
    if (header.width < 0 || header.height < 0 || header.width % 8 != 0) {
        return PageShape::Unencodable;
    }
    // Widened before multiplying, since 65536 x 32768 is 2^31 and would overflow 32-bit
    // arithmetic; here it is refused.
    const std::int64_t pixels = std::int64_t{header.width} * header.height;
    if (pixels > std::numeric_limits<std::int32_t>::max()) {
        return PageShape::Unencodable;
    }
    return PageShape::Encodable;
}

// Call this only for an Encodable header: a negative side would convert to a huge size, and a
// width such as 12 would lose its last 4 pixels per row.
std::size_t bitmapBytes(const PageHeader& header) {
    return static_cast<std::size_t>(header.width / 8) * static_cast<std::size_t>(header.height);
}
