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

// Takes fields in order from a received payload. A field that does not fit
// leaves its variable at zero or absent; the only hard failure is a text whose
// storage cannot be had.
class FieldReader {
public:
    explicit FieldReader(PacketBuffer* payload) : payload_(payload) {}

    int64_t int32Field() {
        int64_t value = 0;
        packetGet32(payload_, &value);
        return value;
    }

    uint8_t byteField() {
        uint8_t value = 0;
        packetGet8(payload_, &value);
        return value;
    }

    WireText textField() {
        WireText field;
        const int64_t length = int32Field();
        if (length <= 0) {
            return field;
        }
        if (length > kMaxPayloadLength) {
            // No payload can carry it; refusing keeps a client from making
            // the worker reserve gigabytes of zeros.
            failed_ = true;
            return field;
        }
        field.bytes.reset(static_cast<unsigned char*>(std::calloc(length + 1, 1)));
        if (!field.bytes) {
            failed_ = true;
            return field;
        }
        field.length = static_cast<int32_t>(length);
        packetGetBytes(payload_, field.bytes.get(), field.length);
        return field;
    }

    bool failed() const { return failed_; }

private:
    PacketBuffer* payload_;
    bool failed_ = false;
};

} // namespace

bool receiveHeader(int fd, RequestHeader* header) {
    std::array<unsigned char, kRequestHeaderSize> bytes;
    if (readFully(fd, bytes.data(), bytes.size()) != ReadOutcome::Complete) {
        return false;
    }
    *header = decodeHeader(bytes);
    return true;
}

PacketHolder receivePayload(int fd, int16_t payloadLength) {
    PacketHolder payload(packetNew(payloadLength, 0));
    if (!payload) {
        // Without memory the command is refused, but its bytes are still
        // taken off the pipe: left there they would be read as the next
        // headers. A negative length announces nothing that could be taken.
        if (payloadLength > 0) {
            discardBytes(fd, static_cast<size_t>(payloadLength));
        }
        return nullptr;
    }
    if (readFully(fd, packetData(payload.get()), static_cast<size_t>(payloadLength)) !=
        ReadOutcome::Complete) {
        return nullptr;
    }
    return payload;
}

bool receiveDriverRoot(int fd, int16_t payloadLength, WireText* driverRoot) {
    PacketHolder payload = receivePayload(fd, payloadLength);
    if (!payload) {
        return false;
    }
    driverRoot->bytes.reset(static_cast<unsigned char*>(std::calloc(payloadLength + 1, 1)));
    if (!driverRoot->bytes) {
        return false;
    }
    std::memcpy(driverRoot->bytes.get(), packetData(payload.get()),
                static_cast<size_t>(payloadLength));
    driverRoot->length = payloadLength;
    return true;
}

bool receiveWriterSet(int fd, int16_t payloadLength, WriterSetFields* fields) {
    PacketHolder payload = receivePayload(fd, payloadLength);
    if (!payload) {
        return false;
    }
    FieldReader reader(payload.get());
    fields->setOp = reader.int32Field();
    fields->itemIndex = reader.int32Field();
    fields->setValue = reader.textField();
    fields->setKey = reader.textField();
    fields->stringArg = reader.textField();
    return !reader.failed();
}

bool receiveReaderGet(int fd, int16_t payloadLength, ReaderGetFields* fields) {
    PacketHolder payload = receivePayload(fd, payloadLength);
    if (!payload) {
        return false;
    }
    FieldReader reader(payload.get());
    fields->getOp = reader.int32Field();
    fields->itemIndex = reader.int32Field();
    fields->getKey = reader.textField();
    fields->stringArg = reader.textField();
    return !reader.failed();
}

bool receiveExchange(int fd, int16_t payloadLength, bool withPdlText, ExchangeFields* fields) {
    PacketHolder payload = receivePayload(fd, payloadLength);
    if (!payload) {
        return false;
    }
    FieldReader reader(payload.get());
    fields->exchangeValue1 = reader.int32Field();
    fields->exchangeValue2 = reader.int32Field();
    fields->retryWhileBusy = reader.byteField();
    fields->retryLimit = reader.int32Field();
    fields->exchangeText1 = reader.textField();
    fields->printerName = reader.textField();
    fields->exchangeText2 = reader.textField();
    if (withPdlText) {
        fields->pdlText = reader.textField();
    }
    return !reader.failed();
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
