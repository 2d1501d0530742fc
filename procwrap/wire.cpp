// SPDX-License-Identifier: Apache-2.0
// Encoding and decoding of the worker's pipe protocol; the byte table is in
// wire.h. Numbers go through explicit little-endian shifts between integers
// and byte arrays, never a struct copied or a pointer cast onto the bytes,
// so the wire is the same on any host whatever the signedness of its char.
// A payload comes off the command pipe in one read into one buffer, and its
// texts stay there; a reply frame is built once and written whole.
#include "wire.h"

#include "fd_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// Little-endian by explicit shifts: the same bytes on every host, whatever
// its own byte order or the signedness of its char.
uint64_t loadLittleEndian(std::span<const unsigned char> bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

void storeLittleEndian(uint64_t value, std::span<unsigned char> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
    }
}

RequestHeader decodeHeader(std::span<const unsigned char, kRequestHeaderSize> bytes) {
    RequestHeader decoded;
    decoded.commandId = static_cast<int16_t>(loadLittleEndian(bytes.first<2>()));
    decoded.payloadLength = static_cast<int16_t>(loadLittleEndian(bytes.last<2>()));
    return decoded;
}

// What a text that claims more bytes than its payload has left points at:
// it is present but all zero, terminator included.
constexpr std::array<unsigned char, kMaxPayloadLength + 1> kZeros = {};

// Reads a payload whole into payloadLength + 1 zeroed bytes; the spare byte
// terminates a text that ends the payload. Null when the command must be
// refused: a negative length announces nothing, so nothing is read; for
// want of memory the bytes are still taken off the pipe, since left there
// they would be read as the next headers.
PayloadBuffer receivePayload(int fd, int16_t payloadLength) {
    if (payloadLength < 0) {
        return nullptr;
    }
    const auto size = static_cast<size_t>(payloadLength);
    PayloadBuffer payload(static_cast<unsigned char*>(std::calloc(size + 1, 1)));
    if (!payload) {
        static_cast<void>(discardBytes(fd, size)); // the command fails either way
        return nullptr;
    }
    if (!readFull(fd, payload.get(), size).complete()) {
        return nullptr;
    }
    return payload;
}

// Takes fields in order from a received payload. A field that the rest of
// the payload cannot hold is not taken: it reads as 0 (for a text's length:
// absent) and the next field starts where it would have. Texts stay where
// they lie; finish() terminates them.
class FieldReader {
public:
    FieldReader(unsigned char* payload, int16_t payloadLength)
        : payload_(payload), size_(static_cast<size_t>(payloadLength)) {}

    int64_t int32Field() {
        if (!fits(4)) {
            return 0;
        }
        // Sign-extend: every 32-bit field of the protocol is a signed value.
        const auto value = static_cast<int32_t>(loadLittleEndian({payload_ + cursor_, 4}));
        cursor_ += 4;
        return value;
    }

    uint8_t byteField() {
        if (!fits(1)) {
            return 0;
        }
        return payload_[cursor_++];
    }

    WireText textField() {
        const int64_t length = int32Field();
        if (length <= 0) {
            return {};
        }
        if (length > kMaxPayloadLength) {
            // No payload can carry it: the request is malformed.
            refused_ = true;
            return {};
        }
        if (textCount_ == textEnds_.size()) {
            // A layout with more texts than there is room to terminate.
            refused_ = true;
            return {};
        }
        WireText field{kZeros.data(), static_cast<int32_t>(length)};
        if (fits(static_cast<size_t>(length))) {
            field.bytes = payload_ + cursor_;
            cursor_ += static_cast<size_t>(length);
            textEnds_[textCount_++] = cursor_;
        }
        return field;
    }

    // Puts a zero behind each text taken. The byte it overwrites starts the
    // field after the text (or is the spare byte behind the payload), never
    // any text's own bytes, since a text's bytes follow its own length; so
    // only once every field has been taken may it be overwritten. True when
    // every field could be kept.
    bool finish() {
        for (size_t i = 0; i < textCount_; ++i) {
            payload_[textEnds_[i]] = 0;
        }
        return !refused_;
    }

private:
    bool fits(size_t count) const { return count <= size_ - cursor_; }

    unsigned char* payload_;
    size_t size_;
    size_t cursor_ = 0;
    std::array<size_t, 4> textEnds_ = {}; // CMD_EXCHANGE_PDL's four texts at most
    size_t textCount_ = 0;
    bool refused_ = false;
};

void takeExchangeFields(FieldReader& reader, ExchangeFields* fields) {
    fields->exchangeValue1 = reader.int32Field();
    fields->exchangeValue2 = reader.int32Field();
    fields->retryWhileBusy = reader.byteField();
    fields->retryLimit = reader.int32Field();
    fields->exchangeText1 = reader.textField();
    fields->printerName = reader.textField();
    fields->exchangeText2 = reader.textField();
}

// Reads a payload into fields->payload and has takeFields take the
// command's fields from it in order.
template <typename Fields, typename TakeFields>
bool receiveFields(int fd, int16_t payloadLength, Fields* fields, TakeFields takeFields) {
    fields->payload = receivePayload(fd, payloadLength);
    if (!fields->payload) {
        return false;
    }
    FieldReader reader(fields->payload.get(), payloadLength);
    takeFields(reader, fields);
    return reader.finish();
}

} // namespace

