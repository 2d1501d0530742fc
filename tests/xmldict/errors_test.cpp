// SPDX-License-Identifier: Apache-2.0
// Refusals: writer calls out of place or with bad arguments, getters that
// find nothing, and reply bytes that are not a document of ours. Also what
// the reader accepts from writers other than ours.
#include "xmldict_test_util.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

using namespace xmldict_test;

namespace {

// Three bytes for the binary calls; no call below asks for more than one of them.
const auto* kBytes = reinterpret_cast<const unsigned char*>("xyz");

struct WriterCall {
    const char* name;
    std::function<int(void*)> call;
};

// One writer takes all the refused calls in turn, so each refusal must also leave it fit for the
// next call.
TEST(XmlDictWriterErrors, BadArgumentsAreRefused) {
    // Each call is in place at the root and has just one bad argument, so the argument alone
    // explains the refusal.
    const WriterCall calls[] = {
        {"OpenDict null key", [](void* w) { return ovxmlwrapSet_OpenDict(w, nullptr, 0); }},
        {"Long null key", [](void* w) { return ovxmlwrapSet_Long(w, nullptr, 1); }},
        {"Double null key", [](void* w) { return ovxmlwrapSet_Double(w, nullptr, 1); }},
        {"String null key", [](void* w) { return ovxmlwrapSet_String(w, nullptr, "a", 1, ""); }},
        {"String null text", [](void* w) { return ovxmlwrapSet_String(w, "k", nullptr, 1, ""); }},
        {"String negative", [](void* w) { return ovxmlwrapSet_String(w, "k", "a", -1, ""); }},
        {"String null type", [](void* w) { return ovxmlwrapSet_String(w, "k", "a", 1, nullptr); }},
        {"Binary null key", [](void* w) { return ovxmlwrapSet_Binary(w, nullptr, kBytes, 1); }},
        {"Binary null bytes", [](void* w) { return ovxmlwrapSet_Binary(w, "k", nullptr, 1); }},
        {"Binary negative", [](void* w) { return ovxmlwrapSet_Binary(w, "k", kBytes, -1); }},
        {"OpenArray null key", [](void* w) { return ovxmlwrapSet_OpenArray(w, nullptr); }},
    };
    // These are kept apart because they need an open array; at the root they would be out of place
    // as well, and the answer would not single out the argument.
    const WriterCall elementCalls[] = {
        {"StringToArray null",
         [](void* w) { return ovxmlwrapSet_StringToArray(w, nullptr, 1, ""); }},
        {"StringToArray negative",
         [](void* w) { return ovxmlwrapSet_StringToArray(w, "a", -5, ""); }},
        {"StringToArray null type",
         [](void* w) { return ovxmlwrapSet_StringToArray(w, "a", 1, nullptr); }},
        {"BinaryToArray null", [](void* w) { return ovxmlwrapSet_BinaryToArray(w, nullptr, 2); }},
        {"BinaryToArray negative",
         [](void* w) { return ovxmlwrapSet_BinaryToArray(w, kBytes, -1); }},
    };
    Writer w;
    for (const WriterCall& c : calls) {
        EXPECT_EQ(c.call(w.get()), OVXML_ERR_ARGUMENT) << c.name;
    }
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "a"), OVXML_OK);
    for (const WriterCall& c : elementCalls) {
        EXPECT_EQ(c.call(w.get()), OVXML_ERR_ARGUMENT) << c.name;
    }
    // The array has to be closed before finish, which fails while anything is open. It stays
    // empty, hence the self-closed array element in the expected text.
    ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    // Nothing of the refused calls reached the document.
    EXPECT_EQ(w.finish(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<dict><array key=\"a\"/></dict>\n");
}

