// SPDX-License-Identifier: Apache-2.0
// The 31 C entry points. Each checks its arguments, finds its handle in the
// registry and hands over to the writer or reader; nothing thrown inside gets
// past this file, since callers are C and load us with dlopen.
#pragma GCC visibility push(default)
#include "ovxmlwrap.h"
#pragma GCC visibility pop

#include "doc_reader.h"
#include "doc_writer.h"
#include "handles.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

using ovxml::DocumentReader;
using ovxml::DocumentWriter;
using ovxml::MallocBytes;

namespace {

// Only allocation can throw below; anything else would be a bug, and
// reporting it as lack of memory still keeps it on this side of the C ABI.
template <typename F> int guardInt(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return OVXML_ERR_MEMORY;
    }
}

// To the caller an exception looks like a missing item. The getters set their outputs only after
// the read has returned, so these are still cleared when it throws.
template <typename F> bool guardBool(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return false;
    }
}

// A counted run of bytes may be null only when empty, as the getters deliver
// an empty item.
bool isValidRun(const void* bytes, std::int64_t count) noexcept {
    // Refusing negative counts here is what makes the casts to size_t in runView and runSpan
    // valid; -1 would otherwise become an enormous length.
    return count >= 0 && (bytes != nullptr || count == 0);
}

// Expects a run that passed isValidRun. A zero length drops the pointer, so null and non-null
// empty texts look alike to the writer.
std::string_view runView(const char* text, std::int64_t length) noexcept {
    return length == 0 ? std::string_view{}
                       : std::string_view{text, static_cast<std::size_t>(length)};
}

// Same precondition and same handling of zero as runView, for raw bytes.
std::span<const unsigned char> runSpan(const unsigned char* bytes, std::int64_t count) noexcept {
    return count == 0 ? std::span<const unsigned char>{}
                      : std::span<const unsigned char>{bytes, static_cast<std::size_t>(count)};
}

// Gives null for a pointer and 0 for a number. It accepts a null output because it runs before the
// arguments are checked.
template <typename T> void clearOut(T* out) noexcept {
    if (out != nullptr) {
        *out = T{};
    }
}

// Runs a buffer getter: outputs cleared first, set only on success.
template <typename Byte, typename F>
bool getBuffer(void* reader, bool argumentsOk, Byte** out, std::int64_t* length,
               F&& read) noexcept {
    // Cleared ahead of every check, so even a call with a bad handle leaves null and 0 rather than
    // what the caller's variables held before.
    clearOut(out);
    clearOut(length);
    const DocumentReader* r = ovxml::findAs<DocumentReader>(reader);
    if (r == nullptr || !argumentsOk || out == nullptr || length == nullptr) {
        return false;
    }
    return guardBool([&] {
        // Owns the buffer while the getter runs: if the read fails or throws, it is freed here. On
        // success the size is taken first, then release hands the buffer to the caller.
        MallocBytes bytes;
        if (!read(*r, bytes)) {
            return false;
        }
        *length = static_cast<std::int64_t>(bytes.size());
        *out = reinterpret_cast<Byte*>(bytes.release());
        return true;
    });
}

// Runs a number getter: output cleared first, set only on success.
template <typename T, typename F>
bool getValue(void* reader, bool argumentsOk, T* out, F&& read) noexcept {
    clearOut(out);
    const DocumentReader* r = ovxml::findAs<DocumentReader>(reader);
    if (r == nullptr || !argumentsOk || out == nullptr) {
        return false;
    }
    return guardBool([&] {
        // Reading into a local keeps a value from a failed read away from the caller: an output
        // that held 7 ends as 0 with a false result, not as something half decoded.
        T value{};
        if (!read(*r, value)) {
            return false;
        }
        *out = value;
        return true;
    });
}

} // namespace

extern "C" {

// Ends writers and readers alike, so callers must be done with all their handles first.
void ovxmlwrapCleanup(void) {
    ovxml::destroyAllHandles();
}

// The caller gets an opaque pointer, which the other entry points look up in the registry instead
// of dereferencing it themselves.
void* ovxmlwrapSet_New(void) {
    return ovxml::registerHandle(DocumentWriter::create());
}

int ovxmlwrapSet_OpenDict(void* writer, const char* key, int32_t index) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    // A null key has to stop here, because the writer takes it to mean an element of the open
    // array. The other keyed setters check it for the same reason.
    if (w == nullptr || key == nullptr) {
        return OVXML_ERR_ARGUMENT;
    }
    return guardInt([&] { return w->openDict(key, index); });
}

int ovxmlwrapSet_Long(void* writer, const char* key, int64_t value) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr || key == nullptr) {
        return OVXML_ERR_ARGUMENT;
    }
    return guardInt([&] { return w->addLong(key, value); });
}

