// SPDX-License-Identifier: Apache-2.0
// Fuzz target: jbigenc's input stream (page headers and bitmaps) through
// the worker's page loop and the real JBIG-KIT encoder. The frames it
// writes must parse back exactly: a length in front of each, nothing left
// over.
//
// A 16-byte header may ask for a bitmap of up to 256 MiB, which the worker
// then reserves and waits for; at that cost a campaign never gets deep. So
// the stream is cut before the first page whose bitmap is larger than
// kMaxFuzzBitmap: the worker's own limits are unchanged, and headers that
// the worker refuses on sight still reach it whatever they ask for.
#include "fuzz_support.h"
#include "jbig_table.h"
#include "page_loop.h"
#include "page_wire.h"

#include <array>
#include <unistd.h>
#include <vector>

namespace {

JbigTable* jbig;
MemFile* input;
MemFile* output;

constexpr size_t kMaxFuzzBitmap = 64 * 1024;

// The length of the stream up to the first page that asks for more than
// kMaxFuzzBitmap; the whole stream when none does.
size_t boundedLength(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= kPageHeaderSize) {
        const PageHeader header = decodePageHeader(
            std::span<const unsigned char, kPageHeaderSize>(data + at, kPageHeaderSize));
        if (classifyPage(header) != PageShape::Encodable) {
            return size;
        }
        const size_t bitmap = bitmapBytes(header);
        if (bitmap > kMaxFuzzBitmap) {
            return at;
        }
        if (bitmap > size - at - kPageHeaderSize) {
            return size;
        }
        at += kPageHeaderSize + bitmap;
    }
    return size;
}

std::vector<unsigned char> readBack(int fd) {
    std::vector<unsigned char> bytes;
    std::array<unsigned char, 65536> chunk{};
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0) {
            fuzzFailure("reading the frames back failed");
        }
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
        at += got;
    }
}

void checkFrames(const std::vector<unsigned char>& frames) {
    size_t at = 0;
    while (at < frames.size()) {
        if (frames.size() - at < kFrameLengthSize) {
            fuzzFailure("a frame length is cut short");
        }
        const std::int32_t length = decodeFrameLength(
            std::span<const unsigned char, kFrameLengthSize>(frames.data() + at, kFrameLengthSize));
        at += kFrameLengthSize;
        if (length <= 0 || static_cast<size_t>(length) > frames.size() - at) {
            fuzzFailure("a frame length disagrees with the bytes written");
        }
        at += static_cast<size_t>(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    JbigTablePtr table = loadJbigTable(kJbigLibraryNames);
    if (!table) {
        fuzzFailure("JBIG-KIT does not load");
    }
    jbig = table.release();
    input = new MemFile;
    output = new MemFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input->assign(data, boundedLength(data, size));
    output->assign(nullptr, 0);
    runPageLoop(*jbig, input->fd(), output->fd());
    checkFrames(readBack(output->fd()));
    return 0;
}
