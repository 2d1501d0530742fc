// SPDX-License-Identifier: Apache-2.0
// The markup count that runs before libxml2, with a budget small enough to
// put every limit within a line: what counts, what does not (text in quoted
// values, comments, CDATA sections and processing instructions), and the
// faults that would let libxml2 read markup where the count sees none.
#include "doc_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two attributes on an element, five in all, six nodes.
constexpr ovxml::DocumentBudget kSmall{2, 5, 6};

struct BudgetCase {
    const char* name;
    std::string text;
    bool fits;
};

TEST(XmlDictBudget, CountsTheMarkupLibxml2Reads) {
    const BudgetCase cases[] = {
        {"two attributes", R"(<a x="1" y="2"/>)", true},
        {"three attributes", R"(<a x="1" y="2" z="3"/>)", false},
        {"white space around '='", "<a x = \"1\"\ty=\n'2' />", true},
        {"'=' and '>' in values", R"(<a x="a=b>c" y='"=>"'/>)", true},
        {"five in all", R"(<a x="" y=""><b x="" y=""/><b x=""/></a>)", true},
        {"six in all", R"(<a x="" y=""><b x="" y=""/><b x="" y=""/></a>)", false},
        {"six nodes", "<a><b/><b/><!----><?p?><![CDATA[]]></a>", true},
        {"seven nodes", "<a><b/><b/><b/><!----><?p?><![CDATA[]]></a>", false},
        {"end tags are no nodes", "<a></a><a></a><a></a><a></a><a></a><a></a>", true},
        {"markup in a comment", R"(<a><!-- <b p="" q="" r=""> = = > --></a>)", true},
        {"markup in CDATA", R"(<a><![CDATA[<b p="" q="" r="">]]></a>)", true},
        {"markup in an instruction", R"(<a><?pi <b p="" q="" r=""> ?></a>)", true},
        {"declaration", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a/>)", true},
        {"mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a x=\"\" y=\"\"/>", true},
        {"comment running to the end", R"(<a><!-- <b p="" q="" r="">)", true},
        // libxml2 gives up a tag at a '<' and reads a new one from there.
        {"tag cut by '<' in a value", R"(<a x="<b p="" q="" r=""/>)", false},
        {"end tag cut by '<'", R"(<a></a <b p="" q="" r=""/>)", false},
        // A faulty declaration ends at its first '>' for libxml2.
        {"faulty declaration", R"(<?xml version="1.0" x> <a p="" q="" r=""/> ?>)", false},
        {"xml: prefix", R"(<xml:a xml:lang="en" xml:space="preserve"/>)", true},
        {"default namespace", R"(<a xmlns="urn:x"/>)", false},
        {"prefix declared", R"(<a xmlns:p="urn:x"/>)", false},
        {"prefixed attribute", R"(<a p:x="1"/>)", false},
        {"prefixed element", "<p:a/>", false},
        {"non-ASCII target", "<a><?\xC3\xA9t data?></a>", true},
        {"target that is no name", "<a><?\xC3\x97t data?></a>", false},
        {"instruction without target", "<a><? <b/> ?></a>", false},
        {"double hyphen in a comment", "<a><!-- -- --></a>", false},
        {"comment ending in three hyphens", "<a><!-- x---></a>", false},
        {"document type", "<!DOCTYPE a><a/>", false},
        {"other declaration", "<a><!ELEMENT a ANY></a>", false},
        {"control character", "<a><!-- \x01 --></a>", false},
        {"zero byte", std::string("<a>\0</a>", 8), false},
        {"byte that is not UTF-8", "<a><![CDATA[\xFF]]></a>", false},
        {"overlong '<'", "<a>\xC0\xBC</a>", false},
        {"surrogate", "<a>\xED\xA0\x80</a>", false},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", false},
        {"cut sequence", "<a>\xE2\x82</a>", false},
        {"four-byte character", "<a>\xF0\x9F\x96\xA8</a>", true},
    };
    for (const BudgetCase& c : cases) {
        EXPECT_EQ(ovxml::fitsBudget(c.text, kSmall), c.fits) << c.name;
    }
}

TEST(XmlDictBudget, ReaderLimitsLeaveRoomForThisFormat) {
    std::string element = "<string";
    for (int i = 0; i < 32; ++i) {
        element += " a" + std::to_string(i) + "=\"\"";
    }
    EXPECT_TRUE(ovxml::fitsBudget("<dict>" + element + "/></dict>", ovxml::kReaderBudget));
    EXPECT_FALSE(ovxml::fitsBudget("<dict>" + element + " b=\"\"/></dict>", ovxml::kReaderBudget));
}

} // namespace
