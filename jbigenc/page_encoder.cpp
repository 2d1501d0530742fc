// SPDX-License-Identifier: Apache-2.0
// Encoding of one page with JBIG-KIT into the reusable output buffer.
#include "page_encoder.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// No order flags (there is a single layer, so none would matter), the
// two-line template with typical prediction, and an adaptive template pixel
// that stays where it starts.
constexpr int kEncoderOrder = 0;
constexpr int kEncoderOptions = JBG_LRLTWO | JBG_TPBON;
constexpr int kMaxTemplateShiftX = 0;
constexpr int kMaxTemplateShiftY = 0;

// The image header carries lines per stripe in 32 bits, but the encoder
// takes an unsigned long and works with the full value: past 32 bits its
// stripes and its header disagree and no decoder accepts the result. Every
// such count means "one stripe for the whole page" (heights stay below
// 2^31), and so does the largest 32-bit count, which the header can carry.
unsigned long encoderStripeLines(std::uint64_t stripeLines) {
    constexpr std::uint64_t kLargestHeaderValue = 0xFFFFFFFFu;
    return static_cast<unsigned long>(stripeLines > kLargestHeaderValue ? kLargestHeaderValue
                                                                        : stripeLines);
}

} // namespace

bool OutputBuffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_) {
        return true;
    }
    void* grown = std::realloc(bytes_.get(), bytes);
    if (grown == nullptr) {
        return false;
    }
    (void)bytes_.release();
    bytes_.reset(static_cast<unsigned char*>(grown));
    capacity_ = bytes;
    return true;
}

void appendOutput(unsigned char* start, std::size_t length, void* sinkArgument) {
    auto* sink = static_cast<OutputSink*>(sinkArgument);
    if (sink == nullptr || sink->buffer == nullptr || length == 0 || sink->outOfMemory) {
        return;
    }
    OutputBuffer& buffer = *sink->buffer;
    const std::size_t needed = sink->filled + length;
    if (needed > buffer.capacity()) {
        // Doubling keeps a page that outgrows the buffer at a few copies.
        const std::size_t doubled = buffer.capacity() * 2;
        if (!buffer.reserve(doubled > needed ? doubled : needed)) {
            sink->outOfMemory = true;
            return;
        }
    }
    std::memcpy(buffer.data() + sink->filled, start, length);
    sink->filled = needed;
}

std::int64_t encodePage(const JbigTable& jbig, const PageHeader& header, unsigned char* bitmap,
                        OutputBuffer& output) {
    OutputSink sink{&output, 0, false};
    unsigned char* planes[1] = {bitmap};
    jbg_enc_state state;
    jbig.enc_init()(&state, static_cast<unsigned long>(header.width),
                    static_cast<unsigned long>(header.height), 1, planes, appendOutput, &sink);
    jbig.enc_options()(&state, kEncoderOrder, kEncoderOptions,
                       encoderStripeLines(header.stripeLines), kMaxTemplateShiftX,
                       kMaxTemplateShiftY);
    jbig.enc_out()(&state);
    jbig.enc_free()(&state);
    if (sink.outOfMemory || sink.filled > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int64_t>(sink.filled);
}