// A handle of the wrong kind has to be recognised as such, not used as a writer. The same answer
// is expected as for null.
TEST(XmlDictWriterErrors, NullOrForeignHandleIsRefused) {
    Reader reader = readerOf("<dict/>");
    ASSERT_NE(reader, nullptr);
    // The cast gives both entries the type void*, without which the list would have no common
    // type.
    for (void* handle : {static_cast<void*>(nullptr), reader.get()}) {
        EXPECT_EQ(ovxmlwrapSet_OpenDict(handle, "k", 0), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_Long(handle, "k", 1), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_Double(handle, "k", 1), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_String(handle, "k", "a", 1, ""), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_Binary(handle, "k", kBytes, 1), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_OpenArray(handle, "k"), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_LongToArray(handle, 1), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_DoubleToArray(handle, 1), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_StringToArray(handle, "a", 1, ""), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_BinaryToArray(handle, kBytes, 1), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_CloseArray(handle), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapSet_CloseDict(handle), OVXML_ERR_ARGUMENT);
        unsigned char dummy = 0;
        // Both outputs start with values other than null and 0, so the checks below prove that a
        // refused Destroy clears them. The pointer leads to a local variable and must never be
        // freed.
        unsigned char* bytes = &dummy;
        int32_t size = 7;
        EXPECT_EQ(ovxmlwrapSet_Destroy(handle, &bytes, &size, 0), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0);
    }
    // The reader survived being offered to the writer calls.
    EXPECT_EQ(dictCount(reader.get(), "x"), 0);
}

// Each case opens what it needs, then makes one call that is out of place.
struct StateCase {
    // Shown by SCOPED_TRACE with any failure of the case.
    const char* name;
    // Runs on two writers, so it must do the same thing each time and keep nothing between runs.
    std::function<void(void*)> setup;
    std::function<int(void*)> call;
};

// The ASSERT macros return from the function they stand in, so these helpers have to return void,
// and a failure in one does not stop the calling test.
void openArray(void* w) {
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w, "arr"), OVXML_OK);
}
void openDict(void* w) {
    ASSERT_EQ(ovxmlwrapSet_OpenDict(w, "sub", 0), OVXML_OK);
}
// A new writer already stands in its root dictionary, so there is nothing to open.
void atRoot(void*) {}

TEST(XmlDictWriterErrors, CallsOutOfPlaceAreStateErrorsAndChangeNothing) {
    // The arguments are good in each case, so only the position is wrong. Keyed calls and nested
    // containers are tried inside an array, element calls outside one, and the closing calls where
    // the thing they would close is not the innermost one open.
    const StateCase cases[] = {
        {"keyed long in array", openArray, [](void* w) { return ovxmlwrapSet_Long(w, "k", 1); }},
        {"keyed double in array", openArray,
         [](void* w) { return ovxmlwrapSet_Double(w, "k", 1); }},
        {"keyed string in array", openArray,
         [](void* w) { return ovxmlwrapSet_String(w, "k", "a", 1, ""); }},
        {"keyed binary in array", openArray,
         [](void* w) { return ovxmlwrapSet_Binary(w, "k", kBytes, 1); }},
        {"array in array", openArray, [](void* w) { return ovxmlwrapSet_OpenArray(w, "k"); }},
        {"dict in array", openArray, [](void* w) { return ovxmlwrapSet_OpenDict(w, "k", 0); }},
        {"close dict while array open", openArray,
         [](void* w) { return ovxmlwrapSet_CloseDict(w); }},
        {"long element at root", atRoot, [](void* w) { return ovxmlwrapSet_LongToArray(w, 1); }},
        {"double element in dict", openDict,
         [](void* w) { return ovxmlwrapSet_DoubleToArray(w, 1); }},
        {"string element at root", atRoot,
         [](void* w) { return ovxmlwrapSet_StringToArray(w, "a", 1, ""); }},
        {"binary element in dict", openDict,
         [](void* w) { return ovxmlwrapSet_BinaryToArray(w, kBytes, 1); }},
        {"close array at root", atRoot, [](void* w) { return ovxmlwrapSet_CloseArray(w); }},
        {"close array in dict", openDict, [](void* w) { return ovxmlwrapSet_CloseArray(w); }},
        {"close root", atRoot, [](void* w) { return ovxmlwrapSet_CloseDict(w); }},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference gets the same setup but not the bad call, so its document shows what the
        // other writer should still produce.
        Writer reference;
        c.setup(reference.get());
        Writer w;
        c.setup(w.get());
        // The results of the closing calls below are ignored because one of each pair is expected
        // to fail. After openArray the array closes and the root refuses; after openDict the array
        // call is refused and the dictionary closes.
        EXPECT_EQ(c.call(w.get()), OVXML_ERR_STATE);
        // Closing whatever is open gives the same document as without the call.
        for (Writer* each : {&reference, &w}) {
            (void)ovxmlwrapSet_CloseArray(each->get());
            (void)ovxmlwrapSet_CloseDict(each->get());
        }
        // Equal text shows that the refused call left no trace, neither an item nor a changed
        // nesting level.
        EXPECT_EQ(w.finish(), reference.finish());
    }
}

