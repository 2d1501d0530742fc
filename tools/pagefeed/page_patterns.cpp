// SPDX-License-Identifier: Apache-2.0
// Page generators. Text is lines of glyph-like blocks built from stems,
// bars and dots; the halftone is an ordered (Bayer) dither of a smooth
// picture, the way a driver renders photographs.
#include "page_patterns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// xorshift32: small, fast, and the same sequence everywhere.
class Random {
public:
    // A state of 0 would stay 0 through every shift and XOR, so a zero seed is replaced by a fixed
    // non-zero constant.
    explicit Random(std::uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
    std::uint32_t next() {
        // The shifts and their order define the sequence, so changing them changes every text and
        // noise page made from a given seed. From state 1 the steps give 8193, 8193 and then
        // 270369.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Gives a number from 0 to bound - 1. A bound of 0 or less gives 0 without drawing, so the
    // sequence does not advance.
    std::int32_t below(std::int32_t bound) {
        return bound <= 0 ? 0
                          : static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(bound));
    }

private:
    std::uint32_t state_;
};

Bitmap blankPage(std::int32_t width, std::int32_t height) {
    Bitmap page;
    page.width = width;
    page.height = height;
    page.bits.assign(page.rowBytes() * static_cast<std::size_t>(height), 0);
    return page;
}

// Does no bounds check, so callers must keep x and y inside the page. The leftmost pixel is the
// highest bit: x = 10 sets 0x20 in the row's second byte.
void setPixel(Bitmap& page, std::int32_t x, std::int32_t y) {
    const std::size_t at =
        static_cast<std::size_t>(y) * page.rowBytes() + static_cast<std::size_t>(x) / 8;
    page.bits[at] |= static_cast<unsigned char>(0x80u >> (x % 8));
}

// Clips the rectangle to the page, which lets glyphs run over an edge. The right edge comes from
// the unclipped x0, so x0 = -3 with w = 5 fills columns 0 and 1 only.
void fillRect(Bitmap& page, std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
    const std::int32_t x1 = std::min(page.width, x0 + w);
    const std::int32_t y1 = std::min(page.height, y0 + h);
    for (std::int32_t y = std::max(0, y0); y < y1; ++y) {
        for (std::int32_t x = std::max(0, x0); x < x1; ++x) {
            setPixel(page, x, y);
        }
    }
}

// Pixel sizes shared by all glyphs of a page; ascent is the extra height above xHeight that a tall
// stem or a dot reaches.
struct GlyphMetrics {
    std::int32_t xHeight;
    std::int32_t stroke;
    std::int32_t ascent;
};

// One glyph-like shape at (x, baseline); returns its advance.
std::int32_t drawGlyph(Bitmap& page, Random& random, std::int32_t x, std::int32_t baseline,
                       const GlyphMetrics& m) {
    const std::int32_t width = m.xHeight / 2 + random.below(m.xHeight / 2 + 1) + m.stroke;
    const std::int32_t top = baseline - m.xHeight;
    // One draw decides the whole shape, each of the low six bits switching one feature. The width
    // is drawn before it, and swapping the two would change the pages for every seed.
    const std::uint32_t parts = random.next();
    if (parts & 1u) {
        // Bit 1 only lengthens the left stem, so it has no effect unless bit 0 is set.
        const std::int32_t rise = (parts & 2u) ? m.ascent : 0;
        fillRect(page, x, top - rise, m.stroke, m.xHeight + rise);
    }
    if (parts & 4u) {
        fillRect(page, x + width - m.stroke, top, m.stroke, m.xHeight);
    }
    if (parts & 8u) {
        fillRect(page, x, top, width, m.stroke);
    }
    if (parts & 16u) {
        fillRect(page, x, baseline - m.stroke, width, m.stroke);
    }
    if (parts & 32u) {
        fillRect(page, x, top + m.xHeight / 2, width, m.stroke);
    }
    // With none of the six bits set, the glyph is a single dot above the x-height. If only bit 1
    // is set, nothing is drawn and the advance leaves a gap.
    if ((parts & 0x3Fu) == 0) {
        fillRect(page, x + width / 2 - m.stroke / 2, top - m.ascent, m.stroke, m.stroke);
    }
    return width + m.stroke * 2;
}

Bitmap textPage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    Bitmap page = blankPage(width, height);
    Random random(seed);
    // Scaled so that an A4 page at 600 dpi gets 12-point-like lines.
    const std::int32_t lineHeight = std::max<std::int32_t>(6, width / 50);
    // The minimums keep strokes visible on small pages, where the divisions could give 0: a line
    // height of 6 yields 3, 1 and 1. A page 4960 pixels wide has a line height of 99 and gets 49,
    // 7 and 24.
    const GlyphMetrics metrics{std::max<std::int32_t>(3, lineHeight / 2),
                               std::max<std::int32_t>(1, lineHeight / 14),
                               std::max<std::int32_t>(1, lineHeight / 4)};
    const std::int32_t margin = width / 12;
    for (std::int32_t baseline = margin + lineHeight; baseline < height - margin;
         baseline += lineHeight) {
        if (random.below(9) == 0) {
            continue; // paragraph break
        }
        // Ends each line up to a quarter of the page width early, for a ragged right edge.
        const std::int32_t lineEnd = width - margin - random.below(width / 4 + 1);
        std::int32_t x = margin;
        while (x < lineEnd) {
            const std::int32_t letters = 1 + random.below(9);
            // The limit is tested before a glyph is drawn, so the last one may reach past lineEnd.
            for (std::int32_t i = 0; i < letters && x < lineEnd; ++i) {
                x += drawGlyph(page, random, x, baseline, metrics);
            }
            x += metrics.xHeight; // word space
        }
    }
    return page;
}

