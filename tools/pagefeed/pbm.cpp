// SPDX-License-Identifier: Apache-2.0
// Reading and writing of raw PBM (P4) pages.
#include "pbm.h"

#include <cctype>
#include <limits>

namespace {

// Past whitespace and '#' comments, which the format allows between the
// header fields.
int nextSignificant(std::FILE* in) {
    int c = std::fgetc(in);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF) {
                c = std::fgetc(in);
            }
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(in);
        } else {
            return c;
        }
    }
}

bool readDimension(std::FILE* in, std::int32_t& value) {
    int c = nextSignificant(in);
    if (c == EOF || !std::isdigit(c)) {
        return false;
    }
    std::int64_t number = 0;
    while (c != EOF && std::isdigit(c)) {
        number = number * 10 + (c - '0');
        if (number > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        c = std::fgetc(in);
    }
    // Exactly one whitespace character ends the last field; the raster
    // starts right after it, so nothing more may be consumed here.
    if (c == EOF || !std::isspace(c)) {
        return false;
    }
    value = static_cast<std::int32_t>(number);
    return value > 0;
}

} // namespace

PbmRead readPbmPage(std::FILE* in, Bitmap& page, std::string& error) {
    const int first = nextSignificant(in);
    if (first == EOF) {
        return PbmRead::End;
    }
    if (first != 'P' || std::fgetc(in) != '4') {
        error = "not a raw PBM (P4) page";
        return PbmRead::Error;
    }
    Bitmap next;
    if (!readDimension(in, next.width) || !readDimension(in, next.height)) {
        error = "bad PBM width or height";
        return PbmRead::Error;
    }
    // Pages are bounded by what the worker takes: a pixel count, with rows
    // widened to whole bytes, in signed 32 bits.
    const std::int64_t paddedPixels =
        std::int64_t{static_cast<std::int32_t>(next.rowBytes())} * 8 * std::int64_t{next.height};
    if (paddedPixels > std::numeric_limits<std::int32_t>::max()) {
        error = "PBM page too large";
        return PbmRead::Error;
    }
    const std::size_t size = next.rowBytes() * static_cast<std::size_t>(next.height);
    next.bits.resize(size);
    if (std::fread(next.bits.data(), 1, size, in) != size) {
        error = "PBM raster ends early";
        return PbmRead::Error;
    }
    page = std::move(next);
    return PbmRead::Page;
}

std::vector<unsigned char> formatPbm(const Bitmap& page) {
    const std::string header =
        "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    std::vector<unsigned char> file(header.begin(), header.end());
    file.insert(file.end(), page.bits.begin(), page.bits.end());
    return file;
}

namespace {

int spareBits(const Bitmap& page) {
    return static_cast<int>(page.rowBytes() * 8 - static_cast<std::size_t>(page.width));
}

} // namespace

void clearRowPadding(Bitmap& page) {
    const int spare = spareBits(page);
    if (spare == 0) {
        return;
    }
    const auto keep = static_cast<unsigned char>(0xFFu << spare);
    for (std::size_t row = 1; row <= static_cast<std::size_t>(page.height); ++row) {
        page.bits[row * page.rowBytes() - 1] &= keep;
    }
}

bool padToByteWidth(Bitmap& page) {
    const int spare = spareBits(page);
    if (spare == 0) {
        return false;
    }
    clearRowPadding(page);
    page.width += spare;
    return true;
}
