// SPDX-License-Identifier: Apache-2.0
// What a writer writes, a reader reads back: every item kind keyed and in
// arrays, nested dictionaries, and documents larger or deeper than libxml2's
// defaults allow.
#include "xmldict_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace xmldict_test;

namespace {

// Writing and reading sides both build their keys here, so position i in a value table and key
// "k<i>" always belong together; i = 3 gives "k3". The result is a temporary, so keyFor(i).c_str()
// is valid only within the full expression that uses it.
std::string keyFor(std::size_t i) {
    return "k" + std::to_string(i);
}

// Compares representations, not values: with == a lost sign on -0.0 would pass, since 0.0 == -0.0,
// and a NaN would not even equal itself.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Writes each value under its own key, then all of them again as the
// elements of the array "list", and reads the document back.
template <typename T, std::size_t N>
Reader writeKeyedAndInList(const T (&values)[N], int (*setKeyed)(void*, const char*, T),
                           int (*setElement)(void*, T)) {
    // The checks in here are EXPECT, not ASSERT: a failing ASSERT returns without a value, which
    // does not compile in a function that returns a Reader.
    Writer w;
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(setKeyed(w.get(), keyFor(i).c_str(), values[i]), OVXML_OK) << i;
    }
    EXPECT_EQ(ovxmlwrapSet_OpenArray(w.get(), "list"), OVXML_OK);
    // Same order as the keyed loop, so element i of "list" and key "k<i>" hold the same value and
    // callers can check both with one index.
    for (const T& v : values) {
        EXPECT_EQ(setElement(w.get(), v), OVXML_OK);
    }
    EXPECT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    const auto doc = w.finish();
    // Without a document there is nothing to read. The failure is recorded here and a null Reader
    // goes back, so callers must check for null before they use it.
    if (!doc) {
        ADD_FAILURE() << "the writer gave no document";
        return Reader(nullptr);
    }
    return readerOf(*doc);
}

TEST(XmlDictRoundTrip, LongsKeyedAndInArrays) {
    // Zero, both signs and the two ends of the 64-bit range. The minimum matters because its
    // magnitude does not fit in an int64_t, which trips code that parses the digits first and
    // negates afterwards.
    const int64_t values[] = {
        0, 1, -1, 42, -2, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    // T is deduced from the table and from both setters, so the table's element type has to be
    // exactly the type the setters take; a table of int would not compile.
    Reader r = writeKeyedAndInList(values, ovxmlwrapSet_Long, ovxmlwrapSet_LongToArray);
    ASSERT_NE(r, nullptr);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The getter gives an optional. An empty one equals no value, so a missing item fails this
        // check just as a wrong number does.
        EXPECT_EQ(getLong(r.get(), keyFor(i).c_str()), values[i]) << i;
    }
    EXPECT_EQ(arrayCount(r.get(), "list"), static_cast<int64_t>(std::size(values)));
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "list"));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(longAt(r.get(), static_cast<int32_t>(i)), values[i]) << i;
    }
}

TEST(XmlDictRoundTrip, DoublesKeepEveryBit) {
    using limits = std::numeric_limits<double>;
    // Values that a short decimal form or a flush to zero would damage: 0.1 has no exact binary
    // form, denorm_min is the smallest positive double, and -0.0 differs from 0.0 in the sign bit
    // alone.
    const double values[] = {0.0,
                             -0.0,
                             1.5,
                             0.1,
                             -1e-300,
                             M_PI,
                             limits::denorm_min(),
                             -limits::denorm_min(),
                             limits::min(),
                             limits::max(),
                             -limits::max(),
                             limits::infinity(),
                             -limits::infinity(),
                             -123456789.987654321};
    Reader r = writeKeyedAndInList(values, ovxmlwrapSet_Double, ovxmlwrapSet_DoubleToArray);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "list"));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const auto keyed = getDouble(r.get(), keyFor(i).c_str());
        const auto element = doubleAt(r.get(), static_cast<int32_t>(i));
        // Both optionals must hold a value before the lines below dereference them, hence ASSERT
        // and not EXPECT.
        ASSERT_TRUE(keyed && element) << i;
        EXPECT_TRUE(sameBits(*keyed, values[i])) << i << ": " << *keyed;
        EXPECT_TRUE(sameBits(*element, values[i])) << i << ": " << *element;
    }
}

