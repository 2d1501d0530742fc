// SPDX-License-Identifier: Apache-2.0
// Where the guesses about lines of no keyword draw their lines: a misspelt
// SendXmlData is named, another word is not.
#include "unknown_line.h"

#include <gtest/gtest.h>

namespace {

TEST(DriverCheckUnknownLine, MisspeltSendXmlData) {
    const struct {
        const char* directive;
        bool misspelt;
    } cases[] = {
        {"SendXmlDta.1.7.init.5555", true},   // a letter dropped
        {"SnedXmlData.1.7.init.5555", true},  // two swapped
        {"SendXmlDaata.1.7.init.5555", true}, // a letter added
        {"SendXnlDara", true},                // two changed
        {"sendxmldata.1.7.init.5555", true},  // another case
        {"xxSENDXMLDATA.1", true},            // another case, anywhere in the word
        {"SendData.1.7.init.5555", false},    // three edits away
        {"ReportLevel", false},
        {"<ping/>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looksLikeSendXmlData(c.directive), c.misspelt) << c.directive;
    }
    EXPECT_EQ(editDistance("SendXmlData", "sendxmldata"), 0U);
    EXPECT_EQ(editDistance("ab", "ba"), 1U);
    EXPECT_EQ(editDistance("", "abc"), 3U);
}

TEST(DriverCheckUnknownLine, TailOfAKeyword) {
    EXPECT_EQ(keywordWithTail("endXmlData.1.7.b.5555"), "SendXmlData");
    EXPECT_EQ(keywordWithTail("Data.1.7"), "SendXmlData");
    EXPECT_EQ(keywordWithTail("portLevels"), "ReportLevels");
    // Too little to tell, the whole keyword, or no tail of one.
    EXPECT_EQ(keywordWithTail("ata.1.7"), "");
    EXPECT_EQ(keywordWithTail("SendXmlData.1.7"), "");
    EXPECT_EQ(keywordWithTail("/>"), "");
}

} // namespace
