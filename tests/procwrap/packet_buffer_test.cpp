/*
 * Exercises the fixed-capacity packet buffer directly, without a worker process. Each test creates
 * a buffer with a capacity and a byte-order flag, 0 for little-endian and 1 for big-endian, then
 * puts or takes values and checks the returned byte count, or -1 for a refusal. Puts and takes
 * move one shared cursor, so bytes that were just written can be read only after the cursor is set
 * back to the start. Several tests also compare the raw storage, to show what a put wrote and what
 * it left alone.
 */
#include "packet_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Holder = std::unique_ptr<PacketBuffer, PacketBufferDeleter>;

// Capacity equals the number of bytes, so a take past the last one is refused. The put leaves the
// cursor at the end, and without the reset to 0 the first take would find nothing.
Holder bufferWith(std::vector<unsigned char> bytes) {
    Holder buffer(packetNew(static_cast<int32_t>(bytes.size()), 0));
    packetPutBytes(buffer.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    buffer->position = 0;
    return buffer;
}

// Copies the full capacity whatever the cursor says, so bytes that were never written are compared
// too.
std::vector<unsigned char> storage(const PacketBuffer* buffer) {
    return {packetData(buffer), packetData(buffer) + packetCapacity(buffer)};
}

} // namespace

TEST(PacketBuffer, EmptyBufferRefusesEveryNonEmptyPutAndTake) {
    Holder buffer(packetNew(0, 0));
    ASSERT_NE(buffer, nullptr);
    unsigned char byte = 0;
    // The 7s are markers: they must survive the refused takes below, which shows that a refusal
    // leaves the output untouched.
    uint8_t out8 = 7;
    int16_t out16 = 7;
    int64_t out32 = 7;
    EXPECT_EQ(packetPut16(buffer.get(), 1), -1);
    EXPECT_EQ(packetPut32(buffer.get(), 1), -1);
    EXPECT_EQ(packetPutBytes(buffer.get(), &byte, 1), -1);
    EXPECT_EQ(packetGet8(buffer.get(), &out8), -1);
    EXPECT_EQ(packetGet16(buffer.get(), &out16), -1);
    EXPECT_EQ(packetGet32(buffer.get(), &out32), -1);
    EXPECT_EQ(packetGetBytes(buffer.get(), &byte, 1), -1);
    // A count of zero succeeds even with a null pointer and no capacity, and answers 0 rather than
    // -1.
    EXPECT_EQ(packetPutBytes(buffer.get(), nullptr, 0), 0);
    EXPECT_EQ(packetGetBytes(buffer.get(), nullptr, 0), 0);
    EXPECT_EQ(out8, 7);
    EXPECT_EQ(out16, 7);
    EXPECT_EQ(out32, 7);
    EXPECT_EQ(packetPosition(buffer.get()), 0);
}

TEST(PacketBuffer, TakesLittleEndianAndLeavesOutputOnRefusal) {
    Holder buffer = bufferWith({0x01, 0x00, 0x02, 0x00});
    int16_t value = 0;
    EXPECT_EQ(packetGet16(buffer.get(), &value), 2);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(packetGet16(buffer.get(), &value), 2);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(packetGet16(buffer.get(), &value), -1);
    EXPECT_EQ(value, 2);
}

// The output is 64 bits wide, so the top bit of the four bytes must be carried upwards: 00 00 00
// 80 has to read as -2147483648, not as 2147483648.
TEST(PacketBuffer, Get32SignExtends) {
    struct Case {
        std::vector<unsigned char> bytes;
        int64_t expected;
    };
    for (const Case& c :
         {Case{{0x0A, 0, 0, 0}, 10}, Case{{0xFF, 0xFF, 0xFF, 0xFF}, -1},
          Case{{0x00, 0x00, 0x00, 0x80}, INT32_MIN}, Case{{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX}}) {
        Holder buffer = bufferWith(c.bytes);
        int64_t value = 0;
        EXPECT_EQ(packetGet32(buffer.get(), &value), 4);
        EXPECT_EQ(value, c.expected);
    }
}

TEST(PacketBuffer, Put32WritesTheLowHalf) {
    Holder buffer(packetNew(4, 0));
    // The value is 0x100000005. Its upper half is dropped without a refusal, leaving 05 00 00 00.
    EXPECT_EQ(packetPut32(buffer.get(), (int64_t{1} << 32) + 5), 4);
    EXPECT_EQ(storage(buffer.get()), (std::vector<unsigned char>{0x05, 0, 0, 0}));
}

TEST(PacketBuffer, BigEndianBufferReversesTheBytes) {
    Holder buffer(packetNew(6, 1));
    packetPut16(buffer.get(), 0x0102);
    packetPut32(buffer.get(), 0x03040506);
    EXPECT_EQ(storage(buffer.get()), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
}

TEST(PacketBuffer, RefusedTakeDoesNotMoveTheCursor) {
    Holder buffer = bufferWith({0x2A, 0, 0, 0});
    unsigned char sink[10];
    // Ten bytes are asked for and four are there. Reading 42 afterwards proves the cursor still
    // stands at 0.
    EXPECT_EQ(packetGetBytes(buffer.get(), sink, 10), -1);
    int64_t value = 0;
    EXPECT_EQ(packetGet32(buffer.get(), &value), 4);
    EXPECT_EQ(value, 42);
}

TEST(PacketBuffer, PutWithOneByteFreeWritesNothing) {
    Holder buffer(packetNew(3, 0));
    packetPut16(buffer.get(), 0x7777);
    // Two of three bytes are used. A put that wrote as much as fits would leave 0x11 in the last
    // byte, but it must stay 0 and the cursor must stay at 2.
    EXPECT_EQ(packetPut16(buffer.get(), 0x1111), -1);
    EXPECT_EQ(packetPut32(buffer.get(), 0x1111), -1);
    EXPECT_EQ(packetPosition(buffer.get()), 2);
    EXPECT_EQ(storage(buffer.get()), (std::vector<unsigned char>{0x77, 0x77, 0}));
}

TEST(PacketBuffer, UnwrittenBytesStayZero) {
    Holder buffer(packetNew(10, 0));
    packetPut32(buffer.get(), -1);
    EXPECT_EQ(storage(buffer.get()),
              (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST(PacketBuffer, CreationAndAccessorEdges) {
    EXPECT_EQ(packetNew(-1, 0), nullptr);
    // Has no result to check: the test passes this line simply by not crashing on null.
    packetFree(nullptr);
    EXPECT_EQ(packetData(nullptr), nullptr);
    EXPECT_EQ(packetPosition(nullptr), -1);
    EXPECT_EQ(packetCapacity(nullptr), -1);
    Holder buffer(packetNew(8, 0));
    unsigned char byte = 1;
    EXPECT_EQ(packetPutBytes(buffer.get(), &byte, -1), -1) << "a negative count is refused";
}
