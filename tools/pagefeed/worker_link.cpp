// Frame plumbing for talking to jbigenc over pipes.
#include "worker_link.h"

#include <array>
#include <cerrno>
#include <unistd.h>

bool writeAll(int fd, std::span<const unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::size_t readAll(int fd, std::span<unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool sendPage(int fd, const PageHeader& header, std::span<const unsigned char> bitmap) {
    std::array<unsigned char, kPageHeaderSize> bytes{};
    encodePageHeader(header, bytes);
    return writeAll(fd, bytes) && writeAll(fd, bitmap);
}

FrameRead readFrame(int fd, std::vector<unsigned char>& data) {
    std::array<unsigned char, kFrameLengthSize> lengthBytes{};
    const std::size_t got = readAll(fd, lengthBytes);
    if (got == 0) {
        return FrameRead::End;
    }
    if (got < lengthBytes.size()) {
        return FrameRead::Broken;
    }
    const std::int32_t length = decodeFrameLength(lengthBytes);
    if (length < 0) {
        return FrameRead::Broken;
    }
    data.resize(static_cast<std::size_t>(length));
    return readAll(fd, data) == data.size() ? FrameRead::Frame : FrameRead::Broken;
}
