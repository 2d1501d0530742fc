// SPDX-License-Identifier: Apache-2.0
// The reader; see doc_reader.h for its contract and ovxmlwrap.h for the
// document format it accepts.
#include "doc_reader.h"

#include "codec.h"
#include "doc_budget.h"
#include "doc_text.h"
#include "ovxmlwrap.h"

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace ovxml {
namespace {

// Replies come from a device on the network, so the parser fetches nothing
// and expands nothing. XML_PARSE_HUGE lifts libxml2's caps on text node size
// and nesting depth, which documents the writer produces legitimately exceed
// (a binary of a few megabytes, deep dictionaries); what those caps also
// guard against, entity expansion, cannot happen because refuseDoctype stops
// every document that declares a DTD before any entity exists.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_HUGE;

// Takes the place of the SAX handler that libxml2 calls on meeting a document type declaration.
// The context pointer is the parser context itself.
void refuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
    auto* ctxt = static_cast<xmlParserCtxt*>(context);
    // Stopping alone would still hand back the document built so far.
    ctxt->wellFormed = 0;
    xmlStopParser(ctxt);
}

// The budget is counted on the text libxml2 is then given, so a document
// that would cost too much never reaches it (see ovxmlwrap.h).
DocPtr parseDocument(std::span<const unsigned char> bytes) noexcept {
    DocumentText text;
    // The same options go to the loader and, with XML_PARSE_IGNORE_ENC added, to the parser. The
    // size of the document is counted before a parser context even exists.
    if (!text.load(bytes, kParseOptions) || !fitsBudget(text.utf8(), kReaderBudget)) {
        return nullptr;
    }
    ParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        return nullptr;
    }
    // The context owns a private copy of the SAX handler; the process-wide
    // default stays untouched.
    ctxt->sax->internalSubset = refuseDoctype;
    // The text is UTF-8 by now, while its declaration still names the
    // encoding the document came in.
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.utf8().data(),
                                 static_cast<int>(text.utf8().size()), nullptr, nullptr,
                                 kParseOptions | XML_PARSE_IGNORE_ENC));
    // Holds the rule against DTDs on the finished tree too, after the budget scan, which refuses
    // such a declaration in the text, and the callback, which stops the parse.
    if (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr)) {
        doc.reset();
    }
    // When memory runs out, libxml2 stops parsing but can still hand back
    // the part it had built as a well-formed document; items would then go
    // missing without a word.
    if (ctxt->errNo == XML_ERR_NO_MEMORY) {
        doc.reset();
    }
    return doc;
}

bool isIgnorable(const xmlNode* node) noexcept {
    return node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE;
}