// Kept apart from the table of doubles because only being a NaN is promised here, not the same
// bits. Equality cannot be used either, as a NaN compares unequal to itself.
TEST(XmlDictRoundTrip, NanStaysNan) {
    Writer w;
    ASSERT_EQ(ovxmlwrapSet_Double(w.get(), "nan", std::numeric_limits<double>::quiet_NaN()),
              OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);
    Reader r = readerOf(*doc);
    ASSERT_NE(r, nullptr);
    const auto nan = getDouble(r.get(), "nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

// One text for the string round trip, with the form the writer is expected to choose for it.
struct StringCase {
    const char* name;
    std::string text;
    bool readableInDocument; // carried as character data, not base64
};

// The flag is true when every character is one XML 1.0 allows and the bytes are valid UTF-8.
// Carriage returns qualify, but they must be escaped, as a parser turns a raw "\r\n" into "\n".
// Texts with a zero byte need the explicit length: std::string("a\0b", 3) holds three bytes, while
// the plain literal would stop after "a".
const StringCase kStrings[] = {
    {"empty", "", true},
    {"plain", "Tray 1", true},
    {"markup", "<a href=\"x\">&amp; 'q' ]]> </a>", true},
    {"white space only", "  \t\n  ", true},
    {"carriage returns", "a\r\nb\rc", true},
    {"utf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", true},
    {"control characters", "bell\x07 esc\x1b del\x7f", false},
    {"embedded zero", std::string("a\0b", 3), false},
    {"invalid utf8", "\xff\xfe", false},
    {"overlong utf8", "\xc0\x80", false},
    {"surrogate", "\xed\xa0\x80", false},
    {"noncharacter", "\xef\xbf\xbe", false},
    {"truncated utf8", "ab\xe2\x82", false},
};

// Each text goes through both paths, as a keyed item and as an array element, in a fresh writer,
// so that one case cannot influence the document of another.
TEST(XmlDictRoundTrip, StringsComeBackByteForByte) {
    for (const StringCase& c : kStrings) {
        SCOPED_TRACE(c.name);
        Writer w;
        ASSERT_EQ(ovxmlwrapSet_String(w.get(), "s", c.text.data(),
                                      static_cast<int64_t>(c.text.size()), "text/plain"),
                  OVXML_OK);
        ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "a"), OVXML_OK);
        ASSERT_EQ(ovxmlwrapSet_StringToArray(w.get(), c.text.data(),
                                             static_cast<int64_t>(c.text.size()), ""),
                  OVXML_OK);
        ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
        const auto doc = w.finish();
        ASSERT_TRUE(doc);
        // Searches the whole document, so no text, key or type used in this test may itself
        // contain the word "base64".
        EXPECT_EQ(doc->find("base64") == std::string::npos, c.readableInDocument) << *doc;

        Reader r = readerOf(*doc);
        ASSERT_NE(r, nullptr) << *doc;
        EXPECT_EQ(getString(r.get(), "s"), c.text);
        ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "a"));
        EXPECT_EQ(stringAt(r.get(), 0), c.text);
    }
}

TEST(XmlDictRoundTrip, StringTakesExactlyTheGivenLengthAndIsTerminated) {
    Writer w;
    // Six characters are offered and a length of 3 is given: the length decides, not the
    // terminator of the literal.
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "s", "abcdef", 3, ""), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);
    Reader r = readerOf(*doc);
    char* text = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(ovxmlwrapGet_String(r.get(), "s", &text, &length, "", 0));
    // The returned buffer belongs to the caller. Ownership is taken before the next ASSERT, which
    // would leave the test on failure and leak the text.
    MallocPtr<char> owned(text);
    ASSERT_EQ(length, 3);
    // EXPECT_STREQ reads up to a zero byte, so this passes only if one stands right after the
    // three characters.
    EXPECT_STREQ(text, "abc");
}

