// SPDX-License-Identifier: Apache-2.0
// Guesses about lines that name no keyword; see unknown_line.h.
#include "unknown_line.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

constexpr std::string_view kSendXmlData = "SendXmlData";
constexpr size_t kMisspeltEdits = 2;
constexpr size_t kShortestTail = 4;

// The keywords of the filter's parser, each of which a tail may come from.
constexpr std::string_view kKeywords[] = {
    "GetPrinterInfo", "GetPrinterInfoPSW",           "CheckManagement", "CheckUserManagement",
    "SaveJobAccount", "SavePreferencePrintSettings", "SendXmlData",     "ReportLevels",
};

char lower(char character) {
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
}

std::string lowered(std::string_view text) {
    std::string copy(text);
    std::transform(copy.begin(), copy.end(), copy.begin(), lower);
    return copy;
}

std::string_view beforeFullStop(std::string_view directive) {
    // Without a full stop, find gives npos and substr keeps the whole word.
    return directive.substr(0, directive.find('.'));
}

} // namespace

size_t editDistance(std::string_view a, std::string_view b) {
    const std::string x = lowered(a);
    const std::string y = lowered(b);
    // Three rows of the table: two back for a swap of neighbours.
    std::vector<size_t> older(y.size() + 1), previous(y.size() + 1), current(y.size() + 1);
    // Row zero: reaching the first j letters from an empty word takes j insertions.
    for (size_t j = 0; j <= y.size(); ++j) {
        previous[j] = j;
    }
    for (size_t i = 1; i <= x.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
            // A swap builds on the row two back, so "SednXmlData" is one edit from "SendXmlData",
            // not two.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
                current[j] = std::min(current[j], older[j - 2] + 1);
            }
        }
        // Rotates the rows: older gets row i-1, previous gets row i, and current gets a spent row
        // that the next pass overwrites completely.
        std::swap(older, previous);
        std::swap(previous, current);
    }
    return previous[y.size()];
}

bool looksLikeSendXmlData(std::string_view directive) {
    // Searches the whole directive, past any full stop too, so extra text around the name does not
    // matter here.
    if (lowered(directive).find(lowered(kSendXmlData)) != std::string::npos) {
        return true;
    }
    return editDistance(beforeFullStop(directive), kSendXmlData) <= kMisspeltEdits;
}

std::string keywordWithTail(std::string_view directive) {
    const std::string_view head = beforeFullStop(directive);
    if (head.size() < kShortestTail) {
        return "";
    }
    for (const std::string_view keyword : kKeywords) {
        // Case counts here, and the first match in table order wins: "Management" gives
        // CheckManagement, not CheckUserManagement. The size test keeps a complete keyword from
        // matching itself.
        if (head.size() < keyword.size() && keyword.ends_with(head)) {
            return std::string(keyword);
        }
    }
    return "";
}
