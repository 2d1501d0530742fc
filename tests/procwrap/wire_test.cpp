// SPDX-License-Identifier: Apache-2.0
// Payload decoding and reply framing, driven over a real pipe.
#include "wire.h"

#include "procwrap_client.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using procwrap_client::Bytes;
using procwrap_client::Payload;

// Puts hand-built payload bytes on a real pipe, lets the worker's decoding functions read them,
// and compares the decoded fields with the values sent. Most decoding tests then drain the pipe to
// see which bytes were left, since a wrong count would put every later request out of step. Reply
// tests go the other way: the sending function writes to the pipe and the drained bytes are
// compared with the expected frame. Everything runs in one thread, so what is written must fit in
// the pipe before anyone reads it.
class Pipe {
public:
    int readEnd() const { return ends_.first.get(); }
    int writeEnd() const { return ends_.second.get(); }
    void put(const Bytes& bytes) {
        // The count is compared so that a short write fails here, not later as a puzzling decode
        // error. ASSERT_EQ leaves only this method, which must return void for it; the calling
        // test carries on.
        ASSERT_EQ(write(writeEnd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void closeWriteEnd() { ends_.second.reset(); }
    Bytes drain() {
        // Reading to the end would block for as long as this process holds the write end open.
        // After a drain nothing more can be put on the pipe.
        closeWriteEnd();
        return phtest::readToEnd(readEnd());
    }

private:
    phtest::DescriptorPair ends_ = phtest::makePipe();
};

// The length a request header would announce for payload.
int16_t lengthOf(const Payload& payload) {
    // The cast keeps the value for payloads of up to 32767 bytes; 32768 would turn into -32768.
    return static_cast<int16_t>(payload.data().size());
}

// Each payload goes on the pipe with the next request's header behind it:
// after a receive the pipe must hold exactly that header, the payload taken
// whole, no more and no less, so the stream stays in step.
const Bytes kNextHeader = {0x06, 0, 0, 0};

int16_t putWithNextHeader(Pipe& pipe, const Payload& payload) {
    pipe.put(payload.data());
    pipe.put(kNextHeader);
    // Only the payload is counted. The four header bytes behind it must remain unread by the
    // receive under test.
    return lengthOf(payload);
}

std::string asText(const WireText& t) {
    // Keeps an absent text apart from one that is present but empty, which comes out as "".
    return t.present() ? std::string(t.text()) : std::string("<absent>");
}

} // namespace

TEST(WireHeader, DecodesBothFieldsLittleEndianAndSigned) {
    struct Case {
        Bytes bytes;
        int16_t commandId;
        int16_t payloadLength;
    };
    // The low byte comes first, so 34 12 reads as 0x1234. The bytes 00 80 give -32768: the header
    // decoder accepts a negative length, and refusing it is left to the payload functions.
    for (const Case& c :
         {Case{{0x06, 0, 0, 0}, 6, 0}, Case{{0x34, 0x12, 0x78, 0x56}, 0x1234, 0x5678},
          Case{{0x02, 0, 0x00, 0x80}, 2, INT16_MIN},
          Case{{0xFF, 0xFF, 0xFF, 0x7F}, -1, INT16_MAX}}) {
        Pipe pipe;
        pipe.put(c.bytes);
        RequestHeader header;
        ASSERT_TRUE(receiveHeader(pipe.readEnd(), &header));
        EXPECT_EQ(header.commandId, c.commandId);
        EXPECT_EQ(header.payloadLength, c.payloadLength);
    }
}

TEST(WireHeader, EndOfFileBeforeOrInsideAHeaderFails) {
    // Three of four bytes must fail just as none does; a partly filled header is never reported as
    // received.
    for (const Bytes& partial : {Bytes{}, Bytes{0x06, 0, 0}}) {
        Pipe pipe;
        pipe.put(partial);
        pipe.closeWriteEnd();
        RequestHeader header;
        EXPECT_FALSE(receiveHeader(pipe.readEnd(), &header)) << partial.size() << " bytes";
    }
}

// Each text ends where the next field's length begins; reading it as a C
// string must stop at its own end and leave the next field intact.
TEST(WirePayload, WriterSetFieldsInOrder) {
    Pipe pipe;
    // Each text is a four-byte length followed by its characters, so this payload takes 4 + 4 + 9
    // + 7 + 9 = 33 bytes.
    const int16_t length = putWithNextHeader(
        pipe, Payload().int32(3).int32(-2).text("value").text("key").text("extra"));
    WriterSetFields f;
    ASSERT_TRUE(receiveWriterSet(pipe.readEnd(), length, &f));
    EXPECT_EQ(f.setOp, 3);
    EXPECT_EQ(f.itemIndex, -2);
    EXPECT_EQ(asText(f.setValue), "value");
    // The length counts the characters alone, without the terminator that lets the text be read as
    // a C string.
    EXPECT_EQ(f.setValue.length, 5);
    EXPECT_EQ(asText(f.setKey), "key");
    EXPECT_EQ(asText(f.stringArg), "extra");
    EXPECT_EQ(pipe.drain(), kNextHeader);
}

TEST(WirePayload, ReaderGetFieldsInOrder) {
    Pipe pipe;
    const int16_t length =
        putWithNextHeader(pipe, Payload().int32(12).int32(4).text("tray").text("text"));
    ReaderGetFields f;
    ASSERT_TRUE(receiveReaderGet(pipe.readEnd(), length, &f));
    EXPECT_EQ(f.getOp, 12);
    EXPECT_EQ(f.itemIndex, 4);
    EXPECT_EQ(asText(f.getKey), "tray");
    EXPECT_EQ(asText(f.stringArg), "text");
    EXPECT_EQ(pipe.drain(), kNextHeader);
}

TEST(WirePayload, MissingAndNonPositiveTextsAreAbsent) {
    // value length 0, key length -1, stringArg missing
    Pipe pipe;
    // Four 32-bit numbers make 16 bytes. The lengths 0 and -1 each use up just their own four
    // bytes, so nothing is left for stringArg, and the receive still succeeds.
    const int16_t length = putWithNextHeader(pipe, Payload().int32(1).int32(0).int32(0).int32(-1));
    WriterSetFields f;
    ASSERT_TRUE(receiveWriterSet(pipe.readEnd(), length, &f));
    EXPECT_FALSE(f.setValue.present());
    EXPECT_FALSE(f.setKey.present());
    EXPECT_FALSE(f.stringArg.present());
    EXPECT_EQ(pipe.drain(), kNextHeader);
}

TEST(WirePayload, Int32FieldsAreSignExtended) {
    struct Case {
        Bytes bytes;
        int64_t expected;
    };
    // The expected values are 64-bit to show the sign being carried up: 00 00 00 80 must give
    // -2147483648, not 2147483648.
    for (const Case& c :
         {Case{{0x0A, 0, 0, 0}, 10}, Case{{0xFF, 0xFF, 0xFF, 0xFF}, -1},
          Case{{0x00, 0x00, 0x00, 0x80}, INT32_MIN}, Case{{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX}}) {
        Pipe pipe;
        // The raw bytes go in without a length before them and so form the second number, the
        // index. The payload ends there, with both texts missing.
        const Payload request = Payload().int32(1).raw(c.bytes);
        pipe.put(request.data());
        ReaderGetFields f;
        ASSERT_TRUE(receiveReaderGet(pipe.readEnd(), lengthOf(request), &f));
        EXPECT_EQ(f.itemIndex, c.expected) << ::testing::PrintToString(c.bytes);
    }
}

TEST(WirePayload, EmptyPayloadGivesZerosAndAbsentTexts) {
    Pipe pipe;
    const int16_t length = putWithNextHeader(pipe, Payload());
    WriterSetFields f;
    // A length of zero is a valid payload, unlike a negative one, so the receive returns true and
    // takes nothing from the pipe.
    ASSERT_TRUE(receiveWriterSet(pipe.readEnd(), length, &f));
    EXPECT_EQ(f.setOp, 0);
    EXPECT_EQ(f.itemIndex, 0);
    EXPECT_FALSE(f.setValue.present() || f.setKey.present() || f.stringArg.present());
    EXPECT_EQ(pipe.drain(), kNextHeader);
}

TEST(WirePayload, TextLongerThanWhatIsLeftIsPresentButEmptyAndCursorStays) {
    // The key claims 5 bytes with only 4 left: it is present and all zero, and
    // stringArg is taken from the bytes right after the key's length: a
    // length of 2 with nothing behind it, so present and empty as well.
    Pipe pipe;
    // The payload is 21 bytes long. The key's length ends at offset 17, leaving 02 00 00 00; as
    // the key does not advance over them, they are read again as a length of 2.
    const int16_t length = putWithNextHeader(
        pipe, Payload().int32(3).int32(0).text("v").int32(5).byte(2).byte(0).byte(0).byte(0));
    WriterSetFields f;
    ASSERT_TRUE(receiveWriterSet(pipe.readEnd(), length, &f));
    ASSERT_TRUE(f.setKey.present());
    EXPECT_EQ(f.setKey.length, 5);
    // Six zeros are the five claimed bytes and the terminator after them.
    EXPECT_EQ(std::memcmp(f.setKey.bytes, "\0\0\0\0\0\0", 6), 0);
    ASSERT_TRUE(f.stringArg.present());
    EXPECT_EQ(f.stringArg.length, 2);
    EXPECT_EQ(f.stringArg.text()[0], '\0');
    EXPECT_EQ(pipe.drain(), kNextHeader);
}

// No payload can carry more than 32767 bytes: a text that claims more is
// refused instead of reserving memory for it, and the rest of its payload is
// still taken off the pipe.
TEST(WirePayload, TextLengthAgainstTheLargestPayload) {
    struct Case {
        int64_t claimed;
        bool received;
    };
    for (const Case& c : {Case{32767, true}, Case{32768, false}, Case{0x7FFFFFFF, false}}) {
        SCOPED_TRACE(std::to_string(c.claimed) + " bytes claimed");
        Pipe pipe;
        // Only two bytes follow the claimed length, so no case can be filled. What differs is the
        // claim: 32767 is still received as a zeroed text, while 32768 makes the whole receive
        // fail.
        const Payload request = Payload().int32(3).int32(0).int32(c.claimed).raw({'v', 'w'});
        pipe.put(request.data());
        pipe.put(kNextHeader);
        WriterSetFields f;
        EXPECT_EQ(receiveWriterSet(pipe.readEnd(), lengthOf(request), &f), c.received);
        if (c.received) {
            EXPECT_EQ(f.setValue.length, c.claimed);
            EXPECT_EQ(f.setValue.text()[0], '\0') << "present, but all zero";
        }
        // Checked for the refused claims too: the two bytes behind the length must be gone even
        // when the receive returns false.
        EXPECT_EQ(pipe.drain(), kNextHeader);
    }
}

// The exchange payload as each of its two commands reads it.
TEST(WirePayload, ExchangeFieldsAsEachCommandReadsThem) {
    // The numbers sit at offsets 0 and 4, the single byte at 8 and the retry limit at 9, with the
    // texts from 13 on. The limit's four bytes all differ, so reading it one byte off or in the
    // wrong order gives another number.
    const Payload full = Payload()
                             .int32(7)
                             .int32(8)
                             .byte(1)
                             .int32(0x01020304)
                             .text("t1")
                             .text("queue")
                             .text("t2")
                             .text("pdl");
    ASSERT_EQ(full.data()[9], 0x04) << "retryLimit sits at offset nine";
    const std::string absent = "<absent>";
    struct Case {
        const char* what;
        bool pdl;
        Payload payload;
        int64_t value1;
        int64_t value2;
        uint8_t retryWhileBusy;
        int64_t retryLimit;
        std::vector<std::string> texts; // text1, printerName, text2, pdlText
    };
    const std::vector<Case> cases = {
        {"CMD_EXCHANGE_PDL takes every field",
         true,
         full,
         7,
         8,
         1,
         0x01020304,
         {"t1", "queue", "t2", "pdl"}},
        {"CMD_EXCHANGE leaves the PDL text unread",
         false,
         full,
         7,
         8,
         1,
         0x01020304,
         {"t1", "queue", "t2", absent}},
        // A field the rest of the payload cannot hold reads as 0 and takes
        // nothing: value2 finds 2 bytes, so retryWhileBusy takes the first
        // of them; retryLimit finds 1 byte; no text length fits.
        {"fields the payload cannot hold",
         true,
         Payload().int32(7).byte(1).byte(0),
         7,
         0,
         1,
         0,
         {absent, absent, absent, absent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe;
        const int16_t length = putWithNextHeader(pipe, c.payload);
        ExchangeFields f;
        ASSERT_TRUE(c.pdl ? receiveExchangePdl(pipe.readEnd(), length, &f)
                          : receiveExchange(pipe.readEnd(), length, &f));
        EXPECT_EQ(f.exchangeValue1, c.value1);
        EXPECT_EQ(f.exchangeValue2, c.value2);
        EXPECT_EQ(f.retryWhileBusy, c.retryWhileBusy);
        EXPECT_EQ(f.retryLimit, c.retryLimit);
        EXPECT_EQ((std::vector<std::string>{asText(f.exchangeText1), asText(f.printerName),
                                            asText(f.exchangeText2), asText(f.pdlText)}),
                  c.texts);
        // This holds for the plain exchange as well: the PDL text it leaves undecoded is still
        // taken off the pipe.
        EXPECT_EQ(pipe.drain(), kNextHeader);
    }
}

TEST(WirePayload, NegativeLengthReadsNothing) {
    Pipe pipe;
    pipe.put({1, 2, 3, 4});
    ReaderGetFields f;
    // 0x8000 is the lowest 16-bit length, -32768, and the call below uses the highest negative
    // one, -1. All four bytes must still be there after both.
    EXPECT_FALSE(receiveReaderGet(pipe.readEnd(), static_cast<int16_t>(0x8000), &f));
    WriterNewFields root;
    EXPECT_FALSE(receiveDriverRoot(pipe.readEnd(), -1, &root));
    EXPECT_EQ(pipe.drain(), (Bytes{1, 2, 3, 4}));
}

TEST(WirePayload, EndOfFileInsidePayloadFails) {
    Pipe pipe;
    pipe.put({1, 0, 0});
    pipe.closeWriteEnd();
    ReaderGetFields f;
    // Sixteen bytes are announced and three exist, so the read meets the closed end and the
    // receive must report failure.
    EXPECT_FALSE(receiveReaderGet(pipe.readEnd(), 16, &f));
}

TEST(WirePayload, DriverRootIsTheWholePayloadTerminated) {
    // The second value has nine bytes, the last a zero: its length stays 9 while reading it as a C
    // string stops after eight characters. The empty value counts as present here, whereas a zero
    // length makes the texts of other payloads absent.
    for (const std::string& sent :
         {std::string("/opt/drv"), std::string("/opt/drv\0", 9), std::string()}) {
        SCOPED_TRACE(::testing::PrintToString(sent));
        Pipe pipe;
        const int16_t length =
            putWithNextHeader(pipe, Payload().raw(Bytes(sent.begin(), sent.end())));
        WriterNewFields fields;
        ASSERT_TRUE(receiveDriverRoot(pipe.readEnd(), length, &fields));
        EXPECT_TRUE(fields.driverRoot.present());
        EXPECT_EQ(fields.driverRoot.length, length);
        EXPECT_STREQ(fields.driverRoot.text(), sent.c_str());
        EXPECT_EQ(pipe.drain(), kNextHeader);
    }
}

TEST(WirePayload, UnusedPayloadIsSkippedSoTheStreamStaysInStep) {
    Pipe pipe;
    pipe.put({9, 9, 9, 6, 0});
    // The three nines are dropped and the two bytes behind them stay, which shows that the skip
    // stops exactly at the given length.
    EXPECT_TRUE(skipUnusedPayload(pipe.readEnd(), 3));
    EXPECT_EQ(pipe.drain(), (Bytes{6, 0}));
}

TEST(WireReply, FramesAreLittleEndianAndWhole) {
    Pipe pipe;
    const unsigned char number[8] = {0x2A, 0, 0, 0, 0, 0, 0, 0};
    // A frame is command id, result and payload length, two bytes each, then the payload. The
    // three frames take 14, 9 and 6 bytes, 29 in all; a result of -1 travels as FF FF.
    EXPECT_EQ(send_response(pipe.writeEnd(), 5, 0, number), ReplySent::Whole);
    EXPECT_EQ(send_response(pipe.writeEnd(), 5, 0, Bytes{'a', 'b', 'c'}), ReplySent::Whole);
    EXPECT_EQ(send_response(pipe.writeEnd(), 6, -1), ReplySent::Whole);
    EXPECT_EQ(pipe.drain(),
              (Bytes{0x05, 0, 0, 0,    0x08, 0,   0x2A, 0,   0,    0, 0,    0,    0, 0, 0x05,
                     0,    0, 0, 0x03, 0,    'a', 'b',  'c', 0x06, 0, 0xFF, 0xFF, 0, 0}));
}

TEST(WireReply, NumbersAreCutToSixteenBits) {
    Pipe pipe;
    // Only the low 16 bits go out: 0x10004 becomes 4, and 0x1FFFB becomes 0xFFFB, which is -5 as a
    // signed number.
    EXPECT_EQ(send_response(pipe.writeEnd(), 0x10004, 0x1FFFB), ReplySent::Whole);
    EXPECT_EQ(pipe.drain(), (Bytes{0x04, 0, 0xFB, 0xFF, 0, 0}));
}

// A frame's length field is signed 16-bit: the largest payload goes out
// whole, a longer one would wrap and is replaced by the bare failure frame.
TEST(WireReply, PayloadAgainstTheLargestFrame) {
    struct Case {
        size_t size;
        ReplySent sent;
        Bytes head;
    };
    // 32767 is 0x7FFF, sent as FF 7F. 32768 would read back as -32768, so the replacement frame
    // keeps the command id, sets the result to -1 and announces no payload.
    for (const Case& c : {Case{32767, ReplySent::Whole, {0x05, 0, 0, 0, 0xFF, 0x7F}},
                          Case{32768, ReplySent::BareFailure, {0x05, 0, 0xFF, 0xFF, 0, 0}}}) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        Pipe pipe;
        const Bytes payload(c.size, 0x5A);
        EXPECT_EQ(send_response(pipe.writeEnd(), 5, 0, payload), c.sent);
        Bytes expected = c.head;
        if (c.sent == ReplySent::Whole) {
            expected.insert(expected.end(), payload.begin(), payload.end());
        }
        EXPECT_EQ(pipe.drain(), expected);
    }
}

TEST(WireValue, NumberRepliesAreEightLittleEndianBytes) {
    // The upper half is not sign-extended, so a client reading all eight bytes sees 0x4166E5EC, or
    // 1097262572, and not the negative number.
    EXPECT_EQ(encodeLongValue(-123456789012LL), (NumberValue{0xEC, 0xE5, 0x66, 0x41, 0, 0, 0, 0}))
        << "the low 32 bits, then four zero bytes";
    EXPECT_EQ(encodeLongValue(0x7FFFFFFF), (NumberValue{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}));
    EXPECT_EQ(encodeDoubleValue(-2.5), (NumberValue{0, 0, 0, 0, 0, 0, 0x04, 0xC0}))
        << "a double travels whole";
}

TEST(WireValue, NumberValueOfARequestIsItsFirstEightBytes) {
    struct Case {
        Bytes value;
        std::optional<uint64_t> bits;
    };
    // A ninth byte is ignored, but seven bytes give no number at all; they are not padded with
    // zeros. The empty value has length 0 and arrives as an absent text.
    const std::vector<Case> cases = {
        {{0x2A, 0, 0, 0, 0, 0, 0, 0}, 42},
        {{0, 0, 0, 0, 0, 0, 0x04, 0xC0, 0x99}, 0xC004000000000000u},
        {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFFFFFEu},
        {{1, 2, 3, 4, 5, 6, 7}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        Pipe pipe;
        Payload request;
        request.int32(1).int32(0).bytes(c.value);
        pipe.put(request.data());
        WriterSetFields f;
        ASSERT_TRUE(receiveWriterSet(pipe.readEnd(), lengthOf(request), &f));
        const std::optional<NumberBits> number = decodeNumberValue(f.setValue);
        // An assertion, because the line below reads the expected bits, which exist only if both
        // sides agree that there is a number.
        ASSERT_EQ(number.has_value(), c.bits.has_value());
        if (number) {
            EXPECT_EQ(number->bits, *c.bits);
        }
    }
    // The bits carry no type of their own; the caller picks the view that fits the item, signed
    // integer or double.
    EXPECT_EQ(NumberBits{0xFFFFFFFFFFFFFFFEu}.asLong(), -2);
    EXPECT_EQ(NumberBits{0xC004000000000000u}.asDouble(), -2.5);
}
