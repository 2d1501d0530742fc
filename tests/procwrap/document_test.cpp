// SPDX-License-Identifier: Apache-2.0
// Building a request and reading a reply item by item: against the real XML
// dictionary library (a device that echoes the request back turns what was
// written into what is read), and against a recording fixture where a fault
// or an exact call is needed.
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <climits>

using namespace pw_test;
using procwrap_client::ExchangeRequest;
using procwrap_client::le64;
using procwrap_client::leDouble;
using procwrap_client::Payload;
namespace item = procwrap_client;

namespace {

// Only the printer name is set here. The two texts that an exchange also needs keep the defaults
// of ExchangeRequest, which are present and not empty.
ExchangeRequest echoExchange() {
    ExchangeRequest request;
    request.printerName = "echo-queue";
    return request;
}

// A worker over the fake XML library with one finished request and a reader.
std::unique_ptr<CheckedWorker> workerWithReader(const TempDir& dir,
                                                std::vector<std::string> env = {}) {
    auto worker = startWorker(dir, std::move(env));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns one. A failed step is recorded and the test goes on, so later
    // failures may only follow from it.
    EXPECT_EQ(worker->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    EXPECT_EQ(worker->writerFinish().result, 0);
    EXPECT_EQ(worker->exchange(echoExchange()).result, 0);
    return worker;
}

// The 8-byte value of a successful get of anything but a double: the low 32
// bits of the number, then four zero bytes.
Bytes numberValue(int32_t low) {
    // The upper half is zero even for a negative number: numberValue(-2) is FE FF FF FF 00 00 00
    // 00, with no sign extension.
    return Payload().int32(low).int32(0).data();
}

} // namespace

TEST(Documents, EveryItemKindRoundTripsThroughTheRealLibrary) {
    TempDir dir;
    auto w = startWorker(dir);
    ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-echo")).result, 0);
    // Zero bytes at the start and at the end show that the length travels with the value: code
    // that stopped at a zero byte would lose data here.
    const Bytes blob = {0, 1, 2, 0xFF, 0};
    EXPECT_EQ(w->writerSet(item::Long, le64(-123456789012LL), "long").result, 0);
    EXPECT_EQ(w->writerSet(item::Double, leDouble(-2.75e-3), "double").result, 0);
    // These characters have a meaning in XML, so they come back unchanged only if they are escaped
    // on writing and unescaped on reading.
    EXPECT_EQ(w->writerSet(item::String, Bytes{'<', 'a', '&', '>'}, "string", "text").result, 0);
    EXPECT_EQ(w->writerSet(item::Binary, blob, "binary").result, 0);
    EXPECT_EQ(w->writerSet(item::OpenArray, {}, "levels").result, 0);
    // Array items carry an empty key, because they are found by position. They go into the array
    // opened just before, until the close below.
    for (int64_t level : {10, 20, -30}) {
        EXPECT_EQ(w->writerSet(item::ArrayLong, le64(level), "").result, 0);
    }
    EXPECT_EQ(w->writerClose(item::CloseArray).result, 0);
    // Both dictionaries share the key "tray" and differ only in their index. Their capacities, 100
    // and 101, let the read below show which of the two was opened.
    for (int32_t tray : {0, 1}) {
        EXPECT_EQ(w->writerSetDict("tray", tray).result, 0);
        EXPECT_EQ(w->writerSet(item::Long, le64(100 + tray), "capacity").result, 0);
        EXPECT_EQ(w->writerClose(item::CloseDict).result, 0);
    }
    ASSERT_EQ(w->writerFinish().result, 0);
    // The echoed request becomes the reader's document. ASSERT is used because every read below
    // would fail without that reader.
    ASSERT_EQ(w->exchange(echoExchange()).result, 0);

    auto longReply = w->readerGet(item::Long, "long");
    EXPECT_EQ(longReply.result, 0);
    // The number does not fit in 32 bits, so the reply holds only its low half: -123456789012 ends
    // in the bits 0x4166E5EC, and the client gets EC E5 66 41 and four zero bytes, which is
    // 1097262572.
    EXPECT_EQ(longReply.payload, numberValue(static_cast<int32_t>(-123456789012LL)))
        << "the low 32 bits, then four zero bytes";
    auto doubleReply = w->readerGet(item::Double, "double");
    EXPECT_EQ(doubleReply.payload.size(), 8u);
    EXPECT_EQ(doubleReply.real(), -2.75e-3) << "the whole double travels";
    EXPECT_EQ(w->readerGet(item::String, "string", 0, "text").text(), "<a&>");
    EXPECT_EQ(w->readerGet(item::Binary, "binary").payload, blob);
    EXPECT_EQ(w->readerGet(item::ArrayCount, "levels").number(), 3);
    // Opening moves the reader into the array and has no value to deliver, so the number slot
    // comes back as zero. The indexed read that follows depends on this open, and the close undoes
    // it.
    EXPECT_EQ(w->readerGet(item::OpenArray, "levels").payload, numberValue(0));
    // Positions count from 0, so 2 is the third item written, -30.
    EXPECT_EQ(w->readerGetIndexed(item::ArrayLong, 2).number(), -30);
    EXPECT_EQ(w->readerGet(item::CloseArray, "").payload, numberValue(0));
    EXPECT_EQ(w->readerGet(item::DictCount, "tray").number(), 2);
    EXPECT_EQ(w->readerGet(item::OpenDict, "tray", 1).result, 0);
    // The key is looked up inside the tray opened with index 1, hence 100 + 1. After the close,
    // the lookup of "missing" runs in the outer dictionary again.
    EXPECT_EQ(w->readerGet(item::Long, "capacity").number(), 101);
    EXPECT_EQ(w->readerGet(item::CloseDict, "").result, 0);
    EXPECT_EQ(w->readerGet(item::Long, "missing").result, -1);
    EXPECT_EQ(w->release().result, 0);
}

TEST(Documents, RefusalsThatNeverReachTheLibrary) {
    TempDir dir;
    auto w = startWorker(dir);
    EXPECT_EQ(w->writerSet(item::Long, le64(1), "k").result, -1) << "no writer yet";
    EXPECT_EQ(w->writerFinish().result, -1);
    auto get = w->readerGet(item::Long, "k");
    EXPECT_EQ(get.result, -1) << "no reader yet";
    EXPECT_TRUE(get.payload.empty());
    // From here on a writer exists, so the refusals below come from the payloads and not from a
    // writer that is not there.
    ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    struct Case {
        const char* what;
        Bytes payload;
    };
    // A payload is the operation number, a second int32, then the value, the key and, for a
    // string, one more text. A complete set of a long is 1, 0, eight value bytes and a key. The
    // rows use a number that is no writer operation, cut the value short, or leave parts out.
    const std::vector<Case> cases = {
        {"array count has no writer call",
         Payload().int32(11).int32(0).bytes(le64(1)).text("k").data()},
        {"dict count has no writer call",
         Payload().int32(14).int32(0).bytes(le64(1)).text("k").data()},
        {"operation 0", Payload().int32(0).int32(0).bytes(le64(1)).text("k").data()},
        {"operation 15", Payload().int32(15).int32(0).bytes(le64(1)).text("k").data()},
        {"long without key", Payload().int32(1).int32(0).bytes(le64(1)).absentText().data()},
        {"long value shorter than 8 bytes",
         Payload().int32(1).int32(0).bytes({1, 2, 3, 4}).text("k").data()},
        {"string without its extra text",
         Payload().int32(3).int32(0).text("v").text("k").absentText().data()},
        {"binary without a value", Payload().int32(4).int32(0).absentText().text("k").data()},
        {"open array without key", Payload().int32(9).int32(0).data()},
        {"open dict without key", Payload().int32(12).int32(3).data()},
        {"fields only", Payload().int32(3).int32(0).data()},
    };
    for (const Case& c : cases) {
        // The payload is built by hand and sent as it is, so that it can be malformed. Each
        // refusal must still be answered, or the next row would wait on a stream out of step.
        EXPECT_EQ(w->call(item::WriterSet, c.payload).result, -1) << c.what;
    }
    // Only the creation of the writer is in the log, so none of the refused payloads got as far as
    // a library call.
    EXPECT_EQ(readLines(dir.file("calls.log")), (std::vector<std::string>{"Set_New"}));
}

TEST(Documents, WriterCallsCarryExactlyWhatTheClientSent) {
    TempDir dir;
    auto w = startWorker(dir);
    ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    // Nine bytes are sent for a value of eight. The first eight, read with the lowest byte first,
    // give 0x2A or 42, and the trailing 0x99 is ignored.
    EXPECT_EQ(w->writerSet(item::Long, Bytes{0x2A, 0, 0, 0, 0, 0, 0, 0, 0x99}, "k").result, 0);
    // A string value ends at its first zero byte: of the five bytes sent, the library gets "ab"
    // with the length 2. The binary value below keeps its zero byte and its full length of 5, and
    // its bytes add up to 10.
    EXPECT_EQ(w->writerSet(item::String, Bytes{'a', 'b', 0, 'c', 'd'}, "k", "t").result, 0);
    EXPECT_EQ(w->writerSet(item::Binary, Bytes{0, 1, 2, 3, 4}, "k").result, 0);
    // A negative index is not checked on the way; it reaches the library as -7.
    EXPECT_EQ(w->writerSetDict("d", -7).result, 0);
    EXPECT_EQ(w->writerSet(item::ArrayDouble, leDouble(0.5), "").result, 0);
    // Comparing the whole log also proves the order of the calls and that no others were made.
    EXPECT_EQ(readLines(dir.file("calls.log")),
              (std::vector<std::string>{"Set_New", "Set_Long k 42", "Set_String k ab 2 t",
                                        "Set_Binary k 5 sum=10", "Set_OpenDict d -7",
                                        "Set_DoubleToArray 0.5"}));
}

TEST(Documents, FinishHandsOverTheWriterOnce) {
    TempDir dir;
    auto w = startWorker(dir);
    ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    EXPECT_EQ(w->writerFinish().result, 0);
    // The first finish took the writer away, so a second finish and a further set both find none.
    // A new writer is needed before anything can be written again.
    EXPECT_EQ(w->writerFinish().result, -1);
    EXPECT_EQ(w->writerSet(item::Long, le64(1), "k").result, -1);
}

// A request finished and never released is freed when the next one is
// finished: the worker's end under the leak checker shows it (the
// sanitizer build; CheckedWorker reads its report).
TEST(Documents, SecondFinishReplacesTheFirstRequest) {
    TempDir dir;
    auto w = startWorker(dir);
    // Nothing is released between the rounds, so the second finish runs while the first round's
    // request is still held. ASSERT makes sure that both finishes really happen.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(w->writerNew(realDriverRoot()).result, 0);
        ASSERT_EQ(w->writerSet(item::Long, le64(i), "k").result, 0);
        ASSERT_EQ(w->writerFinish().result, 0);
    }
}

