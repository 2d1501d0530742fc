// SPDX-License-Identifier: Apache-2.0
// formatInto, all or nothing: a text that fits is copied whole with its
// terminator and nothing past it; anything else leaves the destination as
// it was. The examples are device URIs, which is what the filter formats.
#include "format_into.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr char kUntouched = 'x';

struct Case {
    const char* what;
    std::size_t destSize; // of a 2048-byte buffer, filled with kUntouched
    std::string rest;     // formatted as "%s://%s" after "usb"
    int expected;         // the length, or -1 for a refusal
};

} // namespace

TEST(FormatInto, CopiesWholeOrLeavesTheDestinationAlone) {
    const std::string longRest(1000, 'a');
    const Case cases[] = {
        {"short text", 64, "printer", 13},
        {"text past the first scratch buffer", 2048, longRest, 1006},
        {"empty rest", 8, "", 6},
        {"fits to the last byte", 14, "printer", 13},
        {"as long as the destination: no room for the terminator", 13, "printer", -1},
        {"one byte", 1, "printer", -1},
        {"no byte", 0, "printer", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dest(2048, kUntouched);
        const int length = formatInto(dest.data(), c.destSize, "usb://%s", c.rest.c_str());
        EXPECT_EQ(length, c.expected);
        if (c.expected < 0) {
            EXPECT_EQ(dest, std::string(2048, kUntouched));
            continue;
        }
        EXPECT_EQ(std::string(dest.c_str()), "usb://" + c.rest);
        EXPECT_EQ(dest[static_cast<std::size_t>(length) + 1], kUntouched)
            << "nothing is written past the terminator";
    }
}

TEST(FormatInto, RefusesWithoutADestinationOrOnAFormattingError) {
    EXPECT_EQ(formatInto(nullptr, 16, "%d", 1), -1);
    // A wide-character conversion of a character outside the C locale's
    // charset is an encoding error for vsnprintf.
    char dest[16] = "unchanged";
    EXPECT_EQ(formatInto(dest, sizeof dest, "%lc", static_cast<wint_t>(0x20AC)), -1);
    EXPECT_STREQ(dest, "unchanged");
}

TEST(FormattedLength, MeasuresWithoutWriting) {
    EXPECT_EQ(formattedLength("%s://%s", "socket", "192.0.2.1:9100"), 23);
}
