// SPDX-License-Identifier: Apache-2.0
// Generated test pages with the statistics of real print jobs: text, a
// halftoned picture, blank paper, and noise that no coder can shrink.
#pragma once

#include "pbm.h"

#include <cstdint>
#include <optional>
#include <string_view>

enum class PagePattern { Text, Halftone, Blank, Noise };

// A4 at 600 dpi, the page a laser printer driver sends most.
inline constexpr std::int32_t kA4Width600 = 4960;
inline constexpr std::int32_t kA4Height600 = 7016;

std::optional<PagePattern> parsePagePattern(std::string_view name);

// Deterministic for a given pattern, size and seed.
Bitmap makePage(PagePattern pattern, std::int32_t width, std::int32_t height,
                std::uint32_t seed = 1);
