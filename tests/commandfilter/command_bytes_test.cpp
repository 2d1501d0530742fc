// SPDX-License-Identifier: Apache-2.0
// The command-file reader on its own, fed through a pipe, which it can
// only read forward: every member of a gzip file, each kind of damage told
// from the end after exactly the bytes before it, and plain files as they
// are.
#include "command_bytes.h"
#include "files.h"
#include "temp_dir.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

namespace {

// Writes `bytes` into a pipe from a thread of its own, in pieces of 1 to 7
// bytes, so that headers, deflate data and trailers arrive split anywhere.
// A reader that stops at damage closes its end early: the writer then sees
// EPIPE, its SIGPIPE blocked, and ends.
class PipeFeeder {
public:
    explicit PipeFeeder(std::string bytes) : pipe_(phtest::makePipe()) {
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            size_t piece = 1;
            for (size_t at = 0; at < bytes.size(); at += piece, piece = piece % 7 + 1) {
                const size_t size = std::min(piece, bytes.size() - at);
                if (write(pipe_.second.get(), bytes.data() + at, size) !=
                    static_cast<ssize_t>(size)) {
                    break;
                }
            }
            pipe_.second.reset();
        });
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;
    ~PipeFeeder() { writer_.join(); }

    UniqueFd readEnd() { return std::move(pipe_.first); }

private:
    phtest::DescriptorPair pipe_;
    std::thread writer_;
};

// Everything the reader hands out, taken byte by byte with a look at each
// byte first, or in reads of `chunk` bytes.
std::string readAll(CommandReader& reader, size_t chunk = 0) {
    std::string text;
    if (chunk == 0) {
        for (int peeked = reader.peek(); peeked != -1; peeked = reader.peek()) {
            EXPECT_EQ(reader.next(), peeked);
            text.push_back(static_cast<char>(peeked));
        }
    } else {
        std::string buffer(chunk, '\0');
        for (ssize_t got = reader.read(buffer.data(), chunk); got > 0;
             got = reader.read(buffer.data(), chunk)) {
            text.append(buffer, 0, static_cast<size_t>(got));
        }
    }
    EXPECT_EQ(reader.next(), -1);
    EXPECT_EQ(reader.position(), static_cast<off_t>(text.size()));
    return text;
}

std::string gzippedByLibcups(const std::string& text) {
    phtest::TempDir dir;
    cftest::writeGzipFile(dir.file("text.gz"), text);
    return phtest::readFile(dir.file("text.gz"));
}

TEST(CommandReader, ReadsEveryMemberThroughAPipe) {
    const std::string first = "SendXmlData.1.7.a.5000\n<ping/>";
    const std::string second = std::string(70000, '\r') + "ReportLevels\n";
    const std::string third = "GetPrinterInfo\n";
    // libcups's own gzip, an empty member, every header field, many pieces.
    const std::string file = gzippedByLibcups(first) + cftest::gzipMember({}).bytes() +
                             cftest::gzipMemberWithEveryHeaderField(second) +
                             cftest::gzipMember({"Get", "PrinterInfo", "\n"}).bytes();
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{4096}, size_t{100000}}) {
        SCOPED_TRACE("reads of " + std::to_string(chunk));
        PipeFeeder feeder(file);
        CommandReader reader(feeder.readEnd());
        EXPECT_EQ(readAll(reader, chunk), first + second + third);
        EXPECT_FALSE(reader.damaged()) << describeDamage(reader.damage());
        EXPECT_FALSE(reader.beyondBound());
    }
}

struct DamageCase {
    const char* name;
    std::string bytes;
    std::string before; // what is handed out before the damage
    CommandDamage damage;
};

