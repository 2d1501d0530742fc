// SPDX-License-Identifier: Apache-2.0
// The worker's pipe protocol: request headers, payload fields and reply
// frames. Every byte that crosses the two pipes is encoded or decoded here
// (wire.cpp); the handlers see only decoded fields.
//
// All numbers are little-endian two's complement; fields follow each other
// with no gaps.
//
//   request header (4 bytes)      reply frame (6 + n bytes)
//   0  int16 commandId            0  int16 commandId (echoed)
//   2  int16 payloadLength        2  int16 result (0 = success)
//                                 4  int16 payloadLength n
//                                 6  n payload bytes
//
// Payload field encodings:
//   int32  4 bytes, read sign-extended
//   byte   1 byte; as a flag 0 is false, anything else true
//   text   int32 length L, then L bytes, no terminator on the wire.
//          L <= 0: absent (only the length is consumed). L > 0: present,
//          always followed by a zero in memory; if fewer than L bytes
//          remain it stays present but all zero and the cursor stays
//          behind its length. L > 32767 fails the command.
//
// Payloads by command:
//   1 CMD_WRITER_NEW    driverRoot as raw bytes, the whole payload
//   2 CMD_WRITER_SET    int32 setOp, int32 itemIndex, text setValue,
//                       text setKey, text stringArg
//   3 CMD_WRITER_FINISH none
//   4 CMD_EXCHANGE      int32 value1, int32 value2, byte retryWhileBusy,
//                       int32 retryLimit (offset 9), text text1,
//                       text printerName, text text2
//   5 CMD_READER_GET    int32 getOp, int32 itemIndex, text getKey,
//                       text stringArg
//   6 CMD_RELEASE       none
//   8 CMD_EXCHANGE_PDL  as 4, then text pdlText
//
// A field the payload is too short to hold reads as 0, or absent for a text.
//
// Item values:
//   CMD_WRITER_SET, items 1, 2, 5, 6: the first 8 bytes of setValue, a
//       long's 64 bits or a double's IEEE 754 bits; a shorter value is
//       refused
//   CMD_READER_GET reply payload: a text or binary as its bytes (at most
//       32767); anything else 8 bytes, a number's low 32 bits then four
//       zero bytes, or a double's 64 bits
#pragma once

#include "malloc_ptr.h"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

enum CommandId : int16_t {
    CMD_WRITER_NEW = 1,
    CMD_WRITER_SET = 2,
    CMD_WRITER_FINISH = 3,
    CMD_EXCHANGE = 4,
    CMD_READER_GET = 5,
    CMD_RELEASE = 6,
    CMD_EXCHANGE_PDL = 8,
};

// A signed 16-bit payloadLength can announce at most this many bytes, so a
// text that claims more can never be present in any payload.
constexpr int32_t kMaxPayloadLength = 32767;

// A received payload: payloadLength bytes and one spare zero byte.
using PayloadBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// A text field, viewed where it lies in the payload that its fields record
// holds (or, present but never sent, in a run of zeros). Its length bytes
// are always followed by a zero, so it can be handed on as a C string.
struct WireText {
    const unsigned char* bytes = nullptr; // null when absent
    int32_t length = 0;                   // the declared length L

    bool present() const { return bytes != nullptr; }
    const char* text() const { return reinterpret_cast<const char*>(bytes); }
};

struct RequestHeader {
    int16_t commandId = 0;
    int16_t payloadLength = 0;
};

// The request of CMD_WRITER_FINISH and CMD_RELEASE: no fields.
struct EmptyFields {};

// Each record holds the payload its texts point into, so the texts live
// exactly as long as the record.
struct WriterNewFields {
    PayloadBuffer payload;
    WireText driverRoot;
};

struct WriterSetFields {
    PayloadBuffer payload;
    int64_t setOp = 0;
    int64_t itemIndex = 0;
    WireText setValue;
    WireText setKey;
    WireText stringArg;
};

