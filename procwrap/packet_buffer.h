// PacketBuffer: the fixed-capacity byte buffer through which every header,
// payload and reply frame of the worker is encoded and decoded.
//
// The storage never grows. A put or take that does not fit is refused with
// -1 and changes nothing: not the cursor, not the storage, not the caller's
// output variable. Bytes never put read as zero.
#pragma once

#include <cstdint>

struct PacketBuffer {
    unsigned char* data;
    int32_t capacity;
    bool highWord;  // never set by the worker: packetPut32 writes the low half
    bool bigEndian; // every buffer the worker creates is little-endian
    int32_t position;
};

PacketBuffer* packetNew(int32_t capacity, int32_t bigEndianFlag);
void packetFree(PacketBuffer* buffer);
unsigned char* packetData(const PacketBuffer* buffer);
int32_t packetPosition(const PacketBuffer* buffer);
int32_t packetCapacity(const PacketBuffer* buffer);

int32_t packetPut16(PacketBuffer* buffer, int16_t value);
int32_t packetPut32(PacketBuffer* buffer, int64_t value);
int32_t packetPutBytes(PacketBuffer* buffer, const void* source, int32_t count);
int32_t packetGet8(PacketBuffer* buffer, uint8_t* out);
int32_t packetGet16(PacketBuffer* buffer, int16_t* out);
int32_t packetGet32(PacketBuffer* buffer, int64_t* out);
int32_t packetGetBytes(PacketBuffer* buffer, void* destination, int32_t count);

// Owning holder, so that every path out of a handler releases its buffers.
struct PacketBufferDeleter {
    void operator()(PacketBuffer* buffer) const { packetFree(buffer); }
};