// Covers control characters and bytes that are not UTF-8, in keys and in types. The calls are
// otherwise correct and in place, so the code for text that XML cannot hold is the only one
// expected.
TEST(XmlDictWriterErrors, TextXmlCannotCarryIsRefusedInKeysAndTypes) {
    Writer w;
    // The escape ends at the "k", which is no hexadecimal digit, so the key holds the single byte
    // 1 between "bad" and "key".
    EXPECT_EQ(ovxmlwrapSet_Long(w.get(), "bad\x01key", 1), OVXML_ERR_XML);
    EXPECT_EQ(ovxmlwrapSet_OpenDict(w.get(), "\xff", 0), OVXML_ERR_XML);
    // These two bytes are an overlong form of U+0000, which UTF-8 forbids even though the pattern
    // looks like a two-byte character.
    EXPECT_EQ(ovxmlwrapSet_OpenArray(w.get(), "\xc0\x80"), OVXML_ERR_XML);
    EXPECT_EQ(ovxmlwrapSet_String(w.get(), "k", "a", 1, "t\x02"), OVXML_ERR_XML);
    // An element call needs an open array; without one the next line would meet a state error
    // instead.
    ASSERT_EQ(ovxmlwrapSet_OpenArray(w.get(), "a"), OVXML_OK);
    EXPECT_EQ(ovxmlwrapSet_StringToArray(w.get(), "a", 1, "\xfe"), OVXML_ERR_XML);
    ASSERT_EQ(ovxmlwrapSet_CloseArray(w.get()), OVXML_OK);
    // Finishing works only if the refused OpenDict and OpenArray calls left nothing open.
    EXPECT_TRUE(w.finish());
}

TEST(XmlDictWriterErrors, DestroyEndsTheWriterInEveryCase) {
    {
        Writer w;
        openArray(w.get());
        // Starts at 0, the value of success, so the check below shows that the failure code was
        // really passed on.
        int rc = 0;
        // With a container still open there is no document to hand out, only the error code.
        EXPECT_EQ(w.finish(&rc), std::nullopt);
        EXPECT_EQ(rc, OVXML_ERR_STATE);
    }
    {
        Writer w;
        openDict(w.get());
        int rc = 0;
        EXPECT_EQ(w.finish(&rc), std::nullopt);
        EXPECT_EQ(rc, OVXML_ERR_STATE);
    }
    // Without places for the result the writer is still freed (the leak
    // checker of the sanitizer build holds us to that), and then unknown.
    void* w = ovxmlwrapSet_New();
    // A bare handle is used here because the test goes on offering it to the library after its
    // end.
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(ovxmlwrapSet_Long(w, "k", 1), OVXML_OK);
    int32_t size = 0;
    EXPECT_EQ(ovxmlwrapSet_Destroy(w, nullptr, &size, 0), OVXML_ERR_ARGUMENT);
    // The handle is stale by now, so the library has to recognise that without reading what it
    // points to.
    EXPECT_EQ(ovxmlwrapSet_Long(w, "k", 1), OVXML_ERR_ARGUMENT);
    // The second writer is made only after the check on the first: a new handle may get the old
    // one's value, and the old one would then pass as live.
    void* w2 = ovxmlwrapSet_New();
    ASSERT_NE(w2, nullptr);
    unsigned char* bytes = nullptr;
    EXPECT_EQ(ovxmlwrapSet_Destroy(w2, &bytes, nullptr, 0), OVXML_ERR_ARGUMENT);
    EXPECT_EQ(bytes, nullptr);
    // All outputs are given this time, so the refusal can only mean that the previous call had
    // already ended the writer.
    EXPECT_EQ(ovxmlwrapSet_Destroy(w2, &bytes, &size, 0), OVXML_ERR_ARGUMENT);
}

