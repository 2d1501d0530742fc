// The commands that build the XML request and read the device's reply:
// CMD_WRITER_NEW, CMD_WRITER_SET, CMD_WRITER_FINISH, CMD_READER_GET and
// CMD_RELEASE. The XML work itself is the XML dictionary library's, and the
// bytes on the pipes are wire.cpp's; these handlers check what a command
// needs, pick the library's entry point for the item and choose the reply.
#include "handlers.h"
#include "item_ops.h"
#include "wire.h"

#include <cstring>
#include <optional>
#include <span>

namespace {

bool xmlLibraryLoaded() {
    return workerState.xmlWrap.libraryHandle() != nullptr;
}

int64_t textLength(const WireText& text) {
    return static_cast<int64_t>(std::strlen(text.text()));
}

// Ends a writer through the library and drops whatever document it made.
// Used where a writer would otherwise be lost with its memory.
void discardWriter() {
    if (workerState.writer == nullptr) {
        return;
    }
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    workerState.xmlWrap.Set_Destroy()(workerState.writer, &bytes, &size, 0);
    std::free(bytes);
    workerState.writer = nullptr;
}

void releaseRequest() {
    std::free(workerState.requestBytes);
    workerState.requestBytes = nullptr;
    workerState.requestSize = 0;
}

int startWriter(const char* driverRoot) {
    if (acquireLibraries(driverRoot) != 0) {
        return -1;
    }
    discardWriter();
    workerState.writer = workerState.xmlWrap.Set_New()();
    return workerState.writer != nullptr ? 0 : -1;
}

int setNumberItem(const XmlWrapTable& xml, XmlHandle w, const WriterSetFields& f) {
    const std::optional<NumberBits> number = decodeNumberValue(f.setValue);
    if (!number) {
        return -1;
    }
    switch (f.setOp) {
    case ITEM_LONG:
        return f.setKey.present() ? xml.Set_Long()(w, f.setKey.text(), number->asLong()) : -1;
    case ITEM_DOUBLE:
        return f.setKey.present() ? xml.Set_Double()(w, f.setKey.text(), number->asDouble()) : -1;
    case ITEM_ARRAY_LONG:
        return xml.Set_LongToArray()(w, number->asLong());
    default:
        return xml.Set_DoubleToArray()(w, number->asDouble());
    }
}

// Adds one item to the writer w through the library's matching entry point.
int setItem(const XmlWrapTable& xml, XmlHandle w, const WriterSetFields& f) {
    const WireText& value = f.setValue;
    const WireText& key = f.setKey;
    switch (f.setOp) {
    case ITEM_LONG:
    case ITEM_DOUBLE:
    case ITEM_ARRAY_LONG:
    case ITEM_ARRAY_DOUBLE:
        return setNumberItem(xml, w, f);
    case ITEM_STRING:
        if (!key.present() || !value.present() || !f.stringArg.present()) {
            return -1;
        }
        return xml.Set_String()(w, key.text(), value.text(), textLength(value), f.stringArg.text());
    case ITEM_BINARY:
        if (!key.present() || !value.present()) {
            return -1;
        }
        return xml.Set_Binary()(w, key.text(), value.bytes, value.length);
    case ITEM_ARRAY_STRING:
        if (!value.present() || !f.stringArg.present()) {
            return -1;
        }
        return xml.Set_StringToArray()(w, value.text(), textLength(value), f.stringArg.text());
    case ITEM_ARRAY_BINARY:
        return value.present() ? xml.Set_BinaryToArray()(w, value.bytes, value.length) : -1;
    case ITEM_OPEN_ARRAY:
        return key.present() ? xml.Set_OpenArray()(w, key.text()) : -1;
    case ITEM_CLOSE_ARRAY:
        return xml.Set_CloseArray()(w);
    case ITEM_OPEN_DICT:
        return key.present() ? xml.Set_OpenDict()(w, key.text(), static_cast<int32_t>(f.itemIndex))
                             : -1;
    case ITEM_CLOSE_DICT:
        return xml.Set_CloseDict()(w);
    default:
        return -1;
    }
}

// What a getter delivers: a number, or a malloc'ed buffer that this record
// owns from the moment the call returns.
struct GetOutputs {
    int64_t number = 0;
    double real = 0.0;
    bool isReal = false;
    char* text = nullptr;           // from the string getters
    unsigned char* bytes = nullptr; // from the binary getters
    int64_t length = 0;

