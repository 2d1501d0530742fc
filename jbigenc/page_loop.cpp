// SPDX-License-Identifier: Apache-2.0
// The page loop of jbigenc. Every way out of a page ends the run: after a
// failure the position on the input stream is no longer known, so the
// worker stops instead of guessing where the next header starts.
#include "page_loop.h"

#include "malloc_ptr.h"
#include "page_encoder.h"
#include "page_wire.h"
#include "stop_request.h"
#include "stream_io.h"

#include <array>
#include <cstdlib>

namespace {

enum class PageOutcome { FrameWritten, RunEnds };

struct PageContext {
    const JbigTable& jbig;
    int inFd;
    int outFd;
    OutputBuffer output;
};

bool readHeader(PageContext& context, PageHeader& header) {
    std::array<unsigned char, kPageHeaderSize> bytes{};
    if (!readInput(context.inFd, bytes)) {
        return false;
    }
    header = decodePageHeader(bytes);
    return true;
}

using Bitmap = MallocPtr<unsigned char>;

// Every byte is overwritten by the read before anyone looks at it, so the
// bitmap is not zero-filled: for an A4 page that would be megabytes of
// stores per page for nothing.
Bitmap readBitmap(PageContext& context, std::size_t size) {
    Bitmap bitmap(static_cast<unsigned char*>(std::malloc(size)));
    if (!bitmap || !readInput(context.inFd, {bitmap.get(), size})) {
        return nullptr;
    }
    return bitmap;
}

bool writeFrame(PageContext& context, std::int32_t length) {
    std::array<unsigned char, kFrameLengthSize> lengthBytes{};
    encodeFrameLength(length, lengthBytes);
    if (!writeOutput(context.outFd, lengthBytes)) {
        return false;
    }
    return writeOutput(context.outFd, {context.output.data(), static_cast<std::size_t>(length)});
}

PageOutcome runOnePage(PageContext& context) {
    PageHeader header;
    if (!readHeader(context, header) || classifyPage(header) != PageShape::Encodable) {
        return PageOutcome::RunEnds;
    }
    const std::size_t size = bitmapBytes(header);
    Bitmap bitmap = readBitmap(context, size);
    // Twice the bitmap covers nearly every page. The exceptions are tiny
    // pages, whose 20-byte image header alone outgrows it, and narrow pages
    // cut into one-line stripes; the output callback grows the buffer then.
    if (!bitmap || !context.output.reserve(size * 2)) {
        return PageOutcome::RunEnds;
    }
    const std::int64_t length = encodePage(context.jbig, header, bitmap.get(), context.output);
    if (length < 0 || !writeFrame(context, static_cast<std::int32_t>(length))) {
        return PageOutcome::RunEnds;
    }
    return PageOutcome::FrameWritten;
}

} // namespace

void runPageLoop(const JbigTable& jbig, int inFd, int outFd) {
    PageContext context{jbig, inFd, outFd, {}};
    while (runOnePage(context) == PageOutcome::FrameWritten) {
        if (stopRequested != 0) {
            break;
        }
    }
}