// Thresholds from 0 to 63, repeated across the page as 8 by 8 tiles. Neighbouring values lie far
// apart, so the pixels set at a given level are spread over the tile instead of clumping.
constexpr std::array<std::array<std::uint8_t, 8>, 8> kBayer8 = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// Darkness in [0, 64] of a diagonal gradient with soft waves across it,
// which passes through every dither level. The waves are separable, so a
// row and a column table make it cheap enough for full pages.
Bitmap halftonePage(std::int32_t width, std::int32_t height) {
    Bitmap page = blankPage(width, height);
    std::vector<double> across(static_cast<std::size_t>(width));
    std::vector<double> waveColumn(static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) / width;
        across[static_cast<std::size_t>(x)] = u;
        waveColumn[static_cast<std::size_t>(x)] = std::sin(u * 11.0);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        const double waveRow = 0.25 * std::cos(v * 7.0);
        const auto& bayerRow = kBayer8[static_cast<std::size_t>(y % 8)];
        for (std::int32_t x = 0; x < width; ++x) {
            const auto column = static_cast<std::size_t>(x);
            // The wave adds or subtracts up to 0.25, which can push the gradient out of range near
            // the light and dark corners; hence the clamp.
            const double level =
                std::clamp(0.5 * (across[column] + v) + waveRow * waveColumn[column], 0.0, 1.0);
            // The level is rounded to 0 to 64 and compared strictly, so 0 sets no pixel and 1.0
            // sets all 64 of a tile. A level of 0.5 gives 32 and sets the cells with thresholds 0
            // to 31.
            if (bayerRow[static_cast<std::size_t>(x % 8)] < static_cast<int>(level * 64.0 + 0.5)) {
                setPixel(page, x, y);
            }
        }
    }
    return page;
}

Bitmap noisePage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    Bitmap page = blankPage(width, height);
    Random random(seed);
    for (unsigned char& byte : page.bits) {
        // One draw fills eight pixels, using the top byte of the number.
        byte = static_cast<unsigned char>(random.next() >> 24);
    }
    // The loop also fills the unused bits at the end of each row, such as the last six when the
    // width is 10.
    clearRowPadding(page);
    return page;
}

} // namespace

// Names must match exactly, including case; anything else gives nullopt, so the caller decides how
// to report it.
std::optional<PagePattern> parsePagePattern(std::string_view name) {
    if (name == "text") {
        return PagePattern::Text;
    }
    if (name == "halftone") {
        return PagePattern::Halftone;
    }
    if (name == "blank") {
        return PagePattern::Blank;
    }
    if (name == "noise") {
        return PagePattern::Noise;
    }
    return std::nullopt;
}

// The same arguments always give the same page. The seed matters only for Text and Noise.
Bitmap makePage(PagePattern pattern, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    switch (pattern) {
    case PagePattern::Text:
        return textPage(width, height, seed);
    case PagePattern::Halftone:
        return halftonePage(width, height);
    case PagePattern::Noise:
        return noisePage(width, height, seed);
    case PagePattern::Blank:
        // Blank leaves the switch for the final return, which also covers a value outside the
        // enum. With no default label, compilers can warn when a new pattern is not handled.
        break;
    }
    return blankPage(width, height);
}