int ovxmlwrapSet_Double(void* writer, const char* key, double value) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr || key == nullptr) {
        return OVXML_ERR_ARGUMENT;
    }
    return guardInt([&] { return w->addDouble(key, value); });
}

// The text is counted, so it needs no terminator and may contain zero bytes; type is a plain C
// string and does need one.
int ovxmlwrapSet_String(void* writer, const char* key, const char* text, int64_t length,
                        const char* type) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr || key == nullptr || type == nullptr || !isValidRun(text, length)) {
        return OVXML_ERR_ARGUMENT;
    }
    // Text that XML cannot carry is no error: addString stores it as base64.
    return guardInt([&] { return w->addString(key, runView(text, length), type); });
}

int ovxmlwrapSet_Binary(void* writer, const char* key, const unsigned char* bytes, int64_t count) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    // Null bytes with a count of 0 pass and store an empty item; null with a count of 5 is an
    // argument error.
    if (w == nullptr || key == nullptr || !isValidRun(bytes, count)) {
        return OVXML_ERR_ARGUMENT;
    }
    return guardInt([&] { return w->addBinary(key, runSpan(bytes, count)); });
}

int ovxmlwrapSet_OpenArray(void* writer, const char* key) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr || key == nullptr) {
        return OVXML_ERR_ARGUMENT;
    }
    // Arrays do not nest: with one already open, the writer answers OVXML_ERR_STATE.
    return guardInt([&] { return w->openArray(key); });
}

int ovxmlwrapSet_LongToArray(void* writer, int64_t value) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr) {
        return OVXML_ERR_ARGUMENT;
    }
    // The null key selects the open array; with none open the result is OVXML_ERR_STATE. The other
    // ToArray setters work the same way.
    return guardInt([&] { return w->addLong(nullptr, value); });
}

int ovxmlwrapSet_DoubleToArray(void* writer, double value) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr) {
        return OVXML_ERR_ARGUMENT;
    }
    return guardInt([&] { return w->addDouble(nullptr, value); });
}

int ovxmlwrapSet_StringToArray(void* writer, const char* text, int64_t length, const char* type) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr || type == nullptr || !isValidRun(text, length)) {
        return OVXML_ERR_ARGUMENT;
    }
    return guardInt([&] { return w->addString(nullptr, runView(text, length), type); });
}

int ovxmlwrapSet_BinaryToArray(void* writer, const unsigned char* bytes, int64_t count) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    if (w == nullptr || !isValidRun(bytes, count)) {
        return OVXML_ERR_ARGUMENT;
    }
    return guardInt([&] { return w->addBinary(nullptr, runSpan(bytes, count)); });
}

int ovxmlwrapSet_CloseArray(void* writer) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    // No guard is needed, since closeArray is noexcept and allocates nothing.
    return w == nullptr ? OVXML_ERR_ARGUMENT : w->closeArray();
}

int ovxmlwrapSet_CloseDict(void* writer) {
    DocumentWriter* w = ovxml::findAs<DocumentWriter>(writer);
    // Every successful OpenDict needs one matching close. On a new writer this gives
    // OVXML_ERR_STATE, as the root cannot be closed.
    return w == nullptr ? OVXML_ERR_ARGUMENT : w->closeDict();
}

int ovxmlwrapSet_Destroy(void* writer, unsigned char** outBytes, int32_t* outSize, int32_t) {
    clearOut(outBytes);
    clearOut(outSize);
    // Taken out of the registry first: the writer ends here whatever happens.
    std::unique_ptr<ovxml::Handle> owned = ovxml::unregisterHandle(writer, DocumentWriter::kKind);
    // Checked only after the writer left the registry, so a null output still destroys it, and the
    // document is lost.
    if (!owned || outBytes == nullptr || outSize == nullptr) {
        return OVXML_ERR_ARGUMENT;
    }
    MallocBytes document;
    // The cast relies on having asked the registry for the writer kind. The default limit of
    // finish is INT32_MAX, so the size fits the int32 output. An array or dictionary left open
    // gives OVXML_ERR_STATE, with the outputs still cleared.
    const int rc = static_cast<const DocumentWriter&>(*owned).finish(document);
    if (rc == OVXML_OK) {
        *outSize = static_cast<int32_t>(document.size());
        *outBytes = document.release();
    }
    return rc;
}

void* ovxmlwrapGet_New(const unsigned char* bytes, int32_t size) {
    // Sizes below 1 must be refused before the cast to size_t below.
    if (bytes == nullptr || size <= 0) {
        return nullptr;
    }
    return ovxml::registerHandle(DocumentReader::open({bytes, static_cast<std::size_t>(size)}));
}

bool ovxmlwrapGet_DictCount(void* reader, const char* key, int64_t* outCount) {
    // The key becomes a string_view only inside the lambda, which getValue runs after the null
    // check; a string_view must not be built from null. The other keyed getters depend on this
    // order too.
    return getValue(reader, key != nullptr, outCount,
                    [&](const DocumentReader& r, int64_t& n) { return r.dictCount(key, n); });
}