TEST(XmlDictRoundTrip, StringTypeSelectsWhatIsRead) {
    // Quotes and markup have to be escaped in an attribute. The tab is the subtle one: a parser
    // normalizes a raw tab in an attribute value to a space, and the exact match below would then
    // fail.
    const std::string oddType = "a\"<&>'\tb";
    Writer w;
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "s", "v", 1, "text/plain"), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "odd", "w", 1, oddType.c_str()), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "a"), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_StringToArray(w.get(), "e", 1, "name"), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);

    Reader r = readerOf(*doc);
    ASSERT_NE(r, nullptr);
    // An empty type matches a string of whatever type; a type that is not empty must match in
    // full, so the prefix "text/plai" finds nothing.
    EXPECT_EQ(getString(r.get(), "s", ""), "v");
    EXPECT_EQ(getString(r.get(), "s", "text/plain"), "v");
    EXPECT_EQ(getString(r.get(), "s", "text/html"), std::nullopt);
    EXPECT_EQ(getString(r.get(), "s", "text/plai"), std::nullopt);
    EXPECT_EQ(getString(r.get(), "odd", oddType.c_str()), "w");
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "a"));
    EXPECT_EQ(stringAt(r.get(), 0, "name"), "e");
    EXPECT_EQ(stringAt(r.get(), 0, "other"), std::nullopt);
}

TEST(XmlDictRoundTrip, BinariesOfEveryLengthAndByte) {
    // Lengths 0 to 4 go through every padding case of base64: one byte ends in "==", two in "=",
    // three need none. Blobs with zero bytes are built with a length, since a literal alone would
    // end at the first zero.
    std::vector<std::string> blobs = {"",
                                      std::string(1, '\0'),
                                      std::string(3, '\0'),
                                      "a",
                                      "ab",
                                      "abc",
                                      "abcd",
                                      std::string("\0\x01\xff\x80", 4)};
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes.push_back(static_cast<char>(b));
    }
    // 256 bytes leave a remainder of 1 when divided by 3, so this blob also covers padding after
    // many full groups.
    blobs.push_back(allBytes);

    Writer w;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(blobs[i].data());
        ASSERT_EQ(ovxmlwrapSet_Binary(w.get(), keyFor(i).c_str(), bytes,
                                      static_cast<int64_t>(blobs[i].size())),
                  OVXML_OK);
    }
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "list"), OVXML_OK);
    for (const std::string& blob : blobs) {
        ASSERT_EQ(ovxmlwrapSet_BinaryToArray(w.get(),
                                             reinterpret_cast<const unsigned char*>(blob.data()),
                                             static_cast<int64_t>(blob.size())),
                  OVXML_OK);
    }
    ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);

    Reader r = readerOf(*doc);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "list"));
    // One index serves both forms: blob i was written under key "k<i>" and as element i of the
    // list.
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        EXPECT_EQ(getBinary(r.get(), keyFor(i).c_str()), blobs[i]) << i;
        EXPECT_EQ(binaryAt(r.get(), static_cast<int32_t>(i)), blobs[i]) << i;
    }
}

TEST(XmlDictRoundTrip, EmptyValuesMayBeGivenAsNull) {
    Writer w;
    // A null pointer is paired with length 0 here; nothing in this test covers null with another
    // length.
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "s", nullptr, 0, ""), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_Binary(w.get(), "b", nullptr, 0), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);
    Reader r = readerOf(*doc);
    // An empty value is still an item: the getter must give "", which differs from the nullopt of
    // a missing key.
    EXPECT_EQ(getString(r.get(), "s"), "");
    EXPECT_EQ(getBinary(r.get(), "b"), "");
}

