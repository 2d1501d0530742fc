// SPDX-License-Identifier: Apache-2.0
// The count behind fitsBudget; see doc_budget.h for why it runs before
// libxml2 and ovxmlwrap.h for the limits.
//
// The text is split at every '<' the way libxml2 splits it, and the scan
// must agree with libxml2 on one thing above all: where markup begins. A '<'
// that libxml2 reads as the start of a tag is one this scan counts from.
// Outside comments, CDATA sections and processing instructions libxml2 takes
// every '<' for markup (character data and attribute values cannot hold one:
// a value that meets a '<' fails, and libxml2 reads on from that '<'), so the
// only places where the two could disagree are those three, and the XML
// declaration. For each, the scan ends it exactly where libxml2 does, and
// refuses the document where libxml2 would leave it early:
//   - a byte that is not UTF-8 or not an XML character (libxml2 stops the
//     comment, section or instruction there and reads the rest as content);
//   - "--" inside a comment that does not end it (libxml2 reports it and
//     keeps looking for a "-->" further on);
//   - "<?" without a target name, or one longer than libxml2's name cap
//     (libxml2 steps over the "<?" and reads the rest as content);
//   - a comment, section or instruction longer than libxml2's cap on them;
//   - "<!" that opens neither a comment nor a CDATA section (a document
//     type declaration, refused by the reader anyway, or an error).
// The XML declaration ends, for libxml2, at the first '>' after "<?xml",
// whether it is well-formed or not; so it does here.
#include "doc_budget.h"

#include <array>
#include <utility>

