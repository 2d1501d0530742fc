// SPDX-License-Identifier: Apache-2.0
// Raw PBM (P4) pages: reading one page at a time from a file that may hold
// several back to back, and writing a page back out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A bi-level page: rows of (width + 7) / 8 bytes, leftmost pixel in the most
// significant bit, 1 for black. Unused bits at the end of a row are 0.
struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<unsigned char> bits;

    std::size_t rowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
};

enum class PbmRead { Page, End, Error };

// Reads the next page. End when only whitespace is left; Error (with a
// message in `error`) for anything that is not a complete P4 page, and for
// a page of more than 2^31 - 1 pixels once its rows are widened to whole
// bytes.
PbmRead readPbmPage(std::FILE* in, Bitmap& page, std::string& error);

// The page as a P4 file.
std::vector<unsigned char> formatPbm(const Bitmap& page);

// Clears the bits past `width` in every row, which P4 leaves undefined.
void clearRowPadding(Bitmap& page);

// Widens a page to a whole number of bytes per row with white pixels, as a
// printer raster is laid out. Returns false when the page is already whole.
bool padToByteWidth(Bitmap& page);
