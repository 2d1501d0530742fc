// SPDX-License-Identifier: Apache-2.0
// The far end of procwrap_bench's ping-pong floor: it is started exactly
// like the worker (--cmd_fd=N --res_fd=M), maps what the worker maps (it
// links the same libraries) and speaks the same framing, but does nothing
// with a request beyond reading it whole, except that CMD_WRITER_NEW loads
// the two driver libraries under the root it names and CMD_RELEASE unloads
// them, through the same loader as the worker: a conversation's floor
// includes what loading them costs in a process like the worker's. Each
// request is
// answered with the next of the reply frames recorded from the real worker
// (the file named by PH_PINGPONG_REPLIES, frames back to back, taken in
// turn and from the start again after the last), so both ends move the
// same bytes per step as in a conversation with the worker.
//
// Request: int16 commandId, int16 payloadLength, payload.
// Reply:   int16 commandId, int16 result, int16 payloadLength, payload.
// All little-endian. End of file between requests is the clean end.
#include "full_io.h"
#include "library_tables.h"
#include "procwrap_client.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kRequestHeader = 4;
constexpr std::size_t kReplyHeader = 6;
constexpr std::size_t kMaxPayload = 32767;

int16_t le16(const unsigned char* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

std::optional<int> fdOption(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, name.size()) == name) {
            char* end = nullptr;
            const long value = std::strtol(argv[i] + name.size(), &end, 10);
            if (end != argv[i] + name.size() && *end == '\0' && value >= 0 && value < 65536) {
                return static_cast<int>(value);
            }
        }
    }
    return std::nullopt;
}

// The recorded reply frames, each checked to be whole.
std::optional<std::vector<Bytes>> loadReplies(const char* path) {
    if (path == nullptr) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at < all.size()) {
        if (all.size() - at < kReplyHeader) {
            return std::nullopt;
        }
        const int16_t length = le16(all.data() + at + 4);
        const std::size_t size = kReplyHeader + static_cast<std::size_t>(length < 0 ? 0 : length);
        if (length < 0 || all.size() - at < size) {
            return std::nullopt;
        }
        frames.emplace_back(all.begin() + static_cast<long>(at),
                            all.begin() + static_cast<long>(at + size));
        at += size;
    }
    if (frames.empty()) {
        return std::nullopt;
    }
    return frames;
}

// The two libraries while a conversation holds them.
struct Libraries {
    XmlWrapTable xml = {};
    CommTable comm = {};
};

// What the worker does to the libraries for the request in hand; false
// when they cannot be loaded, which would leave the floor too low.
bool touchLibraries(int16_t commandId, const std::vector<unsigned char>& payload, int16_t length,
                    Libraries& libraries) {
    if (commandId == procwrap_client::WriterNew) {
        const std::string root(payload.begin(), payload.begin() + length);
        return xmlWrapTableLoad(&libraries.xml, root.c_str()) == 0 &&
               commTableLoad(&libraries.comm, root.c_str()) == 0;
    }
    if (commandId == procwrap_client::Release && libraries.xml.libraryHandle() != nullptr) {
        libraries.xml.Cleanup()();
        xmlWrapTableUnload(&libraries.xml);
        commTableUnload(&libraries.comm);
    }
    return true;
}

// 0 at a clean end, 1 when the client breaks the framing or goes mid-frame.
int serve(int cmdFd, int resFd, const std::vector<Bytes>& replies) {
    unsigned char header[kRequestHeader];
    std::vector<unsigned char> payload(kMaxPayload);
    Libraries libraries;
    for (std::size_t turn = 0;; turn = (turn + 1) % replies.size()) {
        const FdResult got = readFull(cmdFd, header, sizeof header);
        if (got.end == FdEnd::EndOfFile && got.done == 0) {
            return 0;
        }
        const int16_t length = le16(header + 2);
        if (!got.complete() || length < 0 ||
            !readFull(cmdFd, payload.data(), static_cast<std::size_t>(length)).complete() ||
            !touchLibraries(le16(header), payload, length, libraries) ||
            !writeFull(resFd, replies[turn].data(), replies[turn].size()).complete()) {
            return 1;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // The worker has libcups mapped from its start; so must its floor, or
    // the first library load would pay for mapping it.
    (void)cupsGetOption("keep-libcups-mapped", 0, nullptr);
    const std::optional<int> cmdFd = fdOption(argc, argv, "--cmd_fd=");
    const std::optional<int> resFd = fdOption(argc, argv, "--res_fd=");
    if (!cmdFd || !resFd) {
        std::fputs("usage: procwrap_bench_echo --cmd_fd=N --res_fd=M "
                   "(replies in PH_PINGPONG_REPLIES)\n",
                   stderr);
        return 2;
    }
    const std::optional<std::vector<Bytes>> replies =
        loadReplies(std::getenv("PH_PINGPONG_REPLIES"));
    if (!replies) {
        std::fputs("procwrap_bench_echo: no usable reply frames in PH_PINGPONG_REPLIES\n", stderr);
        return 2;
    }
    const int status = serve(*cmdFd, *resFd, *replies);
    close(*cmdFd);
    close(*resFd);
    return status;
}