bool ovxmlwrapGet_OpenDict(void* reader, const char* key, int32_t index) {
    DocumentReader* r = ovxml::findAs<DocumentReader>(reader);
    // Evaluated left to right, so neither a null reader nor a null key reaches openDict. It moves
    // the reader's cursor, hence the non-const pointer, and later keyed getters look in the
    // dictionary it entered.
    return r != nullptr && key != nullptr && guardBool([&] { return r->openDict(key, index); });
}

// The unnamed last argument is ignored: a missing item gives false and 0, whatever was passed
// there.
bool ovxmlwrapGet_Long(void* reader, const char* key, int64_t* outValue, int64_t) {
    return getValue(reader, key != nullptr, outValue,
                    [&](const DocumentReader& r, int64_t& v) { return r.getLong(key, v); });
}

// The last argument has no effect here either; failure gives 0.0.
bool ovxmlwrapGet_Double(void* reader, const char* key, double* outValue, double) {
    return getValue(reader, key != nullptr, outValue,
                    [&](const DocumentReader& r, double& v) { return r.getDouble(key, v); });
}

bool ovxmlwrapGet_String(void* reader, const char* key, char** outText, int64_t* outLength,
                         const char* type, int32_t) {
    // The trailing int32 is ignored. The reader receives the type along with the key, so both must
    // be non-null.
    return getBuffer(
        reader, key != nullptr && type != nullptr, outText, outLength,
        [&](const DocumentReader& r, MallocBytes& out) { return r.getString(key, type, out); });
}

bool ovxmlwrapGet_Binary(void* reader, const char* key, unsigned char** outBytes,
                         int64_t* outCount) {
    return getBuffer(
        reader, key != nullptr, outBytes, outCount,
        [&](const DocumentReader& r, MallocBytes& out) { return r.getBinary(key, out); });
}

// Works by key on the innermost dictionary and leaves the cursor alone, so a caller can ask for
// the count before opening the array.
bool ovxmlwrapGet_ArrayCount(void* reader, const char* key, int64_t* outCount) {
    return getValue(reader, key != nullptr, outCount,
                    [&](const DocumentReader& r, int64_t& n) { return r.arrayCount(key, n); });
}

bool ovxmlwrapGet_OpenArray(void* reader, const char* key) {
    DocumentReader* r = ovxml::findAs<DocumentReader>(reader);
    return r != nullptr && key != nullptr && guardBool([&] { return r->openArray(key); });
}

bool ovxmlwrapGet_LongFromArray(void* reader, int32_t index, int64_t* outValue, int64_t) {
    // No pointer besides the output needs checking, hence true; judging the index is left to the
    // reader.
    return getValue(reader, true, outValue,
                    [&](const DocumentReader& r, int64_t& v) { return r.longAt(index, v); });
}

bool ovxmlwrapGet_DoubleFromArray(void* reader, int32_t index, double* outValue, double) {
    return getValue(reader, true, outValue,
                    [&](const DocumentReader& r, double& v) { return r.doubleAt(index, v); });
}

bool ovxmlwrapGet_StringFromArray(void* reader, int32_t index, char** outText, int64_t* outLength,
                                  const char* type, int32_t) {
    return getBuffer(
        reader, type != nullptr, outText, outLength,
        [&](const DocumentReader& r, MallocBytes& out) { return r.stringAt(index, type, out); });
}

bool ovxmlwrapGet_BinaryFromArray(void* reader, int32_t index, unsigned char** outBytes,
                                  int64_t* outCount) {
    // The caller owns the returned buffer, separate from the reader's tree, so it outlives the
    // reader.
    return getBuffer(
        reader, true, outBytes, outCount,
        [&](const DocumentReader& r, MallocBytes& out) { return r.binaryAt(index, out); });
}

int ovxmlwrapGet_CloseArray(void* reader) {
    DocumentReader* r = ovxml::findAs<DocumentReader>(reader);
    // Closing answers with an OVXML_ code, whereas opening answers with a bool, so the two results
    // must not be tested alike.
    return r == nullptr ? OVXML_ERR_ARGUMENT : r->closeArray();
}

int ovxmlwrapGet_CloseDict(void* reader) {
    DocumentReader* r = ovxml::findAs<DocumentReader>(reader);
    return r == nullptr ? OVXML_ERR_ARGUMENT : r->closeDict();
}

// The registry hands back the owner, and dropping it destroys the reader at once. Buffers
// delivered earlier were released to the caller and stay valid.
void ovxmlwrapGet_Destroy(void* reader) {
    (void)ovxml::unregisterHandle(reader, DocumentReader::kKind);
}

} // extern "C"