TEST(XmlDictRoundTrip, KeysAreComparedByteForByte) {
    // The empty key is a key like the others. Tab, line break and carriage return would become
    // spaces if written raw into an attribute, and "Key" and "key" differ only in case.
    const std::string keys[] = {"",          " ",           "a b",      "\"<&'>",
                                "tab\there", "line\nbreak", "cr\rhere", "caf\xc3\xa9",
                                "Key",       "key"};
    Writer w;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        // The position is stored as the value, so two keys that were confused show up as a wrong
        // number and not just as a missing item.
        ASSERT_EQ(ovxmlwrapSet_Long(w.get(), keys[i].c_str(), static_cast<int64_t>(i)), OVXML_OK);
    }
    const auto doc = w.finish();
    ASSERT_TRUE(doc);
    Reader r = readerOf(*doc);
    ASSERT_NE(r, nullptr);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(getLong(r.get(), keys[i].c_str()), static_cast<int64_t>(i)) << i;
    }
    EXPECT_EQ(getLong(r.get(), "KEY"), std::nullopt);
}

TEST(XmlDictRoundTrip, FirstItemOfAKeyWinsAndDictionariesDoNotShadowIt) {
    Writer w;
    // This dictionary comes before the longs of the same key. Dictionaries are looked up apart
    // from other items, so the long "x" is still found, and the count of dictionaries ignores the
    // longs.
    ASSERT_EQ(ovxmlwrapSet_OpenDict(w.get(), "x", 0), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_CloseDict(w.get()), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_Long(w.get(), "x", 1), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_Long(w.get(), "x", 2), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "y", "s", 1, ""), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_Long(w.get(), "y", 3), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);
    Reader r = readerOf(*doc);
    EXPECT_EQ(getLong(r.get(), "x"), 1);
    EXPECT_EQ(dictCount(r.get(), "x"), 1);
    // "y" is a string first; a later long of that key is not consulted.
    EXPECT_EQ(getLong(r.get(), "y"), std::nullopt);
}

// Root: id, trays[0..2] (each: id, a "media" array and a nested "input"
// dictionary holding a "sizes" array), plus sparse "job" dictionaries.
std::string writeNestedDocument() {
    // Checks are EXPECT because the function returns a string.
    Writer w;
    EXPECT_EQ(ovxmlwrapSet_Long(w.get(), "id", 100), OVXML_OK);
    for (int32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(ovxmlwrapSet_OpenDict(w.get(), "tray", t), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_Long(w.get(), "id", t), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_OpenArray(w.get(), "media"), OVXML_OK);
        for (int32_t m = 0; m <= t; ++m) {
            // Tray t gets t + 1 elements, numbered from 10 * t: tray 2 holds 20, 21 and 22. The
            // values tell trays and positions apart.
            EXPECT_EQ(ovxmlwrapSet_LongToArray(w.get(), 10 * t + m), OVXML_OK);
        }
        EXPECT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_OpenDict(w.get(), "input", 0), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_OpenArray(w.get(), "sizes"), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_StringToArray(w.get(), "A4", 2, ""), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
        // The first close leaves "input", the second leaves the tray; with one missing, the next
        // tray would be nested in this one.
        EXPECT_EQ(ovxmlwrapSet_CloseDict(w.get()), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_CloseDict(w.get()), OVXML_OK);
    }
    // An index is a number stored with the dictionary, not its position, so gaps and negative
    // values are allowed.
    for (int32_t index : {7, -3}) {
        EXPECT_EQ(ovxmlwrapSet_OpenDict(w.get(), "job", index), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_Long(w.get(), "n", index), OVXML_OK);
        EXPECT_EQ(ovxmlwrapSet_CloseDict(w.get()), OVXML_OK);
    }
    // Written after all dictionaries, so finding it shows that the reader is back at the root.
    EXPECT_EQ(ovxmlwrapSet_Long(w.get(), "tail", 5), OVXML_OK);
    return w.finish().value_or("");
}

