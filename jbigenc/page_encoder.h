// SPDX-License-Identifier: Apache-2.0
// One page through the JBIG-KIT encoder: the output buffer that collects a
// page's compressed data, the encoder's output callback, and the four calls.
#pragma once

#include "jbig_table.h"
#include "malloc_ptr.h"
#include "page_wire.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Holds one page's compressed data; reused from page to page and grown when
// a page needs more room. The encoder's output has no useful upper bound
// (a small page's output is dominated by its fixed header, noise can exceed
// the bitmap), so the size is never trusted in advance.
class OutputBuffer {
public:
    // Makes room for at least `bytes`. False when memory runs out; the
    // contents and capacity are then unchanged.
    bool reserve(std::size_t bytes);

    unsigned char* data() const { return bytes_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    MallocPtr<unsigned char> bytes_;
    std::size_t capacity_ = 0;
};

// The argument of the encoder's output callback, one per page.
struct OutputSink {
    OutputBuffer* buffer;
    std::uint64_t filled;
    bool outOfMemory; // a piece could not be kept: the page is lost
};

// The encoder's output callback: appends one piece to the sink's buffer.
void appendOutput(unsigned char* start, std::size_t length, void* sink);

// Encodes `bitmap` (an encodable page laid out as `header` says) into
// `output`. Returns the number of bytes produced, or a negative value when
// the page's output could not be kept or does not fit a frame.
std::int64_t encodePage(const JbigTable& jbig, const PageHeader& header, unsigned char* bitmap,
                        OutputBuffer& output);
