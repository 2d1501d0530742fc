// SPDX-License-Identifier: Apache-2.0
#include "format_into.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

TEST(FormatInto, CopiesTextAndTerminatorAndReturnsLength) {
    char dest[64];
    std::memset(dest, 'x', sizeof dest);
    EXPECT_EQ(formatInto(dest, sizeof dest, "%s/%s/%s", "/opt/drv", "Bidi", "libovpd_utilr.so"),
              30);
    EXPECT_STREQ(dest, "/opt/drv/Bidi/libovpd_utilr.so");
    EXPECT_EQ(dest[31], 'x') << "nothing is written past the terminator";
}

TEST(FormatInto, LongTextIsCopiedWhole) {
    const std::string longPart(1000, 'a');
    std::string dest(2048, '\0');
    const int length = formatInto(dest.data(), dest.size(), "<%s>%d", longPart.c_str(), 42);
    ASSERT_EQ(length, 1004);
    EXPECT_EQ(std::string(dest.c_str()), "<" + longPart + ">42");
}

TEST(FormatInto, EmptyTextWritesOnlyTheTerminator) {
    char dest[4] = {'q', 'q', 'q', 'q'};
    EXPECT_EQ(formatInto(dest, sizeof dest, "%s", ""), 0);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(dest[1], 'q');
}

// The terminator needs its byte too: a text exactly as long as the
// destination is refused, one byte shorter fits to the last byte.
TEST(FormatInto, TextThatDoesNotFitIsRefusedAndLeavesDestinationUntouched) {
    struct Case {
        size_t destSize;
        int expected;
        const char* after;
    };
    const Case cases[] = {
        {8, 7, "usb://p"},
        {7, -1, "unchanged"},
        {1, -1, "unchanged"},
        {0, -1, "unchanged"},
    };
    for (const Case& c : cases) {
        char dest[16] = "unchanged";
        EXPECT_EQ(formatInto(dest, c.destSize, "%s://%s", "usb", "p"), c.expected) << c.destSize;
        EXPECT_STREQ(dest, c.after) << c.destSize;
    }
}

TEST(FormatInto, NullDestinationGivesMinusOne) {
    EXPECT_EQ(formatInto(nullptr, 16, "%d", 1), -1);
}

TEST(FormatInto, FormattingErrorLeavesDestinationUntouched) {
    // A wide-character conversion of a character outside the C locale's
    // charset is an encoding error for vsnprintf.
    char dest[16] = "unchanged";
    EXPECT_EQ(formatInto(dest, sizeof dest, "%lc", static_cast<wint_t>(0x20AC)), -1);
    EXPECT_STREQ(dest, "unchanged");
}

TEST(FormattedLength, MeasuresWithoutWriting) {
    EXPECT_EQ(formattedLength("%s/Libs/%s", "/opt/drv", "libPortwardr.so"), 29);
}
