// SPDX-License-Identifier: Apache-2.0
// The commands that build the XML request and read the device's reply:
// CMD_WRITER_NEW, CMD_WRITER_SET, CMD_WRITER_FINISH, CMD_READER_GET and
// CMD_RELEASE. The XML work itself is the XML dictionary library's; these
// handlers check what a command needs, pick the library's entry point for
// the item and choose the reply.
#include "handlers.h"
#include "item_ops.h"
#include "library_use.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace {

bool xmlLibraryLoaded(const WorkerState& state) {
    return state.xmlWrap.libraryHandle() != nullptr;
}

int64_t textLength(const WireText& text) {
    return static_cast<int64_t>(std::strlen(text.text()));
}

// A text field as the library takes it: null when absent.
const char* textOrNull(const WireText& text) {
    return text.present() ? text.text() : nullptr;
}

void releaseRequest(WorkerState& state) {
    state.requestBytes.reset();
    state.requestSize = 0;
}

int startWriter(WorkerState& state, const char* driverRoot) {
    if (acquireLibraries(state, driverRoot) != 0) {
        return -1;
    }
    // A writer still open is ended before the new one is made.
    state.writer.reset();
    state.writer.reset(state.xmlWrap.Set_New()());
    return state.writer.get() != nullptr ? 0 : -1;
}

// Adds one item to the writer w through the library's entry point for op.
// A number item's value is the first 8 bytes of the value field; a shorter
// one is refused before the library is called.
int setItem(const XmlWrapTable& xml, XmlHandle w, ItemOp op, const WriterSetFields& f) {
    const char* key = textOrNull(f.setKey);
    const WireText& value = f.setValue;
    const std::optional<NumberBits> number = decodeNumberValue(value);
    switch (op) {
    case ItemOp::Long:
        return number && key ? xml.Set_Long()(w, key, number->asLong()) : -1;
    case ItemOp::Double:
        return number && key ? xml.Set_Double()(w, key, number->asDouble()) : -1;
    case ItemOp::String:
        if (key == nullptr || !value.present() || !f.stringArg.present()) {
            return -1;
        }
        return xml.Set_String()(w, key, value.text(), textLength(value), f.stringArg.text());
    case ItemOp::Binary:
        return key && value.present() ? xml.Set_Binary()(w, key, value.bytes, value.length) : -1;
    case ItemOp::ArrayLong:
        return number ? xml.Set_LongToArray()(w, number->asLong()) : -1;
    case ItemOp::ArrayDouble:
        return number ? xml.Set_DoubleToArray()(w, number->asDouble()) : -1;
    case ItemOp::ArrayString:
        if (!value.present() || !f.stringArg.present()) {
            return -1;
        }
        return xml.Set_StringToArray()(w, value.text(), textLength(value), f.stringArg.text());
    case ItemOp::ArrayBinary:
        return value.present() ? xml.Set_BinaryToArray()(w, value.bytes, value.length) : -1;
    case ItemOp::OpenArray:
        return key ? xml.Set_OpenArray()(w, key) : -1;
    case ItemOp::CloseArray:
        return xml.Set_CloseArray()(w);
    case ItemOp::OpenDict:
        return key ? xml.Set_OpenDict()(w, key, static_cast<int32_t>(f.itemIndex)) : -1;
    case ItemOp::CloseDict:
        return xml.Set_CloseDict()(w);
    case ItemOp::ArrayCount:
    case ItemOp::DictCount:
        return -1; // counts are read, never written
    }
    return -1; // not reached: itemOpFrom makes only the operations above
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

    // The getter's own buffer, handed on so the reply frame is built from
    // it directly.
    MallocPtr<unsigned char> takeBuffer() {
        if (text != nullptr) {
            return MallocPtr<unsigned char>(
                reinterpret_cast<unsigned char*>(std::exchange(text, nullptr)));
        }
        return MallocPtr<unsigned char>(std::exchange(bytes, nullptr));
    }
};

// A bool answer becomes 0 for true and -1 for false.
int fromBool(bool answer) {
    return answer ? 0 : -1;
}

