// SPDX-License-Identifier: Apache-2.0
// Helpers of the command-file filter's tests; see test_support.h.
#include "test_support.h"

#include "files.h"

#include <cups/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <stdexcept>

#ifndef PH_REPLYCLIENT_PATH
#error "PH_REPLYCLIENT_PATH must name the replyclient binary"
#endif

namespace cftest {

namespace {

// The client's folder with its answers folder inside.
std::string madeFolder(const std::string& folder) {
    // mkdir also fails when the folder already exists, so each client in one test folder needs a
    // name of its own.
    if (mkdir(folder.c_str(), 0755) != 0 || mkdir((folder + "/answers").c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + folder);
    }
    return folder;
}

std::vector<std::string> clientArgs(const std::string& folder,
                                    const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--save-dir", folder + "/answers"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return args;
}

} // namespace

// The order of the members matters: folder_ is initialised first, so the folder and its answers
// folder exist before server_ is given paths inside them.
ReplyClient::ReplyClient(const phtest::TempDir& dir, const std::string& name,
                         const std::vector<std::string>& extraArgs)
    : folder_(madeFolder(dir.file(name))),
      server_(PH_REPLYCLIENT_PATH, clientArgs(folder_, extraArgs), folder_ + "/port",
              folder_ + "/stdout", folder_ + "/stderr") {
    // Port 0 is taken as a failed start, so a constructed client has a port a test can connect to.
    if (server_.port() == 0) {
        throw std::runtime_error("replyclient did not start: " + server_.error());
    }
}

phtest::ProcessResult ReplyClient::finish(std::chrono::milliseconds timeout) {
    return server_.wait(timeout);
}

std::vector<std::string> ReplyClient::statusLines() const {
    std::vector<std::string> lines;
    const std::string prefix = "replyclient: ";
    for (const std::string& line : phtest::readLines(folder_ + "/stderr")) {
        // rfind with position 0 matches only at the start of the line. A line without the prefix
        // is kept whole, so other output on stderr still shows up in a test's comparison.
        lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return lines;
}

std::string ReplyClient::answer(int connection) const {
    return phtest::readFile(folder_ + "/answers/answer-" + std::to_string(connection));
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xff would be negative and index before the table.
        // As unsigned, 0x1b gives 1 and 11, hence "1b".
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0F]);
    }
    return text;
}

void writeGzipFile(const std::string& path, const std::string& text) {
    // Level 1: the tests' large files are mostly runs of one byte.
    cups_file_t* out = cupsFileOpen(path.c_str(), "w1");
    if (out == nullptr) {
        throw std::runtime_error("cannot make " + path);
    }
    const bool written =
        cupsFileWrite(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The close comes first in the condition so that it runs even after a short write. It can also
    // be the first call to report an error, since buffered compressed data is written out there.
    if (cupsFileClose(out) != 0 || !written) {
        throw std::runtime_error("cannot write " + path);
    }
}

namespace {

// Lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
std::string littleEndian32(uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    return bytes;
}

// Deflates one piece into `out`, to its end with `flush`.
void deflatePiece(z_stream* stream, const std::string& piece, int flush, std::string* out) {
    // zlib's next_in may be declared without const, but deflate only reads the input.
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream->avail_in = static_cast<uInt>(piece.size());
    unsigned char buffer[4096];
    int status = Z_OK;
    do {
        stream->next_out = buffer;
        stream->avail_out = sizeof buffer;
        status = deflate(stream, flush);
        if (status == Z_STREAM_ERROR) {
            throw std::runtime_error("deflate failed");
        }
        out->append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream->avail_out);
    } while (stream->avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

} // namespace

GzipMember gzipMember(const std::vector<std::string>& pieces) {
    GzipMember member;
    // Deflate, no flags, no time, no extra flags, Unix.
    member.header = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    z_stream stream = {};
    // Negative window bits select raw deflate, without zlib's own header and trailer; the gzip
    // ones are put together here.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    uint32_t size = 0;
    for (size_t index = 0; index < pieces.size(); ++index) {
        const std::string& piece = pieces[index];
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                    static_cast<uInt>(piece.size()));
        size += static_cast<uint32_t>(piece.size());
        // With two pieces, the first gets Z_SYNC_FLUSH and the second Z_FINISH. The stream carries
        // on between them, so later pieces can refer back to earlier ones.
        const int flush = index + 1 < pieces.size() ? Z_SYNC_FLUSH : Z_FINISH;
        deflatePiece(&stream, piece, flush, &member.deflated);
        member.pieceEnds.push_back(member.deflated.size());
    }
    // Without pieces the loop never finishes the stream. This gives a valid empty one, and
    // pieceEnds stays empty.
    if (pieces.empty()) {
        deflatePiece(&stream, "", Z_FINISH, &member.deflated);
    }
    deflateEnd(&stream);
    member.trailer = littleEndian32(static_cast<uint32_t>(crc)) + littleEndian32(size);
    return member;
}

std::string gzipMemberWithEveryHeaderField(const std::string& text) {
    const GzipMember member = gzipMember({text});
    std::string header = member.header;
    header[3] = 0x1f; // FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT
    // The extra field starts with its length, 5 in two little-endian bytes, then "xtra!", which
    // makes 7 bytes. The name and the comment each end with a zero byte.
    header += std::string("\x05\x00xtra!", 7) + "commands.txt" + '\0' + "a comment" + '\0';
    // The header's CRC is the low 16 bits of a CRC-32 over everything before it, so the flags and
    // optional fields must be in place by now.
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    header.push_back(static_cast<char>(crc & 0xff));
    header.push_back(static_cast<char>((crc >> 8) & 0xff));
    return header + member.deflated + member.trailer;
}

UniqueFd openForReading(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throw std::runtime_error("cannot open " + path);
    }
    return fd;
}

} // namespace cftest