TEST(Documents, ReaderRepliesAsTheyTravel) {
    TempDir dir;
    auto w = workerWithReader(dir, {"PH_FAKE_LONG=-2"});
    // A client that read all eight bytes as one signed number would get 4294967294 instead of -2;
    // only the low four bytes carry the value.
    EXPECT_EQ(w->readerGet(item::Long, "k").payload, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    auto text = w->readerGet(item::String, "k", 0, "t");
    EXPECT_EQ(text.result, 0);
    // The text travels without a terminating zero, so its length is the payload's length.
    EXPECT_EQ(text.payload, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(w->readerGet(item::OpenDict, "k", 1).payload, Bytes(8, 0));
    EXPECT_EQ(w->readerGet(item::ArrayCount, "k").number(), 3);
    EXPECT_EQ(w->readerGetIndexed(item::ArrayDouble, 0).real(), -0.25);
    EXPECT_EQ(w->readerGetIndexed(item::ArrayString, 0, "t").text(), "xyz");
    EXPECT_EQ(w->readerGet(item::String, "k").result, -1) << "extra text absent: no call";
    auto absentKey = w->call(item::ReaderGet, Payload().int32(1).int32(0).absentText().data());
    EXPECT_EQ(absentKey.result, -1) << "a key of length 0 on the wire is absent";
    // The cast sends an operation number for which the reader has no getter.
    EXPECT_EQ(w->readerGet(static_cast<item::Item>(15), "k").result, -1);
}

TEST(Documents, GetterFailuresAndCloseResults) {
    TempDir dir;
    auto failing = workerWithReader(dir, {"PH_FAKE_GET_FAILS=1"});
    auto no = failing->readerGet(item::Long, "k");
    EXPECT_EQ(no.result, -1);
    // A failed get has an empty payload, not the eight zero bytes that a successful get of the
    // number 0 would bring.
    EXPECT_TRUE(no.payload.empty());
    auto noText = failing->readerGet(item::String, "k", 0, "t");
    EXPECT_EQ(noText.result, -1) << "a buffer delivered with false is still released";

    TempDir dir7;
    auto seven = workerWithReader(dir7, {"PH_FAKE_CLOSE_RESULT=7"});
    auto closed = seven->readerGet(item::CloseArray, "");
    // What the library's close call returns becomes the result of the command itself. Any result
    // but 0 comes without a payload, while a close that returns 0 brings the eight-byte slot.
    EXPECT_EQ(closed.result, 7);
    EXPECT_TRUE(closed.payload.empty());
    // The worker has only a reader so far, and a writer's close needs a writer. It passes the
    // library's result on in the same way.
    EXPECT_EQ(seven->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    EXPECT_EQ(seven->writerClose(item::CloseDict).result, 7);
}

// A reply frame announces its payload in a signed 16-bit length: a value of
// up to 32767 bytes travels whole, a longer one is answered -1 with nothing.
TEST(Documents, ValueLengthAgainstTheLargestFrame) {
    struct Case {
        int size;
        int16_t result;
    };
    // 32767 is the largest value of a signed 16-bit number, so the first two cases lie on either
    // side of the limit.
    for (const Case& c : {Case{32767, 0}, Case{32768, -1}, Case{40000, -1}}) {
        SCOPED_TRACE("value of " + std::to_string(c.size) + " bytes");
        TempDir dir;
        auto w = workerWithReader(dir, {"PH_FAKE_BUFFER_SIZE=" + std::to_string(c.size)});
        auto reply = w->readerGet(item::Binary, "k");
        EXPECT_EQ(reply.result, c.result);
        Bytes expected;
        // The loop runs only for a case that succeeds, so a refused value is compared with an
        // empty payload. The pattern starts again every 256 bytes: byte 256 is 0 again.
        for (int i = 0; c.result == 0 && i < c.size; ++i) {
            expected.push_back(static_cast<unsigned char>(i & 0xFF)); // the fixture's bytes
        }
        EXPECT_EQ(reply.payload, expected);
        // If bytes of a refused value had been sent after the -1, the client would take them for
        // the start of this reply.
        EXPECT_EQ(w->release().result, 0) << "the stream is still in step";
    }
}

// A value travels as its bytes only when it has some: one of no bytes gets
// the 8-byte number slot instead, which a text or binary getter leaves at 0.
TEST(Documents, ValueOfNoBytesTravelsAsEightZeroBytes) {
    TempDir dir;
    auto w = workerWithReader(dir, {"PH_FAKE_BUFFER_SIZE=0"});
    // The getter by key and the getter by array position are both asked, since each has to fall
    // back to the number slot.
    for (const Reply& reply :
         {w->readerGet(item::Binary, "k"), w->readerGetIndexed(item::ArrayBinary, 0)}) {
        EXPECT_EQ(reply.result, 0);
        EXPECT_EQ(reply.payload, Bytes(8, 0));
    }
}

TEST(Documents, ReleaseDropsRequestReaderAndUse) {
    TempDir dir;
    auto w = workerWithReader(dir);
    // One release is enough here, because the worker created one writer and so holds one use of
    // the libraries.
    EXPECT_EQ(w->release().result, 0);
    EXPECT_EQ(w->readerGet(item::Long, "k").result, -1);
    EXPECT_EQ(w->exchange(echoExchange()).result, -1) << "the request went with the release";
    const auto calls = readLines(dir.file("calls.log"));
    EXPECT_EQ(countLinesStartingWith(calls, "Get_Destroy"), 1);
    // The reader has to be ended before this call, because the library that would end it is
    // unloaded with the last use.
    EXPECT_EQ(calls.back(), "Cleanup");
}

TEST(Documents, WriterLeftOpenAtTheLastReleaseIsNotUsedAgain) {
    TempDir dir;
    auto w = startWorker(dir);
    ASSERT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, 0);
    EXPECT_EQ(w->release().result, 0);
    // The library is unloaded by now, so the worker must have forgotten the writer: a call through
    // the old handle would go into code that is no longer mapped.
    EXPECT_EQ(w->writerSet(item::Long, le64(1), "k").result, -1);
    EXPECT_EQ(w->writerFinish().result, -1);
    EXPECT_EQ(readLines(dir.file("calls.log")),
              (std::vector<std::string>{"Set_New", "Set_Destroy", "Cleanup"}));
}

// A writer is ended before the one that replaces it is made, a reader only
// once the one that replaces it exists; and a worker that ends with both
// open, its libraries loaded, calls the library no more on its way out.
TEST(Documents, ReplacedHandlesEndInTheirOrderAndTheExitEndsNone) {
    TempDir dir;
    auto w = startWorker(dir);
    const std::string root = fixtureRoot("procwrap-fake");
    ASSERT_EQ(w->writerNew(root).result, 0);
    ASSERT_EQ(w->writerNew(root).result, 0);
    // Finishing ends the second writer, which accounts for the second Set_Destroy in the list
    // below.
    ASSERT_EQ(w->writerFinish().result, 0);
    ASSERT_EQ(w->exchange(echoExchange()).result, 0);
    // The second exchange makes its reader while the first still exists, so Get_New appears twice
    // before the one Get_Destroy.
    ASSERT_EQ(w->exchange(echoExchange()).result, 0);
    // This third writer and the second reader are left open, and no release was sent, so the
    // libraries are still in use when the pipe closes.
    ASSERT_EQ(w->writerNew(root).result, 0);
    w->closeCommandPipe();
    EXPECT_TRUE(isExitStatus(w->waitForExit(), 0)) << "no leak report from the sanitizer";
    std::vector<std::string> xmlCalls;
    for (const std::string& line : readLines(dir.file("calls.log"))) {
        // The two sends are left out, because only the order of the XML library's calls matters
        // here. A match at position 0 means that the line starts with the name.
        if (line.rfind("sendXmlData", 0) != 0) {
            xmlCalls.push_back(line);
        }
    }
    EXPECT_EQ(xmlCalls,
              (std::vector<std::string>{"Set_New", "Set_Destroy", "Set_New", "Set_Destroy",
                                        "Get_New 7", "Get_New 7", "Get_Destroy", "Set_New"}));
}

TEST(Documents, FailedWriterCreationKeepsTheUse) {
    TempDir dir;
    auto w = startWorker(dir, {"PH_FAKE_SET_NEW_NULL=1"});
    // The libraries load and count as used although no writer comes out. A client that gets this
    // -1 must still release once, unlike after a failed load, which leaves the count at zero.
    EXPECT_EQ(w->writerNew(fixtureRoot("procwrap-fake")).result, -1);
    EXPECT_EQ(w->writerSet(item::Long, le64(1), "k").result, -1);
    EXPECT_EQ(w->release().result, 0);
    // One Cleanup shows that the use was still held after the failure and that the single release
    // gave it back.
    EXPECT_EQ(countLinesStartingWith(readLines(dir.file("calls.log")), "Cleanup"), 1);
}
