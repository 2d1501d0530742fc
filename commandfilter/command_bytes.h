// SPDX-License-Identifier: Apache-2.0
// Every byte the filter takes from its command file: expanded when the file
// is gzip, counted against one bound, never a step back, and with a clear
// difference between the file's end and damage.
//
// A file whose first two bytes are 1f 8b is gzip (RFC 1952); anything else
// is read as it is. Of a gzip file every member is read, one after the
// other, as gzip itself reads them:
//
//   member  = header, raw deflate data, trailer
//   header  = 1f 8b, method (8: deflate), flags, 4 bytes time, extra
//             flags, system; then, as the flags say, FEXTRA (2-byte
//             little-endian length and that many bytes), FNAME and
//             FCOMMENT (each up to a zero byte), FHCRC (the low 16 bits of
//             the CRC-32 of the header so far); flag bits 0xe0 are reserved
//   trailer = CRC-32 of the expanded bytes, then their count modulo 2^32
//             (ISIZE), each 4 bytes little-endian
//
// Damage is a header, data or trailer cut short, a method other than
// deflate, reserved flags, broken deflate data, a CRC or ISIZE that does
// not match, bytes after a member that start no member, or a failed read.
// The bytes expanded before the damage are handed out; then the reader
// answers as at an end, and damaged() tells the two apart. libcups's own
// reader answers both alike, which let a cut or corrupt file pass for a
// complete one.
//
// The bound counts expanded bytes: 1 MiB of gzip stands for 1 GiB of lines,
// so nothing past kMaxCommandFileBytes of them is ever handed out. The
// reader looks ahead only within what it has already expanded, and expands
// nothing twice, so a file costs time in proportion to what is read.
#pragma once

#include "unique_fd.h"

#include <sys/types.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

// The largest command file read: room for a few of the largest payloads.
inline constexpr off_t kMaxCommandFileBytes = 64 * 1024 * 1024;

// What kept a command file from being read to its true end.
enum class CommandDamage {
    None,
    ReadFailed,    // read(2) failed; readError() holds its errno
    NoMemory,      // zlib had no memory for its state
    HeaderCut,     // a member header cut short
    UnknownMethod, // a compression method other than deflate
    ReservedFlags, // reserved flag bits set
    HeaderCrc,     // a header CRC that does not match the header
    DataCut,       // the deflate data cut short
    DataBroken,    // data that is not deflate
    TrailerCut,    // a member trailer cut short
    WrongCrc,      // a CRC-32 that does not match the expanded bytes
    WrongLength,   // an ISIZE that does not match the expanded bytes
    TrailingBytes, // bytes after a member that start no member
};

// A few words on the damage, for people ("a member trailer is cut short").
const char* describeDamage(CommandDamage damage);

// The one owner of the command file's descriptor, buffers and inflate
// state. It cannot be moved: zlib's state points back at its z_stream.
class CommandReader {
public:
    explicit CommandReader(UniqueFd fd);
    ~CommandReader();
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

    int descriptor() const { return fd_.get(); }

    // The next byte, or -1 at the end, at the bound or at damage.
    int next();
    // The byte next would give, without taking it.
    int peek();
    // Up to `size` bytes, fewer at the end, at the bound or at damage; -1
    // when none were left.
    ssize_t read(char* into, size_t size);

    // Whether the file goes on past the bound: the reading stopped there,
    // not at the file's end.
    bool beyondBound();
    // Whether the reading stopped at damage rather than at the end.
    bool damaged() const { return damage_ != CommandDamage::None; }
    CommandDamage damage() const { return damage_; }
    // The errno of a failed read (CommandDamage::ReadFailed), else 0.
    int readError() const { return readError_; }
    // Expanded bytes handed out so far.
    off_t position() const { return position_; }

private:
    enum class Stage { Start, Plain, Header, Data, Trailer, BetweenMembers, Ended };

    static constexpr size_t kInputSize = 16 * 1024;
    static constexpr size_t kOutputSize = 64 * 1024;

    bool available() const { return outPos_ < outEnd_; }
    bool fill();
    void step();
    struct HeaderScan;

    void chooseFormat();
    void readPlain();
    int headerByte(HeaderScan& scan);
    void skipOptionalFields(HeaderScan& scan, int flags);
    void readMemberHeader();
    void startMemberData();
    void inflateSome();
    void checkTrailer();
    void startNextMember();

    ssize_t readSome(unsigned char* into, size_t size);
    bool ensureInput(size_t count);
    int inputByte();
    bool startsMember();
    void fail(CommandDamage damage);

    UniqueFd fd_;
    Stage stage_ = Stage::Start;
    CommandDamage damage_ = CommandDamage::None;
    int readError_ = 0;
    off_t position_ = 0;

    z_stream stream_ = {};
    bool inflating_ = false; // stream_ holds an inflate state to end
    uLong memberCrc_ = 0;
    uint32_t memberSize_ = 0; // modulo 2^32, as ISIZE counts

    // Unread compressed (or, before the format is known, raw) bytes are
    // input_[inPos_, inEnd_); expanded bytes not yet handed out are
    // output_[outPos_, outEnd_).
    size_t inPos_ = 0;
    size_t inEnd_ = 0;
    size_t outPos_ = 0;
    size_t outEnd_ = 0;
    unsigned char input_[kInputSize];
    unsigned char output_[kOutputSize];
};
