// SPDX-License-Identifier: Apache-2.0
// Unit tests of the jbigenc worker's parts: the wire layout, the stream
// reads and writes, the output buffer, and loading the library table.
#include "jbig_table.h"
#include "page_encoder.h"
#include "page_wire.h"
#include "stop_request.h"
#include "stream_io.h"

#include "files.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <numeric>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the worker's parts inside the test program, without starting the worker. Tables of cases
// run through the wire encoders and decoders, a connected pair of descriptors feeds the stream
// functions, and the output buffer and library table are inspected directly. The stream tests
// share a fixture in which closing the writing end gives the reader its end of input. The signal
// test also works through the process-wide stop flag and the SIGUSR1 handler, so it puts both back
// before it ends.
struct HeaderCase {
    Bytes bytes;
    PageHeader header;
};

// Distinct byte values make a swapped byte show: 1, 2, 3, 4 must decode as 0x04030201. In the last
// case the 1 at offset 12 is bit 32 of the stripe count, so keeping only the low 32 bits would
// give 0 instead of 0x100000000.
TEST(JbigencWire, HeaderFieldsAreLittleEndianAndSigned) {
    const std::vector<HeaderCase> cases = {
        {{0x40, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {64, 8, 0}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8},
         {0x04030201, 0x08070605, 0x0807060504030201u}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF},
         {-1, -2, UINT64_MAX}},
        {{0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 0, 0, 0},
         {INT32_MIN, INT32_MAX, 0x100000000u}},
    };
    for (const HeaderCase& c : cases) {
        const PageHeader decoded =
            decodePageHeader(std::span<const unsigned char, kPageHeaderSize>(c.bytes));
        EXPECT_EQ(decoded.width, c.header.width);
        EXPECT_EQ(decoded.height, c.header.height);
        EXPECT_EQ(decoded.stripeLines, c.header.stripeLines);
        // The same case is then run backwards, from the fields to the bytes, so encoder and
        // decoder cannot agree on a shared wrong layout.
        Bytes encoded(kPageHeaderSize);
        encodePageHeader(c.header, std::span<unsigned char, kPageHeaderSize>(encoded));
        EXPECT_EQ(encoded, c.bytes);
    }
}