TEST(XmlDictRoundTrip, NestedDictionariesByKeyAndIndex) {
    Reader r = readerOf(writeNestedDocument());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dictCount(r.get(), "tray"), 3);
    EXPECT_EQ(dictCount(r.get(), "job"), 2);
    EXPECT_EQ(dictCount(r.get(), "none"), 0);

    // Out of document order, so opening a tray cannot depend on having read the ones before it.
    for (int32_t t : {2, 0, 1}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(ovxmlwrapGet_OpenDict(r.get(), "tray", t));
        EXPECT_EQ(getLong(r.get(), "id"), t);
        EXPECT_EQ(arrayCount(r.get(), "media"), t + 1);
        ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "media"));
        // The last element of this tray's array, 10 * t + t; for tray 2 that is 22.
        EXPECT_EQ(longAt(r.get(), t), 11 * t);
        // Entering a dictionary keeps this array open for the way back.
        ASSERT_TRUE(ovxmlwrapGet_OpenDict(r.get(), "input", 0));
        // "media" is open one level up, but a dictionary just entered has no open array of its
        // own.
        EXPECT_EQ(longAt(r.get(), 0), std::nullopt);
        ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "sizes"));
        EXPECT_EQ(stringAt(r.get(), 0), "A4");
        // "sizes" is deliberately left open: leaving the dictionary drops it, and the next line
        // reads "media" again.
        EXPECT_EQ(ovxmlwrapGet_CloseDict(r.get()), OVXML_OK);
        EXPECT_EQ(longAt(r.get(), 0), 10 * t);
        EXPECT_EQ(ovxmlwrapGet_CloseArray(r.get()), OVXML_OK);
        EXPECT_EQ(ovxmlwrapGet_CloseDict(r.get()), OVXML_OK);
        EXPECT_EQ(getLong(r.get(), "id"), 100);
    }
    EXPECT_FALSE(ovxmlwrapGet_OpenDict(r.get(), "tray", 3));
    // The "job" dictionaries have indexes 7 and -3, so 0 is not found although two of them exist.
    EXPECT_FALSE(ovxmlwrapGet_OpenDict(r.get(), "job", 0));
    ASSERT_TRUE(ovxmlwrapGet_OpenDict(r.get(), "job", -3));
    EXPECT_EQ(getLong(r.get(), "n"), -3);
    // A look-up stays in the current dictionary and does not go on to its parents.
    EXPECT_EQ(getLong(r.get(), "tail"), std::nullopt);
    EXPECT_EQ(ovxmlwrapGet_CloseDict(r.get()), OVXML_OK);
    EXPECT_EQ(getLong(r.get(), "tail"), 5);
    // The root cannot be closed, so one close too many is reported as a state error.
    EXPECT_EQ(ovxmlwrapGet_CloseDict(r.get()), OVXML_ERR_STATE);
}

