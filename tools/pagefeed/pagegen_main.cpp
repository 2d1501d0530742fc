// pagegen: writes a generated page as a raw PBM (P4) file, for demos and
// manual runs of the page feeder.
//
//   pagegen text|halftone|blank|noise WIDTH HEIGHT [SEED] > page.pbm
#include "page_patterns.h"
#include "pbm.h"
#include "worker_link.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace {

template <typename T> std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || at != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fputs("usage: pagegen text|halftone|blank|noise WIDTH HEIGHT [SEED]\n", stderr);
        return 1;
    }
    const auto pattern = parsePagePattern(argv[1]);
    const auto width = parseNumber<std::int32_t>(argv[2]);
    const auto height = parseNumber<std::int32_t>(argv[3]);
    const auto seed = argc == 5 ? parseNumber<std::uint32_t>(argv[4]) : std::optional(1u);
    if (!pattern || !width || !height || !seed || *width <= 0 || *height <= 0 ||
        (std::int64_t{*width} + 7) / 8 * 8 * *height > std::numeric_limits<std::int32_t>::max()) {
        std::fputs("pagegen: bad pattern, size or seed\n", stderr);
        return 1;
    }
    const std::vector<unsigned char> file = formatPbm(makePage(*pattern, *width, *height, *seed));
    if (!writeAll(STDOUT_FILENO, file)) {
        std::perror("pagegen");
        return 1;
    }
    return 0;
}
