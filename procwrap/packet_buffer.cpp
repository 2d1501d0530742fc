// Byte order is applied with explicit shifts so the encoding is the same on
// every host, whatever its own byte order or the signedness of char.
#include "packet_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Room tests are written as "position > capacity - n" in signed 32-bit
// arithmetic; with 0 <= position <= capacity and n >= 0 they cannot wrap.
bool hasRoom(const PacketBuffer* buffer, int32_t count) {
    // Testing the sign of count first keeps a negative one from turning capacity - count into an
    // overflowing sum, and from reaching memcpy as a huge size_t.
    return count >= 0 && buffer->position <= buffer->capacity - count;
}

// Does no room check of its own: callers must have passed hasRoom for width bytes, with width at
// most 4 so that each shift stays below 32.
void storeOrdered(PacketBuffer* buffer, uint32_t value, int width) {
    unsigned char* at = buffer->data + buffer->position;
    for (int i = 0; i < width; ++i) {
        // For 0x1234 at width 2, big-endian shifts by 8 then 0 and stores 12 34; little-endian
        // shifts by 0 then 8 and stores 34 12.
        const int shift = buffer->bigEndian ? 8 * (width - 1 - i) : 8 * i;
        at[i] = static_cast<unsigned char>((value >> shift) & 0xFFu);
    }
    buffer->position += width;
}

uint32_t loadOrdered(PacketBuffer* buffer, int width) {
    const unsigned char* at = buffer->data + buffer->position;
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int shift = buffer->bigEndian ? 8 * (width - 1 - i) : 8 * i;
        // Widening before the shift matters: a byte of 0x80 or more, promoted only to signed int,
        // would not fit after a shift by 24.
        value |= static_cast<uint32_t>(at[i]) << shift;
    }
    buffer->position += width;
    return value;
}

} // namespace

PacketBuffer* packetNew(int32_t capacity, int32_t bigEndianFlag) {
    if (capacity < 0) {
        return nullptr;
    }
    // Zeroed memory also starts the cursor at 0 and leaves highWord false.
    auto* buffer = static_cast<PacketBuffer*>(std::calloc(1, sizeof(PacketBuffer)));
    if (buffer == nullptr) {
        return nullptr;
    }
    // calloc(0) may give null; one spare byte keeps an empty buffer valid.
    buffer->data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(capacity) + 1, 1));
    if (buffer->data == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    buffer->capacity = capacity;
    buffer->bigEndian = bigEndianFlag != 0;
    return buffer;
}

void packetFree(PacketBuffer* buffer) {
    if (buffer == nullptr) {
        return;
    }
    // The storage goes first, since its pointer is read from the struct.
    std::free(buffer->data);
    std::free(buffer);
}

unsigned char* packetData(const PacketBuffer* buffer) {
    return buffer != nullptr ? buffer->data : nullptr;
}

// Puts and gets share this one cursor, and no function here moves it back, so a get straight after
// a put reads the bytes behind those just written.
int32_t packetPosition(const PacketBuffer* buffer) {
    return buffer != nullptr ? buffer->position : -1;
}

int32_t packetCapacity(const PacketBuffer* buffer) {
    return buffer != nullptr ? buffer->capacity : -1;
}

int32_t packetPut16(PacketBuffer* buffer, int16_t value) {
    if (!hasRoom(buffer, 2)) {
        return -1;
    }
    storeOrdered(buffer, static_cast<uint16_t>(value), 2);
    return 2;
}

int32_t packetPut32(PacketBuffer* buffer, int64_t value) {
    if (!hasRoom(buffer, 4)) {
        return -1;
    }
    const auto bits = static_cast<uint64_t>(value);
    // With 0x100000002 the high half is 1 and the low half 2. The other half is dropped without an
    // error, so 4294967295 written as the low half reads back through packetGet32 as -1.
    const auto half = static_cast<uint32_t>(buffer->highWord ? bits >> 32 : bits & 0xFFFFFFFFu);
    storeOrdered(buffer, half, 4);
    return 4;
}

int32_t packetPutBytes(PacketBuffer* buffer, const void* source, int32_t count) {
    // A count of 0 succeeds even with a null source and returns 0, so callers must test for -1
    // rather than for zero.
    if (!hasRoom(buffer, count) || (count > 0 && source == nullptr)) {
        return -1;
    }
    if (count > 0) {
        std::memcpy(buffer->data + buffer->position, source, static_cast<size_t>(count));
    }
    buffer->position += count;
    return count;
}

int32_t packetGet8(PacketBuffer* buffer, uint8_t* out) {
    if (!hasRoom(buffer, 1)) {
        return -1;
    }
    *out = buffer->data[buffer->position];
    buffer->position += 1;
    return 1;
}

int32_t packetGet16(PacketBuffer* buffer, int16_t* out) {
    if (!hasRoom(buffer, 2)) {
        return -1;
    }
    *out = static_cast<int16_t>(loadOrdered(buffer, 2));
    return 2;
}

int32_t packetGet32(PacketBuffer* buffer, int64_t* out) {
    if (!hasRoom(buffer, 4)) {
        return -1;
    }
    // Sign-extend: every 32-bit field of the protocol is a signed value.
    *out = static_cast<int32_t>(loadOrdered(buffer, 4));
    return 4;
}

// Copies bytes in stored order, whatever bigEndian says; a refused count leaves the destination
// untouched, with no partial copy.
int32_t packetGetBytes(PacketBuffer* buffer, void* destination, int32_t count) {
    if (!hasRoom(buffer, count) || (count > 0 && destination == nullptr)) {
        return -1;
    }
    if (count > 0) {
        std::memcpy(destination, buffer->data + buffer->position, static_cast<size_t>(count));
    }
    buffer->position += count;
    return count;
}