// The reader finds items through an index of each dictionary made at the
// first look-up: it must answer as a walk in document order would, for
// every key, in any order, and across entering and leaving dictionaries.
TEST(XmlDictRoundTrip, EveryItemOfALargeDictionaryByKeyInAnyOrder) {
    constexpr int kItems = 5000;
    constexpr int kDicts = 300;
    Writer w;
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(ovxmlwrapSet_Long(w.get(), keyFor(i).c_str(), i), OVXML_OK);
    }
    // Two dictionaries share each index: the first of them is the one found.
    for (int d = 0; d < kDicts; ++d) {
        ASSERT_EQ(ovxmlwrapSet_OpenDict(w.get(), "d", d / 2), OVXML_OK);
        ASSERT_EQ(ovxmlwrapSet_Long(w.get(), "n", d), OVXML_OK);
        ASSERT_EQ(ovxmlwrapSet_CloseDict(w.get()), OVXML_OK);
    }
    // A second item under "k0", at the very end. An index that let later items overwrite earlier
    // ones would answer -1 for it instead of 0.
    ASSERT_EQ(ovxmlwrapSet_Long(w.get(), keyFor(0).c_str(), -1), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);
    Reader r = readerOf(*doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dictCount(r.get(), "d"), kDicts);
    // The steps go 4999, 4992, and so on down to 1, then wrap to 4994. As 7 and 5000 have no
    // common factor, 5000 steps visit every key exactly once.
    for (int step = 0; step < kItems; ++step) {
        // Every 7th key backwards from the end, so that the order is neither
        // the document's nor its reverse.
        const int i = (kItems - 1 - 7 * step % kItems + kItems) % kItems;
        ASSERT_EQ(getLong(r.get(), keyFor(i).c_str()), i) << i;
        if (step % 100 == 0) {
            // step / 100 runs from 0 to 49, so the test enters the dictionaries 50 times in
            // between the root look-ups.
            const int pair = step / 100 % (kDicts / 2);
            ASSERT_TRUE(ovxmlwrapGet_OpenDict(r.get(), "d", pair));
            // Index 3 was given to dictionaries 6 and 7; the first holds n = 6, which is 2 * pair.
            EXPECT_EQ(getLong(r.get(), "n"), 2 * pair);
            // The key exists at the root only. Finding it here would mean that the root's index is
            // still in use after entering the dictionary.
            EXPECT_EQ(getLong(r.get(), keyFor(i).c_str()), std::nullopt);
            EXPECT_EQ(ovxmlwrapGet_CloseDict(r.get()), OVXML_OK);
        }
    }
    // 300 dictionaries in pairs use indexes 0 to 149, so 150 is the first one missing. The failed
    // open must also leave the reader at the root, where there is no "n".
    EXPECT_FALSE(ovxmlwrapGet_OpenDict(r.get(), "d", kDicts / 2));
    EXPECT_EQ(getLong(r.get(), "n"), std::nullopt);
}

TEST(XmlDictRoundTrip, MixedArrayAnswersByElementKind) {
    Writer w;
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "mixed"), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_LongToArray(w.get(), 7), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_DoubleToArray(w.get(), 2.5), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_StringToArray(w.get(), "s", 1, ""), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_BinaryToArray(w.get(), reinterpret_cast<const unsigned char*>("b"), 1),
              OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "empty"), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);

    Reader r = readerOf(*doc);
    EXPECT_EQ(arrayCount(r.get(), "mixed"), 4);
    EXPECT_EQ(arrayCount(r.get(), "empty"), 0);
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "mixed"));
    EXPECT_EQ(longAt(r.get(), 0), 7);
    EXPECT_EQ(doubleAt(r.get(), 1), 2.5);
    EXPECT_EQ(stringAt(r.get(), 2), "s");
    EXPECT_EQ(binaryAt(r.get(), 3), "b");
    // Asking for another kind gives nothing and converts nothing: 2.5 is not cut to 2, and 7 is
    // not widened to 7.0.
    EXPECT_EQ(longAt(r.get(), 1), std::nullopt);
    EXPECT_EQ(doubleAt(r.get(), 0), std::nullopt);
    EXPECT_EQ(stringAt(r.get(), 3), std::nullopt);
    EXPECT_EQ(binaryAt(r.get(), 2), std::nullopt);
    // Opening another array replaces the open one.
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "empty"));
    EXPECT_EQ(longAt(r.get(), 0), std::nullopt);
    EXPECT_EQ(ovxmlwrapGet_CloseArray(r.get()), OVXML_OK);
    // "mixed" was replaced, not put aside, so after one close no array is left to close.
    EXPECT_EQ(ovxmlwrapGet_CloseArray(r.get()), OVXML_ERR_STATE);
}

