// SPDX-License-Identifier: Apache-2.0
// Byte layout of everything that crosses jbigenc's standard input and output.
//
// Page header, 16 bytes in front of every page, little-endian, no gaps:
//
//   offset size field        meaning
//   0      4    width        signed 32-bit, pixels per line
//   4      4    height       signed 32-bit, number of lines
//   8      8    stripeLines  unsigned 64-bit, lines per stripe (0: encoder default)
//
// The bitmap follows: height rows of width / 8 bytes, leftmost pixel in the
// most significant bit, 1 for black.
//
// Output frame, one per encoded page:
//
//   offset size   field   meaning
//   0      4      length  signed 32-bit little-endian, number of bytes that follow
//   4      length data    the complete JBIG1 bi-level image entity of the page
//
// This is the one place that turns these fields into bytes and back; the
// worker and every program that feeds it go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kPageHeaderSize = 16;
inline constexpr std::size_t kFrameLengthSize = 4;

struct PageHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t stripeLines = 0;
};

PageHeader decodePageHeader(std::span<const unsigned char, kPageHeaderSize> bytes);
void encodePageHeader(const PageHeader& header, std::span<unsigned char, kPageHeaderSize> bytes);

std::int32_t decodeFrameLength(std::span<const unsigned char, kFrameLengthSize> bytes);
void encodeFrameLength(std::int32_t length, std::span<unsigned char, kFrameLengthSize> bytes);

enum class PageShape {
    Encodable,
    EndOfRun,    // width or height 0: the sender's way of saying it is done
    Unencodable, // a layout the encoder cannot be handed safely
};

// Sorts a header into the three cases above. Unencodable covers a width
// that is not a positive multiple of 8, a negative height, and a pixel
// count that does not fit in signed 32 bits: for each of these the bytes on
// the stream and the rows the encoder reads would disagree.
PageShape classifyPage(const PageHeader& header);

// Size of the bitmap behind an encodable header.
std::size_t bitmapBytes(const PageHeader& header);