TEST(JbigencWire, FrameLengthIsSigned32LittleEndian) {
    const std::vector<std::pair<std::int32_t, Bytes>> cases = {
        {0, {0, 0, 0, 0}},
        {10, {0x0A, 0, 0, 0}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {INT32_MIN, {0, 0, 0, 0x80}},
    };
    for (const auto& [length, bytes] : cases) {
        Bytes encoded(kFrameLengthSize);
        encodeFrameLength(length, std::span<unsigned char, kFrameLengthSize>(encoded));
        EXPECT_EQ(encoded, bytes) << length;
        EXPECT_EQ(decodeFrameLength(std::span<const unsigned char, kFrameLengthSize>(bytes)),
                  length);
    }
}

struct ShapeCase {
    std::int32_t width;
    std::int32_t height;
    PageShape shape;
    std::size_t bitmapSize; // for encodable pages
};

// A zero dimension wins over a negative one, so 0 x -5 ends the run, while -8 x -16 is refused
// although its product is 128. For 4960 x 7016 a row takes 4960 / 8 = 620 bytes, which makes
// 4349920 in all.
TEST(JbigencWire, OnlyLayoutsTheEncoderCanTakeAreEncodable) {
    const std::vector<ShapeCase> cases = {
        {64, 8, PageShape::Encodable, 64},
        {8, 1, PageShape::Encodable, 1},
        {4960, 7016, PageShape::Encodable, 620 * 7016},
        {8, 268435455, PageShape::Encodable, 268435455}, // 2^31 - 8 pixels
        {0, 8, PageShape::EndOfRun, 0},
        {8, 0, PageShape::EndOfRun, 0},
        {0, 0, PageShape::EndOfRun, 0},
        {0, -5, PageShape::EndOfRun, 0},
        {13, 8, PageShape::Unencodable, 0}, // rows not whole bytes
        {7, 1, PageShape::Unencodable, 0},  // 1 to 7 pixels
        {-8, 8, PageShape::Unencodable, 0},
        {8, -1, PageShape::Unencodable, 0},
        {-8, -16, PageShape::Unencodable, 0},      // product positive
        {65536, 65536, PageShape::Unencodable, 0}, // product wraps to 0
        {8, 268435456, PageShape::Unencodable, 0}, // exactly 2^31 pixels
        {INT32_MIN, -1, PageShape::Unencodable, 0},
    };
    for (const ShapeCase& c : cases) {
        const PageHeader header{c.width, c.height, 0};
        EXPECT_EQ(classifyPage(header), c.shape) << c.width << " x " << c.height;
        // The size is checked for encodable shapes only; the 0 in the other rows is a filler, not
        // an expected result.
        if (c.shape == PageShape::Encodable) {
            EXPECT_EQ(bitmapBytes(header), c.bitmapSize) << c.width << " x " << c.height;
        }
    }
}

// ---- stream reads and writes ---------------------------------------------

class JbigencStreamIo : public ::testing::Test {
protected:
    void closeWriter() { ends_.second.reset(); }
    int reader() const { return ends_.first.get(); }
    int writer() const { return ends_.second.get(); }

    // GoogleTest builds a new fixture object for each test, so every test gets its own pair and
    // one that closes its writer does not disturb the next.
    phtest::DescriptorPair ends_ = phtest::makeSocketPair();
};

TEST_F(JbigencStreamIo, ReadCollectsInputThatArrivesOneByteAtATime) {
    Bytes sent(kPageHeaderSize);
    std::iota(sent.begin(), sent.end(), 1);
    std::thread feeder([&] {
        for (unsigned char byte : sent) {
            // The pause lets the reader take each byte before the next arrives, so readInput has
            // to carry on after many short reads to fill its 16 bytes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(write(writer(), &byte, 1), 1);
        }
    });
    Bytes received(kPageHeaderSize);
    const bool ok = readInput(reader(), received);
    // The thread uses the sent bytes and the fixture by reference, so it is joined before the
    // checks.
    feeder.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(received, sent);
}

TEST_F(JbigencStreamIo, ReadFailsWhenInputEndsShortAndEmptyReadsNeedNoInput) {
    const Bytes partial = {1, 2, 3};
    ASSERT_EQ(write(writer(), partial.data(), partial.size()), 3);
    closeWriter();
    Bytes received(kPageHeaderSize);
    EXPECT_FALSE(readInput(reader(), received));
    // With -1 as descriptor no read could succeed, so success shows that an empty span is complete
    // from the start.
    EXPECT_TRUE(readInput(-1, {}));
}

// Brings a signal to the reading thread once it sleeps in poll, so the
// interruption lands in the wait itself.
class Interrupter {
public:
    // Records the constructing thread as the target, so the object must be created on the thread
    // that will do the read.
    Interrupter() : target_(pthread_self()), targetTid_(static_cast<pid_t>(syscall(SYS_gettid))) {
        struct sigaction action = {};
        // The handler does nothing but has to exist: an ignored signal would not interrupt poll,
        // and the default action of SIGUSR1 would end the test program.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~Interrupter() { sigaction(SIGUSR1, &previous_, nullptr); }

    void interruptWhenBlocked() {
        // Gives up after 20000 tries of at least 500 microseconds, about 10 seconds or more, and
        // sends the signal anyway, so the helper thread cannot loop forever.
        for (int tries = 0; tries < 20000 && !inPoll(); ++tries) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        pthread_kill(target_, SIGUSR1);
    }

private:
    // For a blocked thread the kernel's file starts with the system call number. For a running
    // thread it holds a word instead, the extraction fails, and the result matches neither wait
    // call.
    bool inPoll() const {
        std::ifstream in("/proc/self/task/" + std::to_string(targetTid_) + "/syscall");
        long number = -1;
        in >> number;
#ifdef SYS_poll
        // Some architectures, arm64 among them, have no poll system call and define only ppoll,
        // hence the guard around this check.
        if (number == SYS_poll) {
            return true;
        }
#endif
        return number == SYS_ppoll;
    }

    pthread_t target_;
    pid_t targetTid_;
    struct sigaction previous_ = {};
};

TEST_F(JbigencStreamIo, ReadSurvivesSignalsUnlessAStopWasRequested) {
    for (const bool stop : {false, true}) {
        stopRequested = 0;
        Interrupter interrupter;
        std::thread helper([&] {
            // The flag is set before the signal is sent, so the reader already finds it when its
            // wait is interrupted.
            stopRequested = stop ? 1 : 0;
            interrupter.interruptWhenBlocked();
            // The byte is written only after the signal, so the wait is interrupted first and a
            // successful read proves that it was resumed.
            if (!stop) {
                const unsigned char byte = 42;
                ASSERT_EQ(write(writer(), &byte, 1), 1);
            }
        });
        unsigned char received = 0;
        const bool ok = readInput(reader(), {&received, 1});
        // The helper refers to the interrupter and the flag, so it must end before the flag is
        // cleared and the old handler comes back.
        helper.join();
        stopRequested = 0;
        EXPECT_EQ(ok, !stop);
        EXPECT_EQ(received, stop ? 0 : 42);
    }
}

TEST_F(JbigencStreamIo, WriteDeliversEverythingPastShortWrites) {
    // Three MiB is far more than a socket pair holds by default, so writeOutput can finish only
    // while the collector drains the other end.
    Bytes sent(3 * 1024 * 1024);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The second term shifts the pattern from one stretch to the next: index 0 gives 0, index
        // 256 gives 1792 + 1, stored as 1. A lost or repeated block therefore shows.
        sent[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    Bytes received;
    std::thread collector([&] {
        unsigned char chunk[4096];
        for (ssize_t got; (got = read(reader(), chunk, sizeof chunk)) > 0;) {
            received.insert(received.end(), chunk, chunk + got);
        }
    });
    const bool ok = writeOutput(writer(), sent);
    // The collector's loop ends only at end of input, so the writer has to be closed before the
    // join or the join would wait forever.
    closeWriter();
    collector.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(received, sent);
}

TEST(JbigencStreamOutput, WriteReportsAFailedWrite) {
    // Linux fails every write to this device with a no-space error, which makes the failure
    // certain.
    const UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    const Bytes frame(100, 1);
    EXPECT_FALSE(writeOutput(full.get(), frame));
}

// ---- output buffer -------------------------------------------------------

TEST(JbigencOutputSink, PiecesBeyondTheBufferGrowItAndKeepTheirOrder) {
    OutputBuffer buffer;
    // Piece n is n bytes of value n, so the 40 pieces add up to 820 bytes against 2 reserved, and
    // the buffer has to grow while keeping what it holds.
    ASSERT_TRUE(buffer.reserve(2));
    OutputSink sink{&buffer, 0, false};
    Bytes expected;
    for (unsigned char piece = 1; piece <= 40; ++piece) {
        Bytes bytes(piece, piece);
        appendOutput(bytes.data(), bytes.size(), &sink);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_FALSE(sink.outOfMemory);
    ASSERT_EQ(sink.filled, expected.size());
    // Size and capacity are asserted first because the comparison below reads that many bytes from
    // the buffer.
    ASSERT_GE(buffer.capacity(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
}

TEST(JbigencOutputSink, IgnoresEmptyPiecesAndMissingSinks) {
    OutputBuffer buffer;
    unsigned char byte = 7;
    OutputSink sink{&buffer, 0, false};
    appendOutput(&byte, 0, &sink);
    EXPECT_EQ(sink.filled, 0u);
    // There is nothing to inspect after this call; the test passes here by returning from it.
    appendOutput(&byte, 1, nullptr);
    OutputSink noBuffer{nullptr, 0, false};
    appendOutput(&byte, 1, &noBuffer);
    EXPECT_EQ(noBuffer.filled, 0u);
}

// ---- library table -------------------------------------------------------

TEST(JbigTableLoading, TakesTheFirstNameThatOpensAndClearsOnUnload) {
    // The first name cannot open and the second is expected to. The third must stay untouched, as
    // that library lacks entry points and would make the load fail.
    const std::array<const char*, 3> names = {"/nonexistent/libjbig.so", "libjbig.so.0",
                                              PH_INCOMPLETE_JBIG_PATH};
    JbigTablePtr table = loadJbigTable(names);
    ASSERT_TRUE(table);
    EXPECT_NE(table->libraryHandle(), nullptr);
    EXPECT_NE(table->enc_init(), nullptr);
    EXPECT_NE(table->enc_options(), nullptr);
    EXPECT_NE(table->enc_out(), nullptr);
    EXPECT_NE(table->enc_free(), nullptr);
    // Unloading goes through a reference, so the table object outlives it and its cleared pointers
    // can be looked at.
    unloadJbigTable(*table);
    EXPECT_EQ(table->libraryHandle(), nullptr);
    EXPECT_EQ(table->enc_init(), nullptr);
    EXPECT_EQ(table->enc_free(), nullptr);
}

TEST(JbigTableLoading, RefusesALibraryWithoutAllFourEntryPointsOrNoLibrary) {
    // This file opens but defines only jbg_enc_init, so the refusal comes from the symbol lookup
    // and not from the opening.
    const std::array<const char*, 1> incomplete = {PH_INCOMPLETE_JBIG_PATH};
    EXPECT_FALSE(loadJbigTable(incomplete));
    const std::array<const char*, 2> absent = {"/nonexistent/a.so", "/nonexistent/b.so"};
    EXPECT_FALSE(loadJbigTable(absent));
}

} // namespace
