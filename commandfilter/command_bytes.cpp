// SPDX-License-Identifier: Apache-2.0
// Bounded, forward-only reading of the command file, gzip expanded with
// zlib; see command_bytes.h for the format and what counts as damage.
#include "command_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr unsigned char kGzipId1 = 0x1f;
constexpr unsigned char kGzipId2 = 0x8b;
constexpr int kMethodDeflate = 8;

constexpr int kFlagHeaderCrc = 0x02;
constexpr int kFlagExtra = 0x04;
constexpr int kFlagName = 0x08;
constexpr int kFlagComment = 0x10;
constexpr int kFlagsReserved = 0xe0;

// The bytes of the header after the flags: time, extra flags, system.
constexpr int kHeaderTailBytes = 6;
constexpr size_t kTrailerBytes = 8;

uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

const char* describeDamage(CommandDamage damage) {
    switch (damage) {
    case CommandDamage::None:
        return "not damaged";
    case CommandDamage::ReadFailed:
        return "a read failed";
    case CommandDamage::NoMemory:
        return "no memory to expand it";
    case CommandDamage::HeaderCut:
        return "a member header is cut short";
    case CommandDamage::UnknownMethod:
        return "a member header names a compression method other than deflate";
    case CommandDamage::ReservedFlags:
        return "a member header has reserved flag bits set";
    case CommandDamage::HeaderCrc:
        return "a member header does not match its CRC";
    case CommandDamage::DataCut:
        return "the compressed data is cut short";
    case CommandDamage::DataBroken:
        return "the compressed data is broken";
    case CommandDamage::TrailerCut:
        return "a member trailer is cut short";
    case CommandDamage::WrongCrc:
        return "a member's CRC-32 does not match its expanded bytes";
    case CommandDamage::WrongLength:
        return "a member's length (ISIZE) does not match its expanded bytes";
    case CommandDamage::TrailingBytes:
        return "bytes after a member start no member";
    }
    return "damaged";
}

CommandReader::CommandReader(UniqueFd fd) : fd_(std::move(fd)) {}

CommandReader::~CommandReader() {
    if (inflating_) {
        inflateEnd(&stream_);
    }
}

int CommandReader::next() {
    if (position_ >= kMaxCommandFileBytes || (!available() && !fill())) {
        return -1;
    }
    ++position_;
    return output_[outPos_++];
}

int CommandReader::peek() {
    if (position_ >= kMaxCommandFileBytes || (!available() && !fill())) {
        return -1;
    }
    return output_[outPos_];
}

