// SPDX-License-Identifier: Apache-2.0
// Frame plumbing for talking to jbigenc over pipes.
#include "worker_link.h"

#include "full_io.h"

#include <array>

// Puts the page header and then the bitmap on the pipe, and in the other direction reads a length
// field followed by that many bytes; a short transfer either way is a failure.
bool sendPage(int fd, const PageHeader& header, std::span<const unsigned char> bitmap) {
    std::array<unsigned char, kPageHeaderSize> bytes{};
    encodePageHeader(header, bytes);
    return writeFull(fd, bytes.data(), bytes.size()).complete() &&
           writeFull(fd, bitmap.data(), bitmap.size()).complete();
}

FrameRead readFrame(int fd, std::vector<unsigned char>& data) {
    std::array<unsigned char, kFrameLengthSize> lengthBytes{};
    const FdResult got = readFull(fd, lengthBytes.data(), lengthBytes.size());
    // Only an end before the first length byte is clean; an end partway through the field falls to
    // Broken below.
    if (got.end == FdEnd::EndOfFile && got.done == 0) {
        return FrameRead::End;
    }
    if (!got.complete()) {
        return FrameRead::Broken;
    }
    const std::int32_t length = decodeFrameLength(lengthBytes);
    if (length < 0) {
        return FrameRead::Broken;
    }
    data.resize(static_cast<std::size_t>(length));
    return readFull(fd, data.data(), data.size()).complete() ? FrameRead::Frame : FrameRead::Broken;
}
