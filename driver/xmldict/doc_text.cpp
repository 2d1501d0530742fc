// SPDX-License-Identifier: Apache-2.0
// Bringing a document to UTF-8; see doc_text.h for why.
#include "doc_text.h"

#include "xml_support.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

namespace ovxml {
namespace {

// Enough for any byte-order mark and XML declaration, and too little for a
// document to cost anything: when the declaration is faulty, libxml2 never
// gets to startDocument but reads on, callbacks off, through what follows.
constexpr std::size_t kProbeBytes = 4096;

struct DecoderProbe {
    bool reached = false;
    bool named = true;
    char decoder[64] = {}; // empty: libxml2 reads the bytes as UTF-8 itself
};

// libxml2 calls startDocument once it has read the byte-order mark and the
// XML declaration and chosen its decoder, and before the first element, where
// a hostile document does its harm. It gets there only without an error.
void noteDecoder(void* context) noexcept {
    auto* ctxt = static_cast<xmlParserCtxt*>(context);
    auto* probe = static_cast<DecoderProbe*>(ctxt->_private);
    probe->reached = true;
    const xmlCharEncodingHandler* decoder =
        ctxt->input != nullptr && ctxt->input->buf != nullptr ? ctxt->input->buf->encoder : nullptr;
    if (decoder != nullptr) {
        const int length = std::snprintf(probe->decoder, sizeof probe->decoder, "%s",
                                         decoder->name != nullptr ? decoder->name : "");
        probe->named = length > 0 && static_cast<std::size_t>(length) < sizeof probe->decoder;
    }
    xmlStopParser(ctxt);
}

bool probeDecoder(std::span<const unsigned char> bytes, int options, DecoderProbe& probe) noexcept {
    ParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        return false;
    }
    ctxt->_private = &probe;
    ctxt->sax->startDocument = noteDecoder;
    // The probe builds no document (its startDocument does not start one);
    // the owner only guards against a libxml2 that would.
    const std::span<const unsigned char> start = bytes.first(std::min(bytes.size(), kProbeBytes));
    const DocPtr none(xmlCtxtReadMemory(ctxt.get(), reinterpret_cast<const char*>(start.data()),
                                        static_cast<int>(start.size()), nullptr, nullptr, options));
    return probe.reached && probe.named;
}

struct IconvCloser {
    void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// One iconv call over what is left of the input (or, with a null input, the
// closing shift sequence), growing the output while it is too small. The
// result must stay within what xmlCtxtReadMemory takes.
bool convertStep(iconv_t cd, char** in, std::size_t* inLeft, std::string& out, std::size_t& used) {
    for (;;) {
        char* next = out.data() + used;
        std::size_t room = out.size() - used;
        const std::size_t rc = iconv(cd, in, inLeft, &next, &room);
        used = static_cast<std::size_t>(next - out.data());
        if (rc != static_cast<std::size_t>(-1)) {
            return true;
        }
        if (errno != E2BIG || out.size() >= static_cast<std::size_t>(INT_MAX)) {
            return false; // EILSEQ or EINVAL: bytes that are not in the encoding
        }
        out.resize(std::min(out.size() * 2, static_cast<std::size_t>(INT_MAX)));
    }
}

bool convertToUtf8(const char* encoding, std::span<const unsigned char> bytes, std::string& out) {
    const iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    const IconvPtr owner(cd);
    // iconv's input is not const, but iconv does not write to it.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    std::size_t used = 0;
    out.resize(std::max<std::size_t>(bytes.size() + bytes.size() / 2, 64));
    if (!convertStep(cd, &in, &inLeft, out, used) || inLeft != 0 ||
        !convertStep(cd, nullptr, nullptr, out, used)) {
        return false;
    }
    out.resize(used);
    return true;
}

} // namespace

bool DocumentText::load(std::span<const unsigned char> bytes, int options) noexcept {
    DecoderProbe probe;
    if (!probeDecoder(bytes, options, probe)) {
        return false;
    }
    if (probe.decoder[0] == '\0') {
        text_ = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
        return true;
    }
    try {
        if (!convertToUtf8(probe.decoder, bytes, converted_)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    text_ = converted_;
    return true;
}

} // namespace ovxml
