// Encoding and decoding of the worker's pipe protocol; the byte table is in
// wire.h. Numbers go through explicit little-endian shifts between integers
// and byte arrays, never a struct copied or a pointer cast onto the bytes,
// so the wire is the same on any host whatever the signedness of its char.
// Payload fields come off the command pipe one at a time, each straight into
// the place it is kept; a reply frame is built once and written whole.
#include "wire.h"

#include "diagnostics.h"
#include "fd_io.h"
#include "worker_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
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

// Takes one command's payload off the command pipe field by field, each
// straight into the place it is kept, so a text is copied once. A field that
// the rest of the payload cannot hold is not taken: it reads as 0 (for a
// text's length: absent) and the next field starts where it would have.
// finish() drops whatever no field took, so the next header is read from
// the right place.
class PayloadReader {
public:
    // A negative length announces nothing that could be taken: the command
    // is refused and nothing is read.
    PayloadReader(int fd, int16_t payloadLength)
        : fd_(fd), remaining_(payloadLength > 0 ? static_cast<size_t>(payloadLength) : 0),
          refused_(payloadLength < 0) {}

    int64_t int32Field() {
        std::array<unsigned char, 4> bytes;
        if (!take(bytes.data(), bytes.size())) {
            return 0;
        }
        // Sign-extend: every 32-bit field of the protocol is a signed value.
        return static_cast<int32_t>(loadLittleEndian(bytes));
    }

    uint8_t byteField() {
        uint8_t value = 0;
        return take(&value, 1) ? value : 0;
    }

    WireText textField() {
        const int64_t length = int32Field();
        if (length <= 0) {
            return {};
        }
        if (length > kMaxPayloadLength) {
            // No payload can carry it; refusing keeps a client from making
            // the worker reserve gigabytes of zeros.
            refused_ = true;
            return {};
        }
        WireText field = zeroedText(static_cast<size_t>(length));
        if (field.present()) {
            // Fewer bytes left than it claims: it stays present and all zero.
            take(field.bytes.get(), static_cast<size_t>(field.length));
        }
        return field;
    }

    // Everything the payload still holds, as one text.
    WireText remainderAsText() {
        if (refused_) {
            return {};
        }
        WireText field = zeroedText(remaining_);
        if (field.present()) {
            take(field.bytes.get(), remaining_);
        }
        return field;
    }

    // True when the whole payload came off the pipe and every field could
    // be kept; false means the command must be answered with -1.
    bool finish() {
        if (!pipeFailed_ && remaining_ > 0) {
            pipeFailed_ = discardBytes(fd_, remaining_) != ReadOutcome::Complete;
            remaining_ = 0;
        }
        return !pipeFailed_ && !refused_;
    }

private:
    // length + 1 zero bytes, so that the text is always terminated.
    WireText zeroedText(size_t length) {
        WireText field;
        field.bytes.reset(static_cast<unsigned char*>(std::calloc(length + 1, 1)));
        if (!field.bytes) {
            refused_ = true;
            return field;
        }
        field.length = static_cast<int32_t>(length);
        return field;
    }

    bool take(void* destination, size_t count) {
        if (pipeFailed_ || count > remaining_) {
            return false;
        }
        if (readFully(fd_, destination, count) != ReadOutcome::Complete) {
            pipeFailed_ = true;
            return false;
        }
        remaining_ -= count;
        return true;
    }

    int fd_;
    size_t remaining_;
    bool refused_;
    bool pipeFailed_ = false;
};

void takeExchangeFields(PayloadReader& reader, ExchangeFields* fields) {
    fields->exchangeValue1 = reader.int32Field();
    fields->exchangeValue2 = reader.int32Field();
    fields->retryWhileBusy = reader.byteField();
    fields->retryLimit = reader.int32Field();
    fields->exchangeText1 = reader.textField();
    fields->printerName = reader.textField();
    fields->exchangeText2 = reader.textField();
}

} // namespace

bool receiveHeader(int fd, RequestHeader* header) {
    std::array<unsigned char, kRequestHeaderSize> bytes;
    if (readFully(fd, bytes.data(), bytes.size()) != ReadOutcome::Complete) {
        return false;
    }
    *header = decodeHeader(bytes);
    return true;
}

bool receiveDriverRoot(int fd, int16_t payloadLength, WireText* driverRoot) {
    PayloadReader reader(fd, payloadLength);
    *driverRoot = reader.remainderAsText();
    return reader.finish();
}

bool receiveWriterSet(int fd, int16_t payloadLength, WriterSetFields* fields) {
    PayloadReader reader(fd, payloadLength);
    fields->setOp = reader.int32Field();
    fields->itemIndex = reader.int32Field();
    fields->setValue = reader.textField();
    fields->setKey = reader.textField();
    fields->stringArg = reader.textField();
    return reader.finish();
}

bool receiveReaderGet(int fd, int16_t payloadLength, ReaderGetFields* fields) {
    PayloadReader reader(fd, payloadLength);
    fields->getOp = reader.int32Field();
    fields->itemIndex = reader.int32Field();
    fields->getKey = reader.textField();
    fields->stringArg = reader.textField();
    return reader.finish();
}

bool receiveExchange(int fd, int16_t payloadLength, ExchangeFields* fields) {
    PayloadReader reader(fd, payloadLength);
    takeExchangeFields(reader, fields);
    return reader.finish();
}

bool receiveExchangePdl(int fd, int16_t payloadLength, ExchangeFields* fields) {
    PayloadReader reader(fd, payloadLength);
    takeExchangeFields(reader, fields);
    fields->pdlText = reader.textField();
    return reader.finish();
}

bool skipUnusedPayload(int fd, int16_t payloadLength) {
    if (payloadLength <= 0) {
        return true;
    }
    return discardBytes(fd, static_cast<size_t>(payloadLength)) == ReadOutcome::Complete;
}

std::optional<NumberBits> decodeNumberValue(const WireText& value) {
    if (!value.present() || value.length < static_cast<int32_t>(kNumberValueSize)) {
        return std::nullopt;
    }
    return NumberBits{loadLittleEndian({value.bytes.get(), kNumberValueSize})};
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

// A result pipe without a reader ends the worker, as SIGPIPE would with
// the default disposition. SIGPIPE itself is ignored for the whole run
// (libcups ignores it anyway once the device URI has been looked up), so
// this is the one way a vanished client ends the worker, and it takes the
// normal exit path. Any other failed write is reported and the loop goes on.
void reportFailedReply() {
    if (errno == EPIPE) {
        workerState.resultReaderGone = true;
        return;
    }
    writeDiagnostic(kMsgSendResponseError);
}

// When no frame can be built, the client still gets an answer, a bare
// failure frame built in place: without one it would wait for ever.
int sendFailureFrame(int fd, int commandId) {
    std::array<unsigned char, kReplyHeaderSize> frame;
    encodeReplyHeader(commandId, -1, 0, frame);
    if (!writeFully(fd, frame.data(), frame.size())) {
        reportFailedReply();
    }
    return -1;
}

} // namespace

int send_response(int fd, int commandId, int result, std::span<const unsigned char> payload) {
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
        reportFailedReply();
        return -1;
    }
    return 0;
}
