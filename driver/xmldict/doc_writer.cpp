// SPDX-License-Identifier: Apache-2.0
// The writer; see doc_writer.h for its contract and ovxmlwrap.h for the
// document format it produces.
#include "doc_writer.h"

#include "codec.h"
#include "ovxmlwrap.h"

#include <libxml/xmlsave.h>

#include <array>
#include <utility>

namespace ovxml {
namespace {

// Builds a libxml2 tree under one root dictionary and serialises it in a single pass at the end.
// The add and open calls follow one path: check the key against the cursor, make a detached
// element, give it attributes and text, and link it last, so that a failure on the way frees the
// element and leaves the tree untouched. The cursor is shared state: open calls push onto open_,
// close calls pop, and finish accepts only the root. The serialised bytes then pass through the
// sink callbacks into a buffer with a size limit.
int writeToSink(void* context, const char* bytes, int count) noexcept {
    auto* sink = static_cast<GrowBuffer*>(context);
    // A negative count must be caught before the cast, which would turn it into a huge size;
    // returning -1 is how libxml2 learns that the write failed.
    if (count < 0 || !sink->append(bytes, static_cast<std::size_t>(count))) {
        return -1;
    }
    return count;
}

// Nothing to release: the buffer is a local of finish(), which still reads it after the save
// context is closed.
int closeSink(void*) noexcept {
    return 0;
}

// libxml2 takes text lengths as int; a value beyond that could not fit in a
// document we are able to hand over anyway.
constexpr bool fitsTextNode(std::size_t size) noexcept {
    return size <= DocumentWriter::kMaxDocumentSize;
}

} // namespace

std::unique_ptr<DocumentWriter> DocumentWriter::create() noexcept {
    ensureLibxmlReady();
    DocPtr doc(xmlNewDoc(xmlText("1.0")));
    if (!doc) {
        return nullptr;
    }
    xmlNode* root =
        xmlNewDocNode(doc.get(), nullptr, xmlText(elementName(ItemKind::Dict)), nullptr);
    if (root == nullptr) {
        return nullptr;
    }
    // The document owns the root from here on, so the raw pointer in open_ stays valid as long as
    // doc_ lives.
    xmlDocSetRootElement(doc.get(), root);
    try {
        return std::unique_ptr<DocumentWriter>(new DocumentWriter(std::move(doc), root));
    } catch (...) {
        return nullptr;
    }
}

// Starting with the root in open_ means that back() always has a container to name; closeDict
// refuses to pop this last entry.
DocumentWriter::DocumentWriter(DocPtr doc, xmlNode* root)
    : Handle(kKind), doc_(std::move(doc)), open_{root} {}

NodePtr DocumentWriter::newItem(ItemKind kind, const char* key) const noexcept {
    NodePtr item(xmlNewDocNode(doc_.get(), nullptr, xmlText(elementName(kind)), nullptr));
    if (item && key != nullptr &&
        xmlNewProp(item.get(), xmlText(kKeyAttribute), xmlText(key)) == nullptr) {
        // Freeing the half-made element lets null stand for both failures, which callers report as
        // lack of memory.
        item.reset();
    }
    return item;
}

int DocumentWriter::appendText(xmlNode* element, std::string_view text) const noexcept {
    // An empty value adds no text node, and its view may have a null data pointer, which thus
    // never reaches libxml2.
    if (text.empty()) {
        return OVXML_OK;
    }
    if (!fitsTextNode(text.size())) {
        return OVXML_ERR_ARGUMENT;
    }
    xmlNode* node =
        xmlNewDocTextLen(doc_.get(), xmlText(text.data()), static_cast<int>(text.size()));
    if (node == nullptr) {
        return OVXML_ERR_MEMORY;
    }
    // libxml2 keeps the node even when copying the text into it failed; an
    // item without its text would be written as an empty string.
    if (node->content == nullptr) {
        xmlFreeNode(node);
        return OVXML_ERR_MEMORY;
    }
    // Until it is linked the text node has no owner, so a failure has to free it here; afterwards
    // it goes with its element.
    if (xmlAddChild(element, node) == nullptr) {
        xmlFreeNode(node);
        return OVXML_ERR_XML;
    }
    return OVXML_OK;
}

// After openArray("a"), a keyed addLong("b", 1) gets OVXML_ERR_STATE until closeArray; an addLong
// with a null key gets the same code when no array is open.
int DocumentWriter::checkPlacement(const char* key) const noexcept {
    if (key == nullptr) {
        return arrayOpen_ ? OVXML_OK : OVXML_ERR_STATE;
    }
    if (arrayOpen_) {
        return OVXML_ERR_STATE;
    }
    // A key the parser would not give back byte for byte is refused rather
    // than written as a document no reader accepts.
    return isXmlCharData(key) ? OVXML_OK : OVXML_ERR_XML;
}

// Ownership moves to the tree only after linking succeeded; before that, returning frees the item.
int DocumentWriter::place(NodePtr item) noexcept {
    if (xmlAddChild(open_.back(), item.get()) == nullptr) {
        return OVXML_ERR_XML;
    }
    (void)item.release();
    return OVXML_OK;
}

int DocumentWriter::addNumber(const char* key, ItemKind kind, std::string_view text) noexcept {
    if (int rc = checkPlacement(key); rc != OVXML_OK) {
        return rc;
    }
    NodePtr item = newItem(kind, key);
    if (!item) {
        return OVXML_ERR_MEMORY;
    }
    if (int rc = appendText(item.get(), text); rc != OVXML_OK) {
        return rc;
    }
    return place(std::move(item));
}

int DocumentWriter::addLong(const char* key, std::int64_t value) {
    std::array<char, kNumberTextCapacity> text;
    return addNumber(key, ItemKind::Long, formatLong(value, text));
}

int DocumentWriter::addDouble(const char* key, double value) {
    std::array<char, kNumberTextCapacity> text;
    return addNumber(key, ItemKind::Double, formatDouble(value, text));
}

int DocumentWriter::addString(const char* key, std::string_view text, const char* type) {
    if (int rc = checkPlacement(key); rc != OVXML_OK) {
        return rc;
    }
    // The type has no base64 fallback, unlike the text, so an unsuitable one is refused.
    if (!isXmlCharData(type)) {
        return OVXML_ERR_XML;
    }
    const bool asBase64 = !isXmlCharData(text);
    // Checked before encoding, on the encoded length: 3 bytes become 4 characters, so 1800000000
    // bytes would need 2400000000 and are refused.
    if (asBase64 && !fitsTextNode(base64Length(text.size()))) {
        return OVXML_ERR_ARGUMENT;
    }
    NodePtr item = newItem(ItemKind::String, key);
    if (!item || !xmlNewProp(item.get(), xmlText(kTypeAttribute), xmlText(type)) ||
        (asBase64 &&
         !xmlNewProp(item.get(), xmlText(kEncodingAttribute), xmlText(kBase64Encoding)))) {
        return OVXML_ERR_MEMORY;
    }
    int rc = OVXML_OK;
    if (asBase64) {
        const std::string encoded =
            base64Encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
        rc = appendText(item.get(), encoded);
    } else {
        rc = appendText(item.get(), text);
    }
    return rc != OVXML_OK ? rc : place(std::move(item));
}

int DocumentWriter::addBinary(const char* key, std::span<const unsigned char> bytes) {
    if (int rc = checkPlacement(key); rc != OVXML_OK) {
        return rc;
    }
    if (!fitsTextNode(base64Length(bytes.size()))) {
        return OVXML_ERR_ARGUMENT;
    }
    NodePtr item = newItem(ItemKind::Binary, key);
    if (!item) {
        return OVXML_ERR_MEMORY;
    }
    // Binary content is always base64 and so carries no encoding attribute. The temporary string
    // may die after this call, since libxml2 copies the text.
    if (int rc = appendText(item.get(), base64Encode(bytes)); rc != OVXML_OK) {
        return rc;
    }
    return place(std::move(item));
}

int DocumentWriter::openContainer(const char* key, ItemKind kind, const char* index) {
    if (int rc = checkPlacement(key); rc != OVXML_OK) {
        return rc;
    }
    NodePtr item = newItem(kind, key);
    if (!item ||
        (index != nullptr && !xmlNewProp(item.get(), xmlText(kIndexAttribute), xmlText(index)))) {
        return OVXML_ERR_MEMORY;
    }
    // Reserved first, so that nothing can fail once the node is linked.
    open_.reserve(open_.size() + 1);
    // Taken before the move empties item; the tree then owns this same node.
    xmlNode* container = item.get();
    if (int rc = place(std::move(item)); rc != OVXML_OK) {
        return rc;
    }
    open_.push_back(container);
    arrayOpen_ = kind == ItemKind::Array;
    return OVXML_OK;
}

int DocumentWriter::openDict(const char* key, std::int32_t index) {
    std::array<char, kNumberTextCapacity> text{};
    const std::string_view digits = formatLong(index, text);
    // xmlNewProp needs a terminated string, while formatLong reports only a length. The digits
    // must start at the array's first byte for this to work.
    text[digits.size()] = '\0';
    return openContainer(key, ItemKind::Dict, text.data());
}

int DocumentWriter::openArray(const char* key) {
    return openContainer(key, ItemKind::Array, nullptr);
}

int DocumentWriter::closeArray() noexcept {
    if (!arrayOpen_) {
        return OVXML_ERR_STATE;
    }
    open_.pop_back();
    arrayOpen_ = false;
    return OVXML_OK;
}

int DocumentWriter::closeDict() noexcept {
    // With an array open, back() is the array, so popping would close the wrong container; a size
    // of 1 is the root alone.
    if (arrayOpen_ || open_.size() < 2) {
        return OVXML_ERR_STATE;
    }
    open_.pop_back();
    return OVXML_OK;
}

int DocumentWriter::finish(MallocBytes& out, std::size_t limit) const noexcept {
    if (open_.size() != 1) {
        return OVXML_ERR_STATE;
    }
    GrowBuffer sink(limit);
    xmlSaveCtxt* save = xmlSaveToIO(writeToSink, closeSink, &sink, "UTF-8", 0);
    if (save == nullptr) {
        return OVXML_ERR_MEMORY;
    }
    const long saved = xmlSaveDoc(save, doc_.get());
    // Closing flushes what libxml2 still holds, so the sink's state and contents are final only
    // after this call.
    const int closed = xmlSaveClose(save);
    // A failed sink means memory ran out or the document outgrew the limit.
    if (sink.failed()) {
        return OVXML_ERR_MEMORY;
    }
    // The sink took everything, so an error here comes from libxml2 itself.
    if (saved < 0 || closed < 0) {
        return OVXML_ERR_XML;
    }
    return sink.finish(out) ? OVXML_OK : OVXML_ERR_MEMORY;
}

} // namespace ovxml