    GetOutputs() = default;
    GetOutputs(const GetOutputs&) = delete;
    GetOutputs& operator=(const GetOutputs&) = delete;
    ~GetOutputs() {
        std::free(text);
        std::free(bytes);
    }
    const void* buffer() const { return text != nullptr ? static_cast<const void*>(text) : bytes; }
    // The getter's own buffer, which the reply frame is built from directly.
    std::span<const unsigned char> delivered() const {
        return {static_cast<const unsigned char*>(buffer()), static_cast<size_t>(length)};
    }
};

// A bool answer becomes 0 for true and -1 for false.
int fromBool(bool answer) {
    return answer ? 0 : -1;
}

int getKeyedItem(const XmlWrapTable& xml, XmlHandle r, const ReaderGetFields& f, GetOutputs* out) {
    if (!f.getKey.present()) {
        return -1;
    }
    const char* key = f.getKey.text();
    switch (f.getOp) {
    case ITEM_LONG:
        return fromBool(xml.Get_Long()(r, key, &out->number, 0));
    case ITEM_DOUBLE:
        out->isReal = true;
        return fromBool(xml.Get_Double()(r, key, &out->real, 0.0));
    case ITEM_STRING:
        if (!f.stringArg.present()) {
            return -1;
        }
        return fromBool(xml.Get_String()(r, key, &out->text, &out->length, f.stringArg.text(), 0));
    case ITEM_BINARY:
        return fromBool(xml.Get_Binary()(r, key, &out->bytes, &out->length));
    case ITEM_OPEN_ARRAY:
        return fromBool(xml.Get_OpenArray()(r, key));
    case ITEM_ARRAY_COUNT:
        return fromBool(xml.Get_ArrayCount()(r, key, &out->number));
    case ITEM_OPEN_DICT:
        return fromBool(xml.Get_OpenDict()(r, key, static_cast<int32_t>(f.itemIndex)));
    default:
        return fromBool(xml.Get_DictCount()(r, key, &out->number));
    }
}

// Reads one item from the reader r into *out through the library's
// matching entry point.
int getItem(const XmlWrapTable& xml, XmlHandle r, const ReaderGetFields& f, GetOutputs* out) {
    const auto index = static_cast<int32_t>(f.itemIndex);
    switch (f.getOp) {
    case ITEM_LONG:
    case ITEM_DOUBLE:
    case ITEM_STRING:
    case ITEM_BINARY:
    case ITEM_OPEN_ARRAY:
    case ITEM_ARRAY_COUNT:
    case ITEM_OPEN_DICT:
    case ITEM_DICT_COUNT:
        return getKeyedItem(xml, r, f, out);
    case ITEM_ARRAY_LONG:
        return fromBool(xml.Get_LongFromArray()(r, index, &out->number, 0));
    case ITEM_ARRAY_DOUBLE:
        out->isReal = true;
        return fromBool(xml.Get_DoubleFromArray()(r, index, &out->real, 0.0));
    case ITEM_ARRAY_STRING:
        if (!f.stringArg.present()) {
            return -1;
        }
        return fromBool(
            xml.Get_StringFromArray()(r, index, &out->text, &out->length, f.stringArg.text(), 0));
    case ITEM_ARRAY_BINARY:
        return fromBool(xml.Get_BinaryFromArray()(r, index, &out->bytes, &out->length));
    case ITEM_CLOSE_ARRAY:
        return xml.Get_CloseArray()(r);
    case ITEM_CLOSE_DICT:
        return xml.Get_CloseDict()(r);
    default:
        return -1;
    }
}

// A success carries the value: a text or binary as the getter delivered it,
// anything else as the 8-byte number.
void replyWithItem(int resFd, int16_t commandId, int result, const GetOutputs& out) {
    if (result != 0) {
        send_response(resFd, commandId, result);
    } else if (out.length > kMaxPayloadLength) {
        // A reply frame cannot carry it, and a wrapped length would
        // desynchronise the client.
        send_response(resFd, commandId, -1);
    } else if (out.length > 0 && out.buffer() != nullptr) {
        send_response(resFd, commandId, result, out.delivered());
    } else {
        send_response(resFd, commandId, result,
                      out.isReal ? encodeDoubleValue(out.real) : encodeLongValue(out.number));
    }
}

} // namespace

void handleWriterNew(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    WriterNewFields fields;
    int result = -1;
    if (receiveDriverRoot(channels.cmdFd, payloadLength, &fields)) {
        result = startWriter(fields.driverRoot.text());
    }
    send_response(channels.resFd, commandId, result);
}

void handleWriterSet(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    WriterSetFields fields;
    int result = -1;
    if (receiveWriterSet(channels.cmdFd, payloadLength, &fields) && workerState.writer != nullptr &&
        xmlLibraryLoaded()) {
        result = setItem(workerState.xmlWrap, workerState.writer, fields);
    }
    send_response(channels.resFd, commandId, result);
}

void handleWriterFinish(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    int result = -1;
    if (skipUnusedPayload(channels.cmdFd, payloadLength) && workerState.writer != nullptr &&
        xmlLibraryLoaded()) {
        // A request finished earlier and never released would otherwise be
        // overwritten and lost.
        releaseRequest();
        result = workerState.xmlWrap.Set_Destroy()(workerState.writer, &workerState.requestBytes,
                                                   &workerState.requestSize, 0);
        workerState.writer = nullptr;
    }
    send_response(channels.resFd, commandId, result);
}

void handleReaderGet(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    ReaderGetFields fields;
    if (!receiveReaderGet(channels.cmdFd, payloadLength, &fields)) {
        send_response(channels.resFd, commandId, -1);
        return;
    }
    GetOutputs out;
    int result = -1;
    if (workerState.reader != nullptr && xmlLibraryLoaded()) {
        result = getItem(workerState.xmlWrap, workerState.reader, fields, &out);
    }
    replyWithItem(channels.resFd, commandId, result, out);
}

void handleRelease(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId) {
    if (!skipUnusedPayload(channels.cmdFd, payloadLength)) {
        send_response(channels.resFd, commandId, -1);
        return;
    }
    releaseRequest();
    if (workerState.reader != nullptr) {
        workerState.xmlWrap.Get_Destroy()(workerState.reader);
    }
    if (libraryUseCount() == 1) {
        // The last use goes: a writer still open would outlive its library.
        discardWriter();
    }
    releaseLibraries();
    workerState.reader = nullptr;
    send_response(channels.resFd, commandId, 0);
}