struct ReaderGetFields {
    PayloadBuffer payload;
    int64_t getOp = 0;
    int64_t itemIndex = 0;
    WireText getKey;
    WireText stringArg;
};

struct ExchangeFields {
    PayloadBuffer payload;
    int64_t exchangeValue1 = 0;
    int64_t exchangeValue2 = 0;
    uint8_t retryWhileBusy = 0;
    int64_t retryLimit = 0;
    WireText exchangeText1;
    WireText printerName;
    WireText exchangeText2;
    WireText pdlText;
};

constexpr size_t kRequestHeaderSize = 4;

// Reads the next request header whole. False when the pipe fails or ends
// first, whether between requests or inside the header.
[[nodiscard]] bool receiveHeader(int fd, RequestHeader* header);

// Each receive* reads its command's payload of payloadLength bytes whole,
// in one buffer that the record keeps, and takes its fields from it. False
// means the command must be answered with -1 and not carried out: a
// negative length (then nothing is read), no memory for the payload (then
// its bytes are read and dropped, so the next header is read from the right
// place), a text that claims more than any payload holds, or a pipe that
// fails or ends inside the payload.
[[nodiscard]] bool receiveDriverRoot(int fd, int16_t payloadLength, WriterNewFields* fields);
[[nodiscard]] bool receiveWriterSet(int fd, int16_t payloadLength, WriterSetFields* fields);
[[nodiscard]] bool receiveReaderGet(int fd, int16_t payloadLength, ReaderGetFields* fields);
[[nodiscard]] bool receiveExchange(int fd, int16_t payloadLength, ExchangeFields* fields);
[[nodiscard]] bool receiveExchangePdl(int fd, int16_t payloadLength, ExchangeFields* fields);

// Commands without a payload still consume whatever length a client
// announces, so the next header is read from the right place.
[[nodiscard]] bool skipUnusedPayload(int fd, int16_t payloadLength);
// The same, in the shape of the receive* functions.
[[nodiscard]] bool receiveEmpty(int fd, int16_t payloadLength, EmptyFields* fields);

// A number item's value in a CMD_WRITER_SET request: the first 8 bytes of
// the value field, little-endian, holding a long's 64 bits or a double's
// IEEE 754 bits; the item operation says which.
struct NumberBits {
    uint64_t bits = 0;

    int64_t asLong() const { return static_cast<int64_t>(bits); }
    double asDouble() const { return std::bit_cast<double>(bits); }
};

// None when the value is absent or shorter than 8 bytes: a short value is
// refused rather than read past.
[[nodiscard]] std::optional<NumberBits> decodeNumberValue(const WireText& value);

// The 8-byte payload of a successful CMD_READER_GET that is not a text or
// binary: the low 32 bits of a number then four zero bytes, or a double's
// whole IEEE 754 value so that it arrives intact.
constexpr size_t kNumberValueSize = 8;
using NumberValue = std::array<unsigned char, kNumberValueSize>;
[[nodiscard]] NumberValue encodeLongValue(int64_t number);
[[nodiscard]] NumberValue encodeDoubleValue(double real);

// How a reply frame went out. The codec only says so; what follows from it
// (a diagnostic, the end of the worker) is the command loop's.
enum class ReplySent {
    Whole,       // the frame as asked
    BareFailure, // it could not be built; the bare failure frame went instead
    Failed,      // a write failed; the rest of the frame is lost
    ReaderGone,  // a write met a result pipe without a reader (EPIPE)
};

// Builds one reply frame around payload and writes it whole. commandId and
// result are cut to 16 bits. A frame that cannot be built (no memory, or a
// payload longer than kMaxPayloadLength, whose length would wrap) goes out
// as a bare failure frame: the command id, result -1, no payload.
[[nodiscard]] ReplySent send_response(int fd, int commandId, int result,
                                      std::span<const unsigned char> payload = {});