ssize_t CommandReader::read(char* into, size_t size) {
    const size_t left = static_cast<size_t>(kMaxCommandFileBytes - position_);
    const size_t allowed = std::min(size, left);
    size_t done = 0;
    while (done < allowed && (available() || fill())) {
        const size_t piece = std::min(allowed - done, outEnd_ - outPos_);
        std::memcpy(into + done, output_ + outPos_, piece);
        outPos_ += piece;
        done += piece;
    }
    position_ += static_cast<off_t>(done);
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

// Past the bound the reader still expands, never hands out: whether one
// more byte exists is all that is asked.
bool CommandReader::beyondBound() {
    return position_ >= kMaxCommandFileBytes && (available() || fill());
}

// Called only when every expanded byte has been handed out, so the output
// buffer starts afresh; false at the end or at damage.
bool CommandReader::fill() {
    outPos_ = 0;
    outEnd_ = 0;
    while (outEnd_ == 0 && stage_ != Stage::Ended) {
        step();
    }
    return outEnd_ > 0;
}

// One step of the file's reading; a step may hand out no bytes (a header,
// a trailer, deflate input that yields nothing yet).
void CommandReader::step() {
    switch (stage_) {
    case Stage::Start:
        chooseFormat();
        break;
    case Stage::Plain:
        readPlain();
        break;
    case Stage::Header:
        readMemberHeader();
        break;
    case Stage::Data:
        inflateSome();
        break;
    case Stage::Trailer:
        checkTrailer();
        break;
    case Stage::BetweenMembers:
        startNextMember();
        break;
    case Stage::Ended:
        break;
    }
}

// Only the first two bytes decide: a file of one byte, or of none, is
// plain.
void CommandReader::chooseFormat() {
    if (startsMember()) {
        stage_ = Stage::Header;
    } else if (!damaged()) {
        stage_ = Stage::Plain;
    }
}

// The bytes chooseFormat looked at go out first, then the file straight
// into the output buffer.
void CommandReader::readPlain() {
    if (inPos_ < inEnd_) {
        const size_t kept = inEnd_ - inPos_;
        std::memcpy(output_, input_ + inPos_, kept);
        outEnd_ = kept;
        inPos_ = inEnd_ = 0;
        return;
    }
    const ssize_t got = readSome(output_, kOutputSize);
    if (got > 0) {
        outEnd_ = static_cast<size_t>(got);
    } else if (got == 0) {
        stage_ = Stage::Ended;
    } else {
        fail(CommandDamage::ReadFailed);
    }
}

// A member header as it is read: the CRC of its bytes so far, and whether
// the file ended inside it.
struct CommandReader::HeaderScan {
    uLong crc = crc32(0L, Z_NULL, 0);
    bool cut = false;
};

// After the file's end every byte reads as 0, so the fields still to come
// end at once and the header counts as cut short.
int CommandReader::headerByte(HeaderScan& scan) {
    const int byte = scan.cut ? -1 : inputByte();
    if (byte < 0) {
        scan.cut = true;
        return 0;
    }
    const auto value = static_cast<unsigned char>(byte);
    scan.crc = crc32(scan.crc, &value, 1);
    return value;
}

// FEXTRA, FNAME and FCOMMENT, in this order. A name or a comment ends with
// a zero byte; without it the header runs to the file's end.
void CommandReader::skipOptionalFields(HeaderScan& scan, int flags) {
    if ((flags & kFlagExtra) != 0) {
        const int low = headerByte(scan);
        const int extraLength = low | headerByte(scan) << 8;
        for (int index = 0; index < extraLength && !scan.cut; ++index) {
            (void)headerByte(scan);
        }
    }
    for (const int textFlag : {kFlagName, kFlagComment}) {
        if ((flags & textFlag) != 0) {
            while (headerByte(scan) != 0) {
            }
        }
    }
}

// The header is read a byte at a time: it is short, and whatever read
// sizes the descriptor gives, the deflate data starts right after it.
void CommandReader::readMemberHeader() {
    HeaderScan scan;
    (void)headerByte(scan); // the two identifying bytes, checked already
    (void)headerByte(scan);
    const int method = headerByte(scan);
    const int flags = headerByte(scan);
    if (!scan.cut && method != kMethodDeflate) {
        fail(CommandDamage::UnknownMethod);
        return;
    }
    if (!scan.cut && (flags & kFlagsReserved) != 0) {
        fail(CommandDamage::ReservedFlags);
        return;
    }
    for (int index = 0; index < kHeaderTailBytes; ++index) {
        (void)headerByte(scan);
    }
    skipOptionalFields(scan, flags);
    if ((flags & kFlagHeaderCrc) != 0) {
        const uLong expected = scan.crc & 0xffffU;
        const int low = headerByte(scan);
        const int stored = low | headerByte(scan) << 8;
        if (!scan.cut && static_cast<uLong>(stored) != expected) {
            fail(CommandDamage::HeaderCrc);
            return;
        }
    }
    if (scan.cut) {
        fail(CommandDamage::HeaderCut);
        return;
    }
    startMemberData();
}

// One inflate state serves every member: reset, not made anew.
void CommandReader::startMemberData() {
    if (inflating_) {
        if (inflateReset(&stream_) != Z_OK) {
            fail(CommandDamage::NoMemory);
            return;
        }
    } else {
        stream_ = {};
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            fail(CommandDamage::NoMemory);
            return;
        }
        inflating_ = true;
    }
    memberCrc_ = crc32(0L, Z_NULL, 0);
    memberSize_ = 0;
    stage_ = Stage::Data;
}