TEST(CommandReader, NamesTheDamageAfterTheBytesBeforeIt) {
    const cftest::GzipMember member = cftest::gzipMember({"one\n", "two\n", "three\n"});
    const std::string whole = member.bytes();
    auto withHeaderByte = [&](size_t at, char value) {
        std::string bytes = whole;
        bytes[at] = value;
        return bytes;
    };
    auto withTrailerByteFlipped = [&](size_t at) {
        std::string trailer = member.trailer;
        trailer[at] = static_cast<char>(trailer[at] ^ 0x01);
        return member.header + member.deflated + trailer;
    };
    const std::string afterOne = member.deflated.substr(0, member.pieceEnds[0]);
    std::string wrongHeaderCrc = member.header;
    wrongHeaderCrc[3] = 0x02;
    wrongHeaderCrc += std::string("\x00\x00", 2);
    const DamageCase cases[] = {
        {"a header cut short", whole.substr(0, 9), "", CommandDamage::HeaderCut},
        {"a second member's header cut short", whole + whole.substr(0, 2), "one\ntwo\nthree\n",
         CommandDamage::HeaderCut},
        {"an extra field longer than the file",
         withHeaderByte(3, 0x04).substr(0, 10) + "\xff\xff" + member.deflated, "",
         CommandDamage::HeaderCut},
        {"a name without its zero byte", withHeaderByte(3, 0x08).substr(0, 10) + "commands.txt", "",
         CommandDamage::HeaderCut},
        {"a method other than deflate", withHeaderByte(2, 0x09), "", CommandDamage::UnknownMethod},
        {"reserved flag bits", withHeaderByte(3, static_cast<char>(0x80)), "",
         CommandDamage::ReservedFlags},
        {"a header CRC that does not match", wrongHeaderCrc + member.deflated + member.trailer, "",
         CommandDamage::HeaderCrc},
        {"deflate data cut short", member.header + afterOne, "one\n", CommandDamage::DataCut},
        // A block of the reserved type 3 right after the first flush.
        {"broken deflate data", member.header + afterOne + "\xff" + member.deflated, "one\n",
         CommandDamage::DataBroken},
        {"a trailer cut short", whole.substr(0, whole.size() - 1), "one\ntwo\nthree\n",
         CommandDamage::TrailerCut},
        {"a wrong CRC-32", withTrailerByteFlipped(0), "one\ntwo\nthree\n", CommandDamage::WrongCrc},
        {"a wrong ISIZE", withTrailerByteFlipped(4), "one\ntwo\nthree\n",
         CommandDamage::WrongLength},
        {"text after a member", whole + "four\n", "one\ntwo\nthree\n",
         CommandDamage::TrailingBytes},
        {"one byte after a member", whole + "\x1f", "one\ntwo\nthree\n",
         CommandDamage::TrailingBytes},
    };
    for (const DamageCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PipeFeeder feeder(testCase.bytes);
        CommandReader reader(feeder.readEnd());
        EXPECT_EQ(readAll(reader), testCase.before);
        EXPECT_EQ(reader.damage(), testCase.damage) << describeDamage(reader.damage());
        EXPECT_FALSE(reader.beyondBound());
    }
}

// Only 1f 8b at the start makes a file gzip: any other start, a lone 1f
// among them, is read byte for byte, 1f 8b further in included.
TEST(CommandReader, PlainFilesAreReadAsTheyAre) {
    const std::string cases[] = {
        "",
        "\x1f",
        std::string("\x1f\x8a\x08\x00 not gzip\n", 14),
        "\x8b\x1f\n",
        std::string("SendXmlData.1.3.a.5000\n\x00\x1f\x8b", 26) + std::string(100000, 'x'),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(cftest::hexOf(bytes.substr(0, 8)));
        PipeFeeder feeder(bytes);
        CommandReader reader(feeder.readEnd());
        EXPECT_EQ(readAll(reader, 4096), bytes);
        EXPECT_FALSE(reader.damaged()) << describeDamage(reader.damage());
    }
}

// A failed read is no end of the file either.
TEST(CommandReader, AFailedReadIsDamage) {
    phtest::TempDir dir;
    CommandReader reader(UniqueFd(open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)));
    EXPECT_EQ(reader.next(), -1);
    EXPECT_EQ(reader.damage(), CommandDamage::ReadFailed);
    EXPECT_EQ(reader.readError(), EISDIR);
}

} // namespace
