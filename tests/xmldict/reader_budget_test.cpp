// SPDX-License-Identifier: Apache-2.0
// The reader's budget through the public interface: documents built to make
// libxml2 work for minutes are refused at once however they are dressed up,
// and the budget is counted on characters, in whatever encoding a document
// comes.
#include "xmldict_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

using namespace xmldict_test;
using namespace std::chrono_literals;

namespace {

std::string attributes(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += " a" + std::to_string(i) + "=\"\"";
    }
    return out;
}

// UTF-16 without a byte-order mark, for characters of the basic plane.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string out;
    for (const char16_t c : text) {
        const char high = static_cast<char>(c >> 8);
        const char low = static_cast<char>(c & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

std::string utf8(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string latin1(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        out += static_cast<char>(c);
    }
    return out;
}

std::u16string widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

struct FloodCase {
    const char* name;
    std::string document;
};

// A start tag with 100 000 attributes (about 1 MiB) costs libxml2 half a
// minute of comparing them; each document hides one a different way, each
// way one that would let it through to libxml2 if the count were fooled.
TEST(XmlDictReaderBudget, FloodedDocumentsAreRefusedWithoutParsing) {
    const std::string flood = "<long key=\"a\"" + attributes(100000) + ">1</long>";
    std::string nested;
    for (int i = 0; i < 100000; ++i) {
        nested += "<dict key=\"d\">";
    }
    std::string prefixed;
    for (int i = 0; i < 100000; ++i) {
        prefixed += "<long key=\"a\" p:n=\"\">1</long>";
    }
    const FloodCase cases[] = {
        {"in the open", "<dict>" + flood + "</dict>"},
        {"in UTF-16", "\xFF\xFE" + utf16(widen("<dict>" + flood + "</dict>"), false)},
        {"after a double hyphen", "<dict><!-- x---><![CDATA[ --> " + flood + " ]]></dict>"},
        {"after an instruction without target", "<dict><? <!-- ?> " + flood + " --></dict>"},
        {"after a control character", "<dict><!-- \x01 " + flood + " --></dict>"},
        {"after a faulty declaration", "<?xml version=\"1.0\" x> <dict>" + flood + "</dict> ?>"},
        // Namespace look-ups that walk 100 000 levels up, 100 000 times.
        {"prefixes deep down", "<dict xmlns:p=\"urn:p\">" + nested + prefixed + "</dict>"},
    };
    for (const FloodCase& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readerOf(c.document), nullptr) << c.name;
        // Generous: this catches a parse that runs, it does not time one.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    }
}

struct EncodingCase {
    const char* name;
    std::string (*encode)(std::u16string_view);
    const char16_t* value = u"\u00e9\u00fc";
};

// 32 attributes (key, type and 30 others) are the most an element may have,
// counted on the document's characters whatever bytes carry them.
TEST(XmlDictReaderBudget, EveryEncodingIsCountedOnItsCharacters) {
    const EncodingCase cases[] = {
        {"UTF-8", [](std::u16string_view t) { return utf8(t); }},
        {"UTF-8 with mark", [](std::u16string_view t) { return "\xEF\xBB\xBF" + utf8(t); }},
        {"UTF-16LE with mark", [](std::u16string_view t) { return "\xFF\xFE" + utf16(t, false); }},
        {"UTF-16BE with mark", [](std::u16string_view t) { return "\xFE\xFF" + utf16(t, true); }},
        {"UTF-16LE declared",
         [](std::u16string_view t) {
             return utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + std::u16string(t),
                          false);
         }},
        {"UTF-16BE declared",
         [](std::u16string_view t) {
             return utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + std::u16string(t), true);
         }},
        {"ISO-8859-1 declared",
         [](std::u16string_view t) {
             return latin1(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + std::u16string(t));
         }},
        // Its bytes read "<a" and forty '=' to anything that counts bytes.
        {"UTF-16LE text like a tag",
         [](std::u16string_view t) { return "\xFF\xFE" + utf16(t, false); },
         u"\u613C\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D"
         u"\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D\u3D3D"},
    };
    for (const EncodingCase& c : cases) {
        for (const int others : {30, 31}) {
            const std::u16string document = u"<dict><string key=\"s\" type=\"t\"" +
                                            widen(attributes(others)) + u">" + c.value +
                                            u"</string></dict>";
            Reader r = readerOf(c.encode(document));
            if (others == 31) {
                EXPECT_EQ(r, nullptr) << c.name;
                continue;
            }
            ASSERT_NE(r, nullptr) << c.name;
            EXPECT_EQ(getString(r.get(), "s", "t"), utf8(c.value)) << c.name;
        }
    }
}

} // namespace