namespace ovxml {
namespace {

// libxml2's caps under XML_PARSE_HUGE: a comment, CDATA section or
// processing instruction may grow to 1 000 000 000 bytes, a name to
// 10 000 000. Past them libxml2 gives up on the construct half-way.
constexpr std::size_t kMaxSectionBytes = 1000000000;
constexpr std::size_t kMaxNameBytes = 10000000;

constexpr std::size_t kNone = std::string_view::npos;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// What ends a name inside a tag.
constexpr char kNameEnds[] = " \t\r\n/>=<\"'";

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isXmlChar(char32_t c) noexcept {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// XML 1.0 fifth edition, production [4], which libxml2 follows unless asked
// for the old rules.
bool isNameStartChar(char32_t c) noexcept {
    static constexpr std::array<std::pair<char32_t, char32_t>, 16> kRanges{{
        {':', ':'},
        {'A', 'Z'},
        {'_', '_'},
        {'a', 'z'},
        {0xC0, 0xD6},
        {0xD8, 0xF6},
        {0xF8, 0x2FF},
        {0x370, 0x37D},
        {0x37F, 0x1FFF},
        {0x200C, 0x200D},
        {0x2070, 0x218F},
        {0x2C00, 0x2FEF},
        {0x3001, 0xD7FF},
        {0xF900, 0xFDCF},
        {0xFDF0, 0xFFFD},
        {0x10000, 0xEFFFF},
    }};
    for (const auto& [low, high] : kRanges) {
        if (c >= low && c <= high) {
            return true;
        }
    }
    return false;
}

unsigned byteAt(std::string_view text, std::size_t at) noexcept {
    return static_cast<unsigned char>(text[at]);
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& c) noexcept {
    const unsigned lead = byteAt(text, at);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byteAt(text, at + i);
        if (next < low || next > high) {
            return 0;
        }
        c = (c << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

bool isXmlText(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decodeUtf8(text, at, c);
        if (length == 0 || !isXmlChar(c)) {
            return false;
        }
        at += length;
    }
    return true;
}

// This format has no namespaces, and libxml2 looks a prefix's namespace up
// by walking towards the root; only the predefined "xml:" costs nothing.
bool isPlainName(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == kNone || name.substr(0, colon) == "xml";
}

class MarkupScan {
public:
    MarkupScan(std::string_view text, const DocumentBudget& budget) noexcept
        : text_(text), budget_(budget) {}

    bool run() noexcept {
        if (text_.starts_with(kUtf8Bom)) {
            at_ = sizeof kUtf8Bom - 1;
        }
        if (text_.substr(at_).starts_with("<?xml") && at_ + 5 < text_.size() &&
            isSpace(text_[at_ + 5])) {
            at_ = after(text_.find('>', at_), 1);
        }
        while ((at_ = text_.find('<', at_)) != kNone) {
            if (!markup()) {
                return false;
            }
        }
        return true;
    }

private:
    // The position `skip` bytes past `found`, or the end when nothing was
    // found: an unterminated construct runs to the end for libxml2 as well.
    std::size_t after(std::size_t found, std::size_t skip) const noexcept {
        return found == kNone ? text_.size() : found + skip;
    }

    bool startsWith(std::string_view what) const noexcept {
        return text_.substr(at_).starts_with(what);
    }

    bool markup() noexcept {
        if (startsWith("<?")) {
            return instruction();
        }
        if (startsWith("<!--")) {
            return comment();
        }
        if (startsWith("<![CDATA[")) {
            return section(9, "]]>");
        }
        if (startsWith("<!")) {
            return false;
        }
        if (startsWith("</")) {
            endTag();
            return true;
        }
        return startTag();
    }

    bool countNode() noexcept { return ++nodes_ <= budget_.nodes; }

    // A construct whose body starts `open` bytes in and ends at `close`.
    bool section(std::size_t open, std::string_view close) noexcept {
        const std::size_t body = at_ + open;
        const std::size_t end = text_.find(close, body);
        if ((end == kNone ? text_.size() : end) - body >= kMaxSectionBytes) {
            return false;
        }
        at_ = after(end, close.size());
        return countNode();
    }

    bool comment() noexcept {
        const std::size_t dashes = text_.find("--", at_ + 4);
        if (dashes != kNone && (dashes + 2 >= text_.size() || text_[dashes + 2] != '>')) {
            return false;
        }
        return section(4, "-->");
    }

    bool instruction() noexcept {
        const std::size_t target = at_ + 2;
        if (target == text_.size()) {
            at_ = target;
            return true;
        }
        char32_t first = 0;
        (void)decodeUtf8(text_, target, first); // the text is known to decode
        // A target ends at white space or '?'; what runs further is either
        // more of it or an error libxml2 reports after reading the target.
        const std::size_t targetEnd = text_.find_first_of(" \t\r\n?", target);
        if (!isNameStartChar(first) ||
            (targetEnd == kNone ? text_.size() : targetEnd) - target >= kMaxNameBytes) {
            return false;
        }
        return section(2, "?>");
    }

    // An end tag holds a name and white space; libxml2 reads anything else
    // up to the next '<' as text, which leaves it where this scan goes on.
    void endTag() noexcept {
        const std::size_t end = text_.find_first_of("<>", at_ + 2);
        at_ = end != kNone && text_[end] == '<' ? end : after(end, 1);
    }

    std::size_t nameEnd(std::size_t from) const noexcept {
        return after(text_.find_first_of(kNameEnds, from), 0);
    }

    // Counts an attribute at each '=' outside quoted values, which for a
    // well-formed tag is one per attribute. A tag ends at its '>' or at any
    // '<' (a value cannot hold one; libxml2 gives up the tag there).
    bool startTag() noexcept {
        std::size_t at = nameEnd(at_ + 1);
        if (!isPlainName(text_.substr(at_ + 1, at - at_ - 1)) || !countNode()) {
            return false;
        }
        std::size_t onElement = 0;
        std::string_view name;
        while (at < text_.size()) {
            const char c = text_[at];
            if (c == '>' || c == '<') {
                at_ = c == '>' ? at + 1 : at;
                return true;
            }
            if (c == '"' || c == '\'') {
                const char ends[] = {c, '<', '\0'};
                const std::size_t close = text_.find_first_of(ends, at + 1);
                at = close != kNone && text_[close] == c ? close + 1 : after(close, 0);
            } else if (c == '=') {
                if (++onElement > budget_.attributesPerElement ||
                    ++attributes_ > budget_.attributes || name == "xmlns" || !isPlainName(name)) {
                    return false;
                }
                name = {};
                ++at;
            } else if (isSpace(c) || c == '/') {
                ++at;
            } else {
                const std::size_t end = nameEnd(at);
                name = text_.substr(at, end - at);
                at = end;
            }
        }
        at_ = at;
        return true;
    }

    std::string_view text_;
    const DocumentBudget& budget_;
    std::size_t at_ = 0;
    std::size_t nodes_ = 0;
    std::size_t attributes_ = 0;
};

} // namespace

bool fitsBudget(std::string_view utf8, const DocumentBudget& budget) noexcept {
    return isXmlText(utf8) && MarkupScan(utf8, budget).run();
}

} // namespace ovxml