// Bytes that inflate hands out before it finds broken data are bytes of
// the file; they go out, and the damage shows after them.
void CommandReader::inflateSome() {
    if (inPos_ == inEnd_ && !ensureInput(1)) {
        fail(CommandDamage::DataCut);
        return;
    }
    stream_.next_in = input_ + inPos_;
    stream_.avail_in = static_cast<uInt>(inEnd_ - inPos_);
    stream_.next_out = output_;
    stream_.avail_out = static_cast<uInt>(kOutputSize);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    inPos_ = inEnd_ - stream_.avail_in;
    outEnd_ = kOutputSize - stream_.avail_out;
    if (outEnd_ > 0) {
        memberCrc_ = crc32(memberCrc_, output_, static_cast<uInt>(outEnd_));
        memberSize_ += static_cast<uint32_t>(outEnd_);
    }
    switch (status) {
    case Z_OK:
        break;
    case Z_STREAM_END:
        stage_ = Stage::Trailer;
        break;
    case Z_MEM_ERROR:
        fail(CommandDamage::NoMemory);
        break;
    default:
        // With input and room for output, inflate always makes progress,
        // so any other answer (Z_DATA_ERROR above all) is broken data.
        fail(CommandDamage::DataBroken);
        break;
    }
}

void CommandReader::checkTrailer() {
    unsigned char trailer[kTrailerBytes];
    for (unsigned char& byte : trailer) {
        const int value = inputByte();
        if (value < 0) {
            fail(CommandDamage::TrailerCut);
            return;
        }
        byte = static_cast<unsigned char>(value);
    }
    if (littleEndian32(trailer) != (memberCrc_ & 0xffffffffU)) {
        fail(CommandDamage::WrongCrc);
    } else if (littleEndian32(trailer + 4) != memberSize_) {
        fail(CommandDamage::WrongLength);
    } else {
        stage_ = Stage::BetweenMembers;
    }
}

// After a member the file ends, or another member starts; anything else
// is damage, never dropped in silence.
void CommandReader::startNextMember() {
    if (!ensureInput(1)) {
        if (!damaged()) {
            stage_ = Stage::Ended;
        }
        return;
    }
    if (startsMember()) {
        stage_ = Stage::Header;
    } else {
        fail(CommandDamage::TrailingBytes);
    }
}

ssize_t CommandReader::readSome(unsigned char* into, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_.get(), into, size);
        if (got >= 0) {
            return got;
        }
        // SIGTERM is caught without SA_RESTART; the loop decides whether
        // to go on, not the read.
        if (errno != EINTR) {
            readError_ = errno;
            return -1;
        }
    }
}

// At least `count` (1 or 2) unread input bytes; false at the end of the
// file, or after a failed read, which is damage.
bool CommandReader::ensureInput(size_t count) {
    while (inEnd_ - inPos_ < count) {
        // Only the last byte can be left over here: moving it is cheap.
        std::memmove(input_, input_ + inPos_, inEnd_ - inPos_);
        inEnd_ -= inPos_;
        inPos_ = 0;
        const ssize_t got = readSome(input_ + inEnd_, kInputSize - inEnd_);
        if (got < 0) {
            fail(CommandDamage::ReadFailed);
            return false;
        }
        if (got == 0) {
            return false;
        }
        inEnd_ += static_cast<size_t>(got);
    }
    return true;
}

int CommandReader::inputByte() {
    return ensureInput(1) ? input_[inPos_++] : -1;
}

// Whether the unread input starts with a gzip member's two identifying
// bytes; it takes none of them.
bool CommandReader::startsMember() {
    return ensureInput(2) && input_[inPos_] == kGzipId1 && input_[inPos_ + 1] == kGzipId2;
}

// The first damage found is the one kept; nothing is read after it.
void CommandReader::fail(CommandDamage damage) {
    if (damage_ == CommandDamage::None) {
        damage_ = damage;
    }
    stage_ = Stage::Ended;
}