// Reads one item from the reader r into *out through the library's entry
// point for op.
int getItem(const XmlWrapTable& xml, XmlHandle r, ItemOp op, const ReaderGetFields& f,
            GetOutputs* out) {
    const char* key = textOrNull(f.getKey);
    const char* type = textOrNull(f.stringArg);
    const auto index = static_cast<int32_t>(f.itemIndex);
    switch (op) {
    case ItemOp::Long:
        return key ? fromBool(xml.Get_Long()(r, key, &out->number, 0)) : -1;
    case ItemOp::Double:
        out->isReal = true;
        return key ? fromBool(xml.Get_Double()(r, key, &out->real, 0.0)) : -1;
    case ItemOp::String:
        return key && type ? fromBool(xml.Get_String()(r, key, &out->text, &out->length, type, 0))
                           : -1;
    case ItemOp::Binary:
        return key ? fromBool(xml.Get_Binary()(r, key, &out->bytes, &out->length)) : -1;
    case ItemOp::ArrayLong:
        return fromBool(xml.Get_LongFromArray()(r, index, &out->number, 0));
    case ItemOp::ArrayDouble:
        out->isReal = true;
        return fromBool(xml.Get_DoubleFromArray()(r, index, &out->real, 0.0));
    case ItemOp::ArrayString:
        return type ? fromBool(
                          xml.Get_StringFromArray()(r, index, &out->text, &out->length, type, 0))
                    : -1;
    case ItemOp::ArrayBinary:
        return fromBool(xml.Get_BinaryFromArray()(r, index, &out->bytes, &out->length));
    case ItemOp::OpenArray:
        return key ? fromBool(xml.Get_OpenArray()(r, key)) : -1;
    case ItemOp::CloseArray:
        return xml.Get_CloseArray()(r);
    case ItemOp::ArrayCount:
        return key ? fromBool(xml.Get_ArrayCount()(r, key, &out->number)) : -1;
    case ItemOp::OpenDict:
        return key ? fromBool(xml.Get_OpenDict()(r, key, index)) : -1;
    case ItemOp::CloseDict:
        return xml.Get_CloseDict()(r);
    case ItemOp::DictCount:
        return key ? fromBool(xml.Get_DictCount()(r, key, &out->number)) : -1;
    }
    return -1; // not reached: itemOpFrom makes only the operations above
}

// A success carries the value: a text or binary as the getter delivered it,
// anything else (and a text or binary of no bytes) as the 8-byte number.
CommandReply itemReply(int result, GetOutputs& out) {
    if (result != 0) {
        return CommandReply(result);
    }
    if (out.length > kMaxPayloadLength) {
        // A reply frame cannot carry it, and a wrapped length would
        // desynchronise the client.
        return CommandReply(-1);
    }
    MallocPtr<unsigned char> buffer = out.takeBuffer();
    if (out.length > 0 && buffer) {
        return CommandReply::buffer(std::move(buffer), static_cast<size_t>(out.length));
    }
    return CommandReply::number(out.isReal ? encodeDoubleValue(out.real)
                                           : encodeLongValue(out.number));
}

} // namespace

CommandReply handleWriterNew(WorkerState& state, const WriterNewFields& request) {
    return CommandReply(startWriter(state, request.driverRoot.text()));
}

CommandReply handleWriterSet(WorkerState& state, const WriterSetFields& request) {
    const std::optional<ItemOp> op = itemOpFrom(request.setOp);
    if (!op || state.writer.get() == nullptr || !xmlLibraryLoaded(state)) {
        return CommandReply(-1);
    }
    return CommandReply(setItem(state.xmlWrap, state.writer.get(), *op, request));
}

CommandReply handleWriterFinish(WorkerState& state, const EmptyFields&) {
    if (state.writer.get() == nullptr || !xmlLibraryLoaded(state)) {
        return CommandReply(-1);
    }
    // A request finished earlier and never released would otherwise be
    // overwritten and lost.
    releaseRequest(state);
    // Set_Destroy ends the writer and hands over the finished request,
    // whatever it answers.
    unsigned char* bytes = nullptr;
    const int result =
        state.xmlWrap.Set_Destroy()(state.writer.release(), &bytes, &state.requestSize, 0);
    state.requestBytes.reset(bytes);
    return CommandReply(result);
}

CommandReply handleReaderGet(WorkerState& state, const ReaderGetFields& request) {
    const std::optional<ItemOp> op = itemOpFrom(request.getOp);
    if (!op || state.reader.get() == nullptr || !xmlLibraryLoaded(state)) {
        return CommandReply(-1);
    }
    GetOutputs out;
    const int result = getItem(state.xmlWrap, state.reader.get(), *op, request, &out);
    return itemReply(result, out);
}

CommandReply handleRelease(WorkerState& state, const EmptyFields&) {
    releaseRequest(state);
    // Ended before the use is dropped: the last use unloads the library.
    state.reader.reset();
    releaseLibraries(state);
    return CommandReply(0);
}