bool isText(const xmlNode* node) noexcept {
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

bool isBlankText(const xmlNode* node) noexcept {
    // An empty text node is blank too, as the loop then finds nothing to object to.
    for (char c : textView(node->content)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    return true;
}

// Between the items of a container only white space and comments may stand.
bool isFiller(const xmlNode* node) noexcept {
    return isIgnorable(node) || (isText(node) && isBlankText(node));
}

// Checks the form of an item, not its value: a number that does not parse still lets the document
// open, and only the later read of that item fails.
bool checkScalar(const xmlNode* item, ItemKind kind) noexcept {
    if (kind == ItemKind::String) {
        std::string_view text;
        if (attributeText(item, kTypeAttribute, text) == AttrState::Unreadable) {
            return false;
        }
        const AttrState encoding = attributeText(item, kEncodingAttribute, text);
        // A string is either plain, with no encoding attribute, or base64. Any other encoding is
        // refused here, so readString need only tell these two apart.
        if (encoding == AttrState::Unreadable ||
            (encoding == AttrState::Present && text != kBase64Encoding)) {
            return false;
        }
    }
    // Comments and processing instructions may split the text of a scalar, but a child element
    // makes the document invalid.
    for (const xmlNode* child = item->children; child != nullptr; child = child->next) {
        if (!isText(child) && !isIgnorable(child)) {
            return false;
        }
    }
    return true;
}

bool checkArray(const xmlNode* array) noexcept {
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        const std::optional<ItemKind> kind = itemKindOf(child);
        // An item in an array must be a scalar, so arrays and dictionaries cannot stand inside
        // one. A node that is no item must be filler. Keys on the elements are not looked at.
        if (kind ? !(isScalar(*kind) && checkScalar(child, *kind)) : !isFiller(child)) {
            return false;
        }
    }
    return true;
}

// The index is optional, but one that is present must be a 32-bit integer. openDict relies on this
// when it ignores the result of its own parse.
bool checkDictIndex(const xmlNode* dict) noexcept {
    std::string_view text;
    std::int32_t index = 0;
    switch (attributeText(dict, kIndexAttribute, text)) {
    case AttrState::Absent:
        return true;
    case AttrState::Present:
        return parseInt32(text, index);
    case AttrState::Unreadable:
        break;
    }
    return false;
}

// Checks the items of one dictionary and queues the dictionaries inside it.
bool checkDict(const xmlNode* dict, std::vector<const xmlNode*>& pending) {
    for (const xmlNode* child = dict->children; child != nullptr; child = child->next) {
        const std::optional<ItemKind> kind = itemKindOf(child);
        if (!kind) {
            if (!isFiller(child)) {
                return false;
            }
            continue;
        }
        std::string_view key;
        // Each item of a dictionary needs a readable key. Keys may repeat: findItem takes the
        // first match, and dictionaries under one key are told apart by index.
        if (attributeText(child, kKeyAttribute, key) != AttrState::Present) {
            return false;
        }
        bool ok = true;
        switch (*kind) {
        case ItemKind::Dict:
            ok = checkDictIndex(child);
            // Only queued here; hasDocumentShape checks its contents later. Should the index be
            // bad, the whole walk ends and the queue is dropped.
            pending.push_back(child);
            break;
        case ItemKind::Array:
            ok = checkArray(child);
            break;
        default:
            ok = checkScalar(child, *kind);
            break;
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Walks the whole tree once, without recursion: nesting depth is the
// sender's choice.
bool hasDocumentShape(const xmlDoc* doc) {
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (itemKindOf(root) != ItemKind::Dict) {
        return false;
    }
    // Holds the dictionaries whose contents are still unchecked. The order of the walk does not
    // matter, since one failure refuses the document.
    std::vector<const xmlNode*> pending{root};
    while (!pending.empty()) {
        const xmlNode* dict = pending.back();
        pending.pop_back();
        if (!checkDict(dict, pending)) {
            return false;
        }
    }
    return true;
}

// Accepts the null that findItem and elementAt return for a missing item or one of another kind,
// so callers can pass their result straight in. The value stays as it was on failure.
bool readLong(const xmlNode* item, std::int64_t& value) {
    std::string scratch;
    return item != nullptr && parseLong(elementText(item, scratch), value);
}

bool readDouble(const xmlNode* item, double& value) {
    std::string scratch;
    return item != nullptr && parseDouble(elementText(item, scratch), value);
}

// Copies the text into `out`, or decodes it when the item is marked as base64. On failure the
// contents of `out` are not to be used.
bool readString(const xmlNode* item, std::string_view type, MallocBytes& out) {
    if (item == nullptr) {
        return false;
    }
    std::string_view recorded;
    // An empty type asks for no check. Otherwise the recorded type must match exactly, or the read
    // fails even though the string is there.
    if (!type.empty() && (attributeText(item, kTypeAttribute, recorded) == AttrState::Unreadable ||
                          recorded != type)) {
        return false;
    }
    std::string scratch;
    const std::string_view text = elementText(item, scratch);
    if (attributeEquals(item, kEncodingAttribute, kBase64Encoding)) {
        return base64Decode(text, out);
    }
    if (!out.allocate(text.size())) {
        return false;
    }
    // memcpy must not be given a null pointer even for zero bytes, so an empty string skips it.
    if (!text.empty()) {
        std::memcpy(out.data(), text.data(), text.size());
    }
    return true;
}

bool readBinary(const xmlNode* item, MallocBytes& out) {
    std::string scratch;
    return item != nullptr && base64Decode(elementText(item, scratch), out);
}

} // namespace

// Parses the bytes and checks the shape of the whole tree before a reader exists, so the methods
// below can walk it without checking its structure again. Every failure gives null, with no hint
// of the cause.
std::unique_ptr<DocumentReader>
DocumentReader::open(std::span<const unsigned char> bytes) noexcept {
    if (bytes.empty() || bytes.size() > INT_MAX) {
        return nullptr;
    }
    ensureLibxmlReady();
    DocPtr doc = parseDocument(bytes);
    if (!doc) {
        return nullptr;
    }
    // The queue of the shape check, the reader and its first frame all allocate. Since open is
    // noexcept, an exception leaving it would end the process.
    try {
        if (!hasDocumentShape(doc.get())) {
            return nullptr;
        }
        return std::unique_ptr<DocumentReader>(new DocumentReader(std::move(doc)));
    } catch (...) {
        return nullptr;
    }
}

DocumentReader::DocumentReader(DocPtr doc) : Handle(kKind), doc_(std::move(doc)) {
    frames_.push_back(Frame{xmlDocGetRootElement(doc_.get()), nullptr, {}, nullptr});
}

const DocumentReader::KeyIndex& DocumentReader::indexOf(const Frame& frame) const {
    if (frame.index) {
        return *frame.index;
    }
    auto index = std::make_unique<KeyIndex>();
    for (const xmlNode* child = frame.dict->children; child != nullptr; child = child->next) {
        const std::optional<ItemKind> kind = itemKindOf(child);
        std::string_view key;
        // open() refused every document with an item of no readable key.
        if (!kind || attributeText(child, kKeyAttribute, key) != AttrState::Present) {
            continue;
        }
        if (*kind != ItemKind::Dict) {
            index->items.try_emplace(key, child);
            continue;
        }
        DictsOfKey& dicts = index->dicts[key];
        // A dictionary without an index attribute is known by its place
        // among those of its key.
        auto recorded = static_cast<std::int32_t>(dicts.count++);
        std::string_view text;
        if (attributeText(child, kIndexAttribute, text) == AttrState::Present) {
            (void)parseInt32(text, recorded);
        }
        dicts.byIndex.try_emplace(recorded, child);
    }
    frame.index = std::move(index);
    return *frame.index;
}

const xmlNode* DocumentReader::findItem(std::string_view key, ItemKind kind) const {
    const KeyIndex& index = indexOf(frames_.back());
    const auto found = index.items.find(key);
    if (found == index.items.end()) {
        return nullptr;
    }
    return itemKindOf(found->second) == kind ? found->second : nullptr;
}

// Needs an array opened in the current dictionary. An array left open in an outer one is out of
// reach until closeDict returns there.
const xmlNode* DocumentReader::elementAt(std::int32_t index, ItemKind kind) const noexcept {
    const Frame& frame = frames_.back();
    if (frame.array == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= frame.elements.size()) {
        return nullptr;
    }
    const xmlNode* element = frame.elements[static_cast<std::size_t>(index)];
    return itemKindOf(element) == kind ? element : nullptr;
}

bool DocumentReader::getLong(std::string_view key, std::int64_t& value) const {
    return readLong(findItem(key, ItemKind::Long), value);
}

bool DocumentReader::getDouble(std::string_view key, double& value) const {
    return readDouble(findItem(key, ItemKind::Double), value);
}

bool DocumentReader::getString(std::string_view key, std::string_view type,
                               MallocBytes& out) const {
    return readString(findItem(key, ItemKind::String), type, out);
}

bool DocumentReader::getBinary(std::string_view key, MallocBytes& out) const {
    return readBinary(findItem(key, ItemKind::Binary), out);
}

// Works without openArray and leaves the open array alone. Only items count, not the white space
// and comments between them; `count` is left untouched when there is no such array.
bool DocumentReader::arrayCount(std::string_view key, std::int64_t& count) const {
    const xmlNode* array = findItem(key, ItemKind::Array);
    if (array == nullptr) {
        return false;
    }
    count = 0;
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        count += itemKindOf(child) ? 1 : 0;
    }
    return true;
}

bool DocumentReader::dictCount(std::string_view key, std::int64_t& count) const {
    const KeyIndex& index = indexOf(frames_.back());
    const auto found = index.dicts.find(key);
    count = found == index.dicts.end() ? 0 : found->second.count;
    return true;
}

bool DocumentReader::longAt(std::int32_t index, std::int64_t& value) const {
    return readLong(elementAt(index, ItemKind::Long), value);
}

bool DocumentReader::doubleAt(std::int32_t index, double& value) const {
    return readDouble(elementAt(index, ItemKind::Double), value);
}

bool DocumentReader::stringAt(std::int32_t index, std::string_view type, MallocBytes& out) const {
    return readString(elementAt(index, ItemKind::String), type, out);
}

bool DocumentReader::binaryAt(std::int32_t index, MallocBytes& out) const {
    return readBinary(elementAt(index, ItemKind::Binary), out);
}

bool DocumentReader::openArray(std::string_view key) {
    const xmlNode* array = findItem(key, ItemKind::Array);
    if (array == nullptr) {
        return false;
    }
    // Collected before the frame is touched, so running out of memory leaves the array that was
    // open as it was.
    std::vector<const xmlNode*> elements;
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        if (itemKindOf(child)) {
            elements.push_back(child);
        }
    }
    // A frame holds one array at a time; opening another replaces it without a closeArray in
    // between.
    Frame& frame = frames_.back();
    frame.array = array;
    frame.elements = std::move(elements);
    return true;
}

bool DocumentReader::openDict(std::string_view key, std::int32_t index) {
    const KeyIndex& keys = indexOf(frames_.back());
    const auto dicts = keys.dicts.find(key);
    if (dicts == keys.dicts.end()) {
        return false;
    }
    const auto found = dicts->second.byIndex.find(index);
    if (found == dicts->second.byIndex.end()) {
        return false;
    }
    frames_.push_back(Frame{found->second, nullptr, {}, nullptr});
    return true;
}

int DocumentReader::closeArray() noexcept {
    Frame& frame = frames_.back();
    // The pointer, not the list, tells whether an array is open, as an open array may have no
    // elements.
    if (frame.array == nullptr) {
        return OVXML_ERR_STATE;
    }
    frame.array = nullptr;
    frame.elements.clear();
    return OVXML_OK;
}

int DocumentReader::closeDict() noexcept {
    // The root dictionary was not opened by openDict and cannot be closed; popping it would leave
    // the other methods without a frame.
    if (frames_.size() < 2) {
        return OVXML_ERR_STATE;
    }
    // An array still open in this dictionary goes with its frame, so it needs no closeArray first.
    frames_.pop_back();
    return OVXML_OK;
}

} // namespace ovxml