// Beyond libxml2's default caps (10 MB text nodes, depth 256), which a
// reader must not impose on documents the writer happily produces.
TEST(XmlDictRoundTrip, LargeAndDeepDocuments) {
    constexpr int kDepth = 5000;
    // 12 MiB of bytes become 16 MiB of base64, well past the 10 MB cap on one text node.
    std::string big(12u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The product is shifted and cut to its low byte, giving 0, 16, 32 and so on. Varied
        // content makes lost or shifted blocks visible, which a constant fill would hide.
        big[i] = static_cast<char>(i * 131u >> 3);
    }
    Writer w;
    ASSERT_EQ(ovxmlwrapSet_Binary(w.get(), "big",
                                  reinterpret_cast<const unsigned char*>(big.data()),
                                  static_cast<int64_t>(big.size())),
              OVXML_OK);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(ovxmlwrapSet_OpenDict(w.get(), "d", 0), OVXML_OK);
    }
    ASSERT_EQ(ovxmlwrapSet_Long(w.get(), "bottom", kDepth), OVXML_OK);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(ovxmlwrapSet_CloseDict(w.get()), OVXML_OK);
    }
    const auto doc = w.finish();
    ASSERT_TRUE(doc);

    Reader r = readerOf(*doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(getBinary(r.get(), "big"), big);
    // Going down stops at the first failure, as each open depends on the one before; the level is
    // printed with it.
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_TRUE(ovxmlwrapGet_OpenDict(r.get(), "d", 0)) << i;
    }
    EXPECT_EQ(getLong(r.get(), "bottom"), kDepth);
}

TEST(XmlDictRoundTrip, ReaderKeepsNothingOfTheCallersBytes) {
    Writer w;
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "s", "kept", 4, ""), OVXML_OK);
    auto doc = w.finish();
    ASSERT_TRUE(doc);
    std::vector<unsigned char> bytes(doc->begin(), doc->end());
    Reader r(ovxmlwrapGet_New(bytes.data(), static_cast<int32_t>(bytes.size())));
    // Overwriting comes first because shrink_to_fit is only a request and may keep the memory. The
    // look-up follows afterwards, so a reader that still pointed into these bytes would see 'X' or
    // freed memory.
    std::fill(bytes.begin(), bytes.end(), 'X');
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_EQ(getString(r.get(), "s"), "kept");
}

TEST(XmlDictRoundTrip, DocumentIsTheDocumentedXml) {
    Writer w;
    // Everything goes under the one key "K": the writer accepts repeated keys and keeps the items
    // in the order of the calls.
    ASSERT_EQ(ovxmlwrapSet_Long(w.get(), "K", -42), OVXML_OK);
    // Doubles are written in hexadecimal, which loses no bits: 3.0 is 1.5 times 2, and 1.5 is 1.8
    // in hexadecimal, so the text is 0x1.8p+1.
    ASSERT_EQ(ovxmlwrapSet_Double(w.get(), "K", 3.0), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "K", "a<b", 3, "T"), OVXML_OK);
    // A control character forces base64 and the extra encoding attribute; the single byte 1
    // becomes "AQ==".
    ASSERT_EQ(ovxmlwrapSet_String(w.get(), "K", "\x01", 1, "T"), OVXML_OK);
    // The length is given as 5 because the data starts with a zero byte. Five bytes make eight
    // base64 characters, the last one padding.
    ASSERT_EQ(
        ovxmlwrapSet_Binary(w.get(), "K", reinterpret_cast<const unsigned char*>("\0\1\2\3\4"), 5),
        OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "K"), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_LongToArray(w.get(), 1), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_OpenDict(w.get(), "K", 2), OVXML_OK);
    ASSERT_EQ(ovxmlwrapSet_CloseDict(w.get()), OVXML_OK);
    const auto doc = w.finish();
    ASSERT_TRUE(doc);
    // Devices and the simulated printer read this, so its shape is pinned.
    EXPECT_EQ(*doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<dict>"
                    "<long key=\"K\">-42</long>"
                    "<double key=\"K\">0x1.8p+1</double>"
                    "<string key=\"K\" type=\"T\">a&lt;b</string>"
                    "<string key=\"K\" type=\"T\" encoding=\"base64\">AQ==</string>"
                    "<binary key=\"K\">AAECAwQ=</binary>"
                    "<array key=\"K\"><long>1</long></array>"
                    "<dict key=\"K\" index=\"2\"/>"
                    "</dict>\n");
}

} // namespace