// A reply with one item of each kind, a nested dictionary and an array.
constexpr char kSampleReply[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<dict>
  <long key="l">5</long>
  <double key="d">0x1p+0</double>
  <string key="s" type="t">text</string>
  <binary key="b">AAE=</binary>
  <array key="a"><long>1</long><long>2</long></array>
  <dict key="sub" index="0"><long key="x">1</long></dict>
</dict>)";

// One reader takes the whole series, so the test also shows that a failed getter does not move it:
// each later check still relies on standing at the root, or in the array it opened.
TEST(XmlDictReaderErrors, GettersAnswerFalseAndClearTheirOutputs) {
    Reader r = readerOf(kSampleReply);
    ASSERT_NE(r, nullptr);
    // A borrowed pointer; r keeps ownership and must outlive its use.
    void* h = r.get();
    // Missing keys.
    EXPECT_EQ(getLong(h, "missing"), std::nullopt);
    // Each getter is tried, because each has its own output to clear and its own way to report a
    // missing item.
    EXPECT_EQ(getDouble(h, "missing"), std::nullopt);
    EXPECT_EQ(getString(h, "missing"), std::nullopt);
    EXPECT_EQ(getBinary(h, "missing"), std::nullopt);
    EXPECT_EQ(arrayCount(h, "missing"), std::nullopt);
    EXPECT_FALSE(ovxmlwrapGet_OpenArray(h, "missing"));
    EXPECT_FALSE(ovxmlwrapGet_OpenDict(h, "missing", 0));
    // Wrong kinds.
    EXPECT_EQ(getLong(h, "d"), std::nullopt);
    // There is no conversion between kinds, not even from the long 5 to a double.
    EXPECT_EQ(getDouble(h, "l"), std::nullopt);
    EXPECT_EQ(getString(h, "b"), std::nullopt);
    EXPECT_EQ(getBinary(h, "s"), std::nullopt);
    EXPECT_EQ(arrayCount(h, "l"), std::nullopt);
    // Containers and values are kept apart too: a dictionary is not a long, nor an array, and an
    // array is not a dictionary.
    EXPECT_EQ(getLong(h, "sub"), std::nullopt);
    EXPECT_FALSE(ovxmlwrapGet_OpenArray(h, "sub"));
    EXPECT_FALSE(ovxmlwrapGet_OpenDict(h, "a", 0));
    // The key exists, but its only dictionary has index 0.
    EXPECT_FALSE(ovxmlwrapGet_OpenDict(h, "sub", 1));
    // Type mismatch.
    EXPECT_EQ(getString(h, "s", "u"), std::nullopt);
    // Array getters with no array open, then out of range and wrong kind.
    EXPECT_EQ(longAt(h, 0), std::nullopt);
    // Out of place and not a bad handle, so the answer is the state code, as it is for the writer.
    EXPECT_EQ(ovxmlwrapGet_CloseArray(h), OVXML_ERR_STATE);
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(h, "a"));
    // The array has two elements, so 0 and 1 are valid. -1 and 2 are the nearest misses, and the
    // two extremes would expose an index that wraps or changes sign.
    for (int32_t index : {-1, 2, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(longAt(h, index), std::nullopt) << index;
    }
    // Element 0 exists but is a long, so the index is good and only the kind is wrong.
    EXPECT_EQ(doubleAt(h, 0), std::nullopt);
    EXPECT_EQ(stringAt(h, 0), std::nullopt);
    EXPECT_EQ(binaryAt(h, 0), std::nullopt);
    // The array is closed first so that the next call meets the root, which cannot be closed.
    EXPECT_EQ(ovxmlwrapGet_CloseArray(h), OVXML_OK);
    EXPECT_EQ(ovxmlwrapGet_CloseDict(h), OVXML_ERR_STATE);
    // Null keys, types and outputs.
    int64_t number = 0;
    // Starts null and must still be null after the refused calls, since a buffer handed out with a
    // false answer would have no owner.
    char* text = nullptr;
    int64_t length = 0;
    EXPECT_FALSE(ovxmlwrapGet_Long(h, nullptr, &number, 0));
    // The key is present and of the right kind, so only the missing output can cause the refusal.
    EXPECT_FALSE(ovxmlwrapGet_Long(h, "l", nullptr, 0));
    EXPECT_FALSE(ovxmlwrapGet_DictCount(h, nullptr, &number));
    EXPECT_FALSE(ovxmlwrapGet_String(h, "s", &text, &length, nullptr, 0));
    EXPECT_FALSE(ovxmlwrapGet_String(h, "s", nullptr, &length, "", 0));
    EXPECT_FALSE(ovxmlwrapGet_String(h, "s", &text, nullptr, "", 0));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(ovxmlwrapGet_OpenDict(h, nullptr, 0));
    EXPECT_FALSE(ovxmlwrapGet_OpenArray(h, nullptr));
    // After all that the reader still answers.
    EXPECT_EQ(getLong(h, "l"), 5);
}