bool receiveHeader(int fd, RequestHeader* header) {
    std::array<unsigned char, kRequestHeaderSize> bytes;
    if (!readFull(fd, bytes.data(), bytes.size()).complete()) {
        return false;
    }
    *header = decodeHeader(bytes);
    return true;
}

bool receiveDriverRoot(int fd, int16_t payloadLength, WriterNewFields* fields) {
    fields->payload = receivePayload(fd, payloadLength);
    if (!fields->payload) {
        return false;
    }
    // The whole payload; its spare byte terminates it.
    fields->driverRoot = {fields->payload.get(), payloadLength};
    return true;
}

bool receiveWriterSet(int fd, int16_t payloadLength, WriterSetFields* fields) {
    return receiveFields(fd, payloadLength, fields, [](FieldReader& reader, WriterSetFields* f) {
        f->setOp = reader.int32Field();
        f->itemIndex = reader.int32Field();
        f->setValue = reader.textField();
        f->setKey = reader.textField();
        f->stringArg = reader.textField();
    });
}

bool receiveReaderGet(int fd, int16_t payloadLength, ReaderGetFields* fields) {
    return receiveFields(fd, payloadLength, fields, [](FieldReader& reader, ReaderGetFields* f) {
        f->getOp = reader.int32Field();
        f->itemIndex = reader.int32Field();
        f->getKey = reader.textField();
        f->stringArg = reader.textField();
    });
}

bool receiveExchange(int fd, int16_t payloadLength, ExchangeFields* fields) {
    return receiveFields(fd, payloadLength, fields, takeExchangeFields);
}

bool receiveExchangePdl(int fd, int16_t payloadLength, ExchangeFields* fields) {
    return receiveFields(fd, payloadLength, fields, [](FieldReader& reader, ExchangeFields* f) {
        takeExchangeFields(reader, f);
        f->pdlText = reader.textField();
    });
}

bool skipUnusedPayload(int fd, int16_t payloadLength) {
    if (payloadLength <= 0) {
        return true;
    }
    return discardBytes(fd, static_cast<size_t>(payloadLength));
}

bool receiveEmpty(int fd, int16_t payloadLength, EmptyFields*) {
    return skipUnusedPayload(fd, payloadLength);
}

std::optional<NumberBits> decodeNumberValue(const WireText& value) {
    if (!value.present() || value.length < static_cast<int32_t>(kNumberValueSize)) {
        return std::nullopt;
    }
    return NumberBits{loadLittleEndian({value.bytes, kNumberValueSize})};
}

NumberValue encodeLongValue(int64_t number) {
    NumberValue value = {};
    storeLittleEndian(static_cast<uint64_t>(number), std::span(value).first<4>());
    return value;
}

NumberValue encodeDoubleValue(double real) {
    NumberValue value;
    storeLittleEndian(std::bit_cast<uint64_t>(real), value);
    return value;
}

namespace {

constexpr size_t kReplyHeaderSize = 6;

void encodeReplyHeader(int commandId, int result, size_t payloadLength,
                       std::span<unsigned char, kReplyHeaderSize> bytes) {
    storeLittleEndian(static_cast<uint16_t>(commandId), bytes.first<2>());
    storeLittleEndian(static_cast<uint16_t>(result), bytes.subspan<2, 2>());
    storeLittleEndian(payloadLength, bytes.last<2>());
}

// What a failed write means for the client: errno as the write left it.
ReplySent failedWrite() {
    return errno == EPIPE ? ReplySent::ReaderGone : ReplySent::Failed;
}

// When no frame can be built, the client still gets an answer, a bare
// failure frame built in place: without one it would wait for ever.
ReplySent sendFailureFrame(int fd, int commandId) {
    std::array<unsigned char, kReplyHeaderSize> frame;
    encodeReplyHeader(commandId, -1, 0, frame);
    if (!writeFully(fd, frame.data(), frame.size())) {
        return failedWrite();
    }
    return ReplySent::BareFailure;
}

} // namespace

ReplySent send_response(int fd, int commandId, int result, std::span<const unsigned char> payload) {
    if (payload.size() > static_cast<size_t>(kMaxPayloadLength)) {
        return sendFailureFrame(fd, commandId);
    }
    const size_t frameSize = kReplyHeaderSize + payload.size();
    const std::unique_ptr<unsigned char[], FreeDeleter> frame(
        static_cast<unsigned char*>(std::malloc(frameSize)));
    if (!frame) {
        return sendFailureFrame(fd, commandId);
    }
    const std::span<unsigned char> bytes(frame.get(), frameSize);
    encodeReplyHeader(commandId, result, payload.size(), bytes.first<kReplyHeaderSize>());
    std::ranges::copy(payload, bytes.begin() + kReplyHeaderSize);
    if (!writeFully(fd, bytes.data(), bytes.size())) {
        return failedWrite();
    }
    return ReplySent::Whole;
}
