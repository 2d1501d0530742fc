// SPDX-License-Identifier: Apache-2.0
// pagegen: writes a generated page as a raw PBM (P4) file, for demos and
// manual runs of the page feeder.
//
//   pagegen text|halftone|blank|noise WIDTH HEIGHT [SEED] > page.pbm
//
// kHelp below says what each pattern is and what the seed changes.
#include "full_io.h"
#include "page_patterns.h"
#include "pbm.h"
#include "ph_version.h"
#include "worker_link.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace {

// Turns the command-line words into one page held in memory and writes it out: main checks the
// argument count, parses each word, rejects bad values, then chains makePage, formatPbm and
// writeFull. Standard output carries the page, so complaints go to standard error.
const char kUsage[] = "usage: pagegen text|halftone|blank|noise WIDTH HEIGHT [SEED] > page.pbm\n";

const char kHelp[] =
    "Writes one generated page as a raw PBM (P4) file on standard output, for the\n"
    "page feeder (pagefeed) and the jbigenc worker.\n"
    "\n"
    "Patterns:\n"
    "  text      lines of word-like blocks, as a printed letter\n"
    "  halftone  a halftoned picture (ordered dither of a smooth gradient)\n"
    "  blank     white paper\n"
    "  noise     random pixels, which no coder can shrink (the worst case)\n"
    "WIDTH and HEIGHT are in pixels (an A4 page at 600 dpi is 4960 x 7016); a\n"
    "page has at most 2^31-1 pixels once its rows are rounded up to whole bytes.\n"
    "SEED (0 to 4294967295, default 1) picks the words of text and the pixels of\n"
    "noise; the same pattern, size and seed always give the same page. halftone\n"
    "and blank ignore it.\n"
    "\n"
    "--help or -h prints this help, --version the version.\n"
    "Needs nothing else. Exit status: 0 when the page was written, 1 for a bad\n"
    "command line or a failed write.\n";

// Accepts text only if the number uses all of it and fits T: "600x" stops before the x, and
// 4294967296 is out of range for a 32-bit seed, so both give no value.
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
    if (answerVersionOption(argc, argv, "pagegen")) {
        return 0;
    }
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    if (argc < 4 || argc > 5) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const auto pattern = parsePagePattern(argv[1]);
    const auto width = parseNumber<std::int32_t>(argv[2]);
    const auto height = parseNumber<std::int32_t>(argv[3]);
    // A missing seed becomes 1, while a given but unreadable one stays empty, so the test below
    // rejects only the second.
    const auto seed = argc == 5 ? parseNumber<std::uint32_t>(argv[4]) : std::optional(1u);
    // The emptiness tests must come first, since the later terms dereference. The size term works
    // in 64 bits on the padded width: 46340 x 46340 alone would be within the limit of 2147483647,
    // but rows widen to 46344 pixels, and 46344 * 46340 = 2147580960 is over it.
    if (!pattern || !width || !height || !seed || *width <= 0 || *height <= 0 ||
        (std::int64_t{*width} + 7) / 8 * 8 * *height > std::numeric_limits<std::int32_t>::max()) {
        std::fputs("pagegen: bad pattern, size or seed\n", stderr);
        return 1;
    }
    const std::vector<unsigned char> file = formatPbm(makePage(*pattern, *width, *height, *seed));
    if (!writeFull(STDOUT_FILENO, file.data(), file.size()).complete()) {
        std::perror("pagegen");
        return 1;
    }
    return 0;
}