TEST(XmlDictReaderErrors, NullOrForeignHandleIsRefused) {
    // A live writer serves as the foreign handle here, the mirror of the writer test that offers a
    // reader.
    Writer writer;
    for (void* h : {static_cast<void*>(nullptr), writer.get()}) {
        // The numbers start at 9 so that the zeros expected after the calls show that a refusal
        // clears its outputs.
        int64_t number = 9;
        double real = 9;
        unsigned char* bytes = nullptr;
        char* text = nullptr;
        int64_t length = 9;
        EXPECT_FALSE(ovxmlwrapGet_DictCount(h, "k", &number));
        EXPECT_FALSE(ovxmlwrapGet_OpenDict(h, "k", 0));
        EXPECT_FALSE(ovxmlwrapGet_Long(h, "k", &number, 0));
        EXPECT_FALSE(ovxmlwrapGet_Double(h, "k", &real, 0));
        EXPECT_FALSE(ovxmlwrapGet_String(h, "k", &text, &length, "", 0));
        EXPECT_FALSE(ovxmlwrapGet_Binary(h, "k", &bytes, &length));
        EXPECT_FALSE(ovxmlwrapGet_ArrayCount(h, "k", &number));
        EXPECT_FALSE(ovxmlwrapGet_OpenArray(h, "k"));
        EXPECT_FALSE(ovxmlwrapGet_LongFromArray(h, 0, &number, 0));
        EXPECT_FALSE(ovxmlwrapGet_DoubleFromArray(h, 0, &real, 0));
        EXPECT_FALSE(ovxmlwrapGet_StringFromArray(h, 0, &text, &length, "", 0));
        EXPECT_FALSE(ovxmlwrapGet_BinaryFromArray(h, 0, &bytes, &length));
        EXPECT_EQ(ovxmlwrapGet_CloseArray(h), OVXML_ERR_ARGUMENT);
        EXPECT_EQ(ovxmlwrapGet_CloseDict(h), OVXML_ERR_ARGUMENT);
        // This call returns nothing, so whether it refused the handle shows only in the writer
        // still working afterwards.
        ovxmlwrapGet_Destroy(h);
        EXPECT_EQ(number, 0);
        EXPECT_EQ(real, 0);
        EXPECT_EQ(length, 0);
    }
    // Get_Destroy on a writer handle left the writer alone.
    EXPECT_EQ(ovxmlwrapSet_Long(writer.get(), "k", 1), OVXML_OK);
    EXPECT_TRUE(writer.finish());
}

std::string externalEntityDocument(const std::filesystem::path& secret) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE dict [<!ENTITY x SYSTEM \"file://" +
           secret.string() + "\">]>\n<dict><string key=\"s\" type=\"\">&x;</string></dict>";
}

struct MalformedCase {
    const char* name;
    std::string bytes;
};

// Two kinds of input are refused alike: bytes that are not well-formed XML, and well-formed XML
// that breaks the format or uses features it does not allow, such as document types and
// namespaces.
TEST(XmlDictReaderErrors, NewRefusesWhatIsNotOurDocument) {
    // The process id keeps test programs that run at the same time from sharing, and removing,
    // each other's file.
    const auto secret = std::filesystem::path(testing::TempDir()) /
                        ("xmldict-secret-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // case names it. Because it exists, a missing file cannot be why that document is refused.
    std::ofstream(secret) << "secret";
    // The text is 35 bytes long, so the truncated case keeps 17 and ends just after the opening
    // quote of the key.
    const std::string good = "<dict><long key=\"a\">1</long></dict>";

    // Most cases differ from a good document in one point. The internal entities expand to only 4
    // * 8 * 10 = 320 characters, so that case is about declaring entities at all and not about
    // size. The index 2147483648 is one more than a 32-bit integer holds.
    const MalformedCase cases[] = {
        {"garbage", "\x13\x37 not xml at all \xff"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"wrong root", "<dictionary><long key=\"a\">1</long></dictionary>"},
        {"namespaced root", "<x:dict xmlns:x=\"urn:x\"/>"},
        {"namespace declared", "<dict xmlns:p=\"urn:p\"><long key=\"a\">1</long></dict>"},
        {"prefixed attribute", "<dict><long key=\"a\" p:x=\"1\">1</long></dict>"},
        {"external entity", externalEntityDocument(secret)},
        {"internal entities",
         "<!DOCTYPE dict [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<dict><string key=\"s\" type=\"\">&b;&b;&b;&b;</string></dict>"},
        {"external DTD", "<!DOCTYPE dict SYSTEM \"http://127.0.0.1:9/x.dtd\"><dict/>"},
        {"undeclared entity", "<dict><string key=\"s\" type=\"\">&x;</string></dict>"},
        {"two roots", "<dict/><dict/>"},
        {"trailing text", "<dict/>junk"},
        {"item without key", "<dict><long>1</long></dict>"},
        {"unknown item", "<dict><integer key=\"a\">1</integer></dict>"},
        {"text between items", "<dict>loose<long key=\"a\">1</long></dict>"},
        {"element inside a value", "<dict><long key=\"a\"><b/>1</long></dict>"},
        {"dictionary in array", "<dict><array key=\"a\"><dict key=\"d\"/></array></dict>"},
        {"array in array", "<dict><array key=\"a\"><array/></array></dict>"},
        {"text in array", "<dict><array key=\"a\">1</array></dict>"},
        {"unknown string encoding", "<dict><string key=\"s\" encoding=\"hex\">41</string></dict>"},
        {"index not a number", "<dict><dict key=\"d\" index=\"one\"/></dict>"},
        {"index out of range", "<dict><dict key=\"d\" index=\"2147483648\"/></dict>"},
        {"deep wrong item", "<dict><dict key=\"a\"><dict key=\"b\"><x key=\"c\"/></dict></dict>"
                            "</dict>"},
    };
    for (const MalformedCase& c : cases) {
        // A null reader is the whole answer; there is no code that tells the reasons apart, hence
        // the name in the message.
        EXPECT_EQ(readerOf(c.bytes), nullptr) << c.name;
    }
    // Removed only after the loop, as the file has to exist while the cases run.
    std::filesystem::remove(secret);

    EXPECT_EQ(ovxmlwrapGet_New(nullptr, 10), nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(good.data());
    // The pointer is good in these calls, so the size alone is refused. The negative ones must not
    // turn into huge unsigned lengths.
    EXPECT_EQ(ovxmlwrapGet_New(bytes, 0), nullptr);
    EXPECT_EQ(ovxmlwrapGet_New(bytes, -1), nullptr);
    EXPECT_EQ(ovxmlwrapGet_New(bytes, INT32_MIN), nullptr);
    // One byte short drops the final ">", which shows that the reader goes by the given size and
    // not by the text that follows in memory.
    EXPECT_EQ(ovxmlwrapGet_New(bytes, static_cast<int32_t>(good.size()) - 1), nullptr);
    // The same bytes in full are fine.
    Reader r(ovxmlwrapGet_New(bytes, static_cast<int32_t>(good.size())));
    EXPECT_EQ(getLong(r.get(), "a"), 1);
}

// A device's reply need not come from our writer: indentation, comments,
// CDATA, references, decimal numbers, another encoding and dictionaries
// without an index are all its to use.
TEST(XmlDictReaderErrors, AcceptsOtherWritersDocuments) {
    // The declared encoding matters for the byte 0xE9 in the string: it is a whole character in
    // ISO-8859-1 but would be a broken sequence in UTF-8.
    const std::string reply = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                              "<!-- status -->\n"
                              "<dict key=\"ignored\">\n"
                              "  <long key=\"plus\"> +17 </long>\n"
                              "  <long key=\"neg\">\n-8\n</long>\n"
                              "  <double key=\"dec\">2.5e3</double>\n"
                              "  <double key=\"hex\">-0X1.8P1</double>\n"
                              "  <double key=\"inf\">-Infinity</double>\n"
                              "  <string key=\"s\" type=\"t\">A&amp;<![CDATA[<b>]]>&#x20AC;\xe9"
                              "<!-- split -->!</string>\n"
                              "  <binary key=\"b\">\n    AAEC\n    AwQ=\n  </binary>\n"
                              "  <string key=\"untyped\">x</string>\n"
                              "  <array key=\"a\">\n    <long>1</long>\n"
                              "    <string type=\"u\">two</string>\n  </array>\n"
                              "  <dict key=\"d\"><long key=\"n\">0</long></dict>\n"
                              "  <dict key=\"d\"><long key=\"n\">1</long></dict>\n"
                              "  <?pi data?>\n"
                              "</dict>\n";
    Reader r = readerOf(reply);
    ASSERT_NE(r, nullptr);
    // Blanks around a number and a leading plus sign are accepted.
    EXPECT_EQ(getLong(r.get(), "plus"), 17);
    EXPECT_EQ(getLong(r.get(), "neg"), -8);
    EXPECT_EQ(getDouble(r.get(), "dec"), 2500.0);
    // Hexadecimal 1.8 is 1.5, and the exponent P1 doubles it, so the value is -3. Capital X and P
    // are read like small ones.
    EXPECT_EQ(getDouble(r.get(), "hex"), -3.0);
    EXPECT_EQ(getDouble(r.get(), "inf"), -std::numeric_limits<double>::infinity());
    // The value is joined from all its pieces: "A&" from the reference, "<b>" from the CDATA
    // section, three bytes for U+20AC, two for the converted 0xE9, and "!". The comment between
    // them adds nothing.
    EXPECT_EQ(getString(r.get(), "s", "t"), "A&<b>\xe2\x82\xac\xc3\xa9!");
    // The length is given because the data begins with a zero byte, at which a plain literal would
    // end. The line breaks and blanks inside the base64 text are skipped.
    EXPECT_EQ(getBinary(r.get(), "b"), std::string("\0\1\2\3\4", 5));
    // A string without a type attribute matches the empty type, and no other, as the next line
    // shows.
    EXPECT_EQ(getString(r.get(), "untyped", ""), "x");
    EXPECT_EQ(getString(r.get(), "untyped", "t"), std::nullopt);
    // Both elements count, although they are of different kinds.
    EXPECT_EQ(arrayCount(r.get(), "a"), 2);
    ASSERT_TRUE(ovxmlwrapGet_OpenArray(r.get(), "a"));
    EXPECT_EQ(stringAt(r.get(), 1, "u"), "two");
    // The array is still open here. Unlike the writer, the reader answers keyed calls in that
    // state.
    EXPECT_EQ(dictCount(r.get(), "d"), 2);
    // Without index attributes, dictionaries of the same key are numbered in document order, so
    // index 1 is the second, whose "n" is 1.
    ASSERT_TRUE(ovxmlwrapGet_OpenDict(r.get(), "d", 1));
    EXPECT_EQ(getLong(r.get(), "n"), 1);
}

// Values are decoded when asked for: the reader exists, the getter fails.
TEST(XmlDictReaderErrors, ValuesThatDoNotDecodeFailTheirGetter) {
    // The long values "over" and "under" lie one beyond each end of the 64-bit range, and 1e400 is
    // beyond the largest double. Among the binaries, "short" has 3 characters where base64 needs
    // groups of 4, and the others have a foreign character or misplaced padding.
    const std::string reply = "<dict>"
                              "<long key=\"word\">ten</long>"
                              "<long key=\"over\">9223372036854775808</long>"
                              "<long key=\"under\">-9223372036854775809</long>"
                              "<long key=\"empty\"/>"
                              "<long key=\"fraction\">1.5</long>"
                              "<long key=\"two signs\">+-1</long>"
                              "<double key=\"huge\">1e400</double>"
                              "<double key=\"bare prefix\">0x</double>"
                              "<double key=\"hex inf\">0xinf</double>"
                              "<double key=\"two signs\">--1</double>"
                              "<double key=\"trailing\">1.0f</double>"
                              "<binary key=\"short\">AAE</binary>"
                              "<binary key=\"alphabet\">AA*=</binary>"
                              "<binary key=\"pad inside\">AA=A</binary>"
                              "<binary key=\"after pad\">AA==AAAA</binary>"
                              "<binary key=\"all pad\">====</binary>"
                              "<string key=\"bad base64\" encoding=\"base64\">!!!!</string>"
                              "<long key=\"ok\">1</long>"
                              "</dict>";
    Reader r = readerOf(reply);
    // The structure is correct, so undecodable values must not make the whole document fail.
    ASSERT_NE(r, nullptr);
    // The key "two signs" belongs to a long and to a double; each loop asks for its own kind.
    for (const char* key : {"word", "over", "under", "empty", "fraction", "two signs"}) {
        EXPECT_EQ(getLong(r.get(), key), std::nullopt) << key;
    }
    // "0xinf" would pass if the prefix were cut off and the rest read as an ordinary number, and
    // "1.0f" would pass if reading stopped at the first character that does not fit.
    for (const char* key : {"huge", "bare prefix", "hex inf", "two signs", "trailing"}) {
        EXPECT_EQ(getDouble(r.get(), key), std::nullopt) << key;
    }
    for (const char* key : {"short", "alphabet", "pad inside", "after pad", "all pad"}) {
        EXPECT_EQ(getBinary(r.get(), key), std::nullopt) << key;
    }
    // A string may be carried as base64 too, and then fails its getter in the same way as a
    // binary.
    EXPECT_EQ(getString(r.get(), "bad base64"), std::nullopt);
    // A sound value after all the faulty ones is still found, so the failures stay with their own
    // items.
    EXPECT_EQ(getLong(r.get(), "ok"), 1);
}

TEST(XmlDictCleanup, EndsLiveHandlesAndLeavesLibxml2Working) {
    void* writer = ovxmlwrapSet_New();
    ASSERT_NE(writer, nullptr);
    // The array is left open so that cleanup meets an unfinished writer, and so that the element
    // call below would otherwise be in place.
    ASSERT_EQ(ovxmlwrapSet_OpenArray(writer, "a"), OVXML_OK);
    // The array's size includes the terminating zero, which is not part of the document.
    void* reader = ovxmlwrapGet_New(reinterpret_cast<const unsigned char*>(kSampleReply),
                                    sizeof kSampleReply - 1);
    ASSERT_NE(reader, nullptr);

    // Neither is destroyed by us. Afterwards both are unknown, and the leak
    // checker of the sanitizer build sees that they were freed, not dropped.
    ovxmlwrapCleanup();
    // With the array open this call would succeed on a live writer, so the argument code shows
    // that the handle is no longer known.
    EXPECT_EQ(ovxmlwrapSet_LongToArray(writer, 1), OVXML_ERR_ARGUMENT);
    // A live reader at its root answers this call with the state code; the argument code therefore
    // means that the reader is gone.
    EXPECT_EQ(ovxmlwrapGet_CloseDict(reader), OVXML_ERR_ARGUMENT);

    // Other users of libxml2 in the process are unaffected...
    const char plain[] = "<other>still parses</other>";
    // Parsing a document directly, outside the library, shows that its cleanup did not shut down
    // the shared parser state that other code relies on.
    xmlDoc* doc = xmlReadMemory(plain, sizeof plain - 1, nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlFreeDoc(doc);
    // ...and so is the library itself.
    Writer again;
    // Cleanup is not final: new handles can be made after it without any call to start the library
    // again.
    ASSERT_EQ(ovxmlwrapSet_Long(again.get(), "n", 3), OVXML_OK);
    const auto text = again.finish();
    ASSERT_TRUE(text);
    // The temporary reader lives until the end of the full expression, so the borrowed pointer is
    // valid throughout the getter call.
    EXPECT_EQ(getLong(readerOf(*text).get(), "n"), 3);
}

} // namespace
