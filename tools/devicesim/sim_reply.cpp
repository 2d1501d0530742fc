// SPDX-License-Identifier: Apache-2.0
// Writing the simulated printer's reply; the items are listed in sim_reply.h.
#include "sim_reply.h"

#include "ovxmlwrap.h"

#include <array>
#include <string>

namespace {

// Builds the reply as one XML dictionary, written item by item through a single writer.
// buildSimReply creates the writer and hands it to writeIdentity, writeEcho and writeSupplies in
// turn, and the order of these calls is the order of the items. Each step runs only while rc is
// OVXML_OK, so the first failure skips the rest and is passed up. The closing Set_Destroy call
// both ends the writer and yields the finished bytes, which SimReply then owns.
constexpr char kTextType[] = "text";
constexpr std::array<int64_t, 4> kLevels{100, 75, 50, 25};
constexpr std::array<int64_t, 2> kTrayCapacities{250, 500};

// Set_Destroy ends a writer in every state, so it is also the way to drop
// one that failed half-way.
struct WriterCloser {
    void operator()(void* writer) const {
        unsigned char* bytes = nullptr;
        int32_t size = 0;
        (void)ovxmlwrapSet_Destroy(writer, &bytes, &size, 0);
        // Dropping a writer can still produce a buffer, which nobody else would free; free accepts
        // null when there is none.
        std::free(bytes);
    }
};
using WriterPtr = std::unique_ptr<void, WriterCloser>;

int setText(void* writer, const char* key, const std::string& text) {
    return ovxmlwrapSet_String(writer, key, text.data(), static_cast<int64_t>(text.size()),
                               kTextType);
}

int writeIdentity(void* writer) {
    int rc = ovxmlwrapSet_Long(writer, "status", 0);
    if (rc == OVXML_OK) {
        rc = setText(writer, "printer-state", "idle");
    }
    if (rc == OVXML_OK) {
        rc = setText(writer, "model", "DeviceSim Laser 100");
    }
    return rc;
}

int writeEcho(void* writer, std::span<const unsigned char> request, long requestNumber,
              const RequestTarget& target) {
    // Set_Binary wants a non-null pointer even for an empty body.
    static const unsigned char kNothing = 0;
    int rc = ovxmlwrapSet_Long(writer, "request-size", static_cast<int64_t>(request.size()));
    if (rc == OVXML_OK) {
        rc = ovxmlwrapSet_Long(writer, "request-number", requestNumber);
    }
    if (rc == OVXML_OK) {
        rc = ovxmlwrapSet_Binary(writer, "request", request.empty() ? &kNothing : request.data(),
                                 static_cast<int64_t>(request.size()));
    }
    if (rc == OVXML_OK) {
        rc = setText(writer, "resource", target.path);
    }
    // Having rc in the condition stops the loop at the first failed field. A field named "user" is
    // written under the key "X-Device-user", and a field sent twice is written twice.
    for (size_t i = 0; rc == OVXML_OK && i < target.fields.size(); ++i) {
        const std::string key = "X-Device-" + target.fields[i].first;
        rc = setText(writer, key.c_str(), target.fields[i].second);
    }
    return rc;
}

int writeSupplies(void* writer) {
    int rc = ovxmlwrapSet_Double(writer, "drum-life", 0.875);
    if (rc == OVXML_OK) {
        rc = ovxmlwrapSet_OpenArray(writer, "levels");
    }
    for (size_t i = 0; rc == OVXML_OK && i < kLevels.size(); ++i) {
        rc = ovxmlwrapSet_LongToArray(writer, kLevels[i]);
    }
    if (rc == OVXML_OK) {
        rc = ovxmlwrapSet_CloseArray(writer);
    }
    for (size_t i = 0; rc == OVXML_OK && i < kTrayCapacities.size(); ++i) {
        // Both dictionaries share the key "tray" and differ only in the index: 0 holds capacity
        // 250, 1 holds 500. Each is closed before the next is opened, so that they are siblings
        // and not nested.
        rc = ovxmlwrapSet_OpenDict(writer, "tray", static_cast<int32_t>(i));
        if (rc == OVXML_OK) {
            rc = ovxmlwrapSet_Long(writer, "capacity", kTrayCapacities[i]);
        }
        if (rc == OVXML_OK) {
            rc = ovxmlwrapSet_CloseDict(writer);
        }
    }
    return rc;
}

} // namespace

bool buildSimReply(std::span<const unsigned char> request, long requestNumber,
                   const RequestTarget& target, SimReply& reply) {
    WriterPtr writer(ovxmlwrapSet_New());
    if (!writer) {
        return false;
    }
    int rc = writeIdentity(writer.get());
    if (rc == OVXML_OK) {
        rc = writeEcho(writer.get(), request, requestNumber, target);
    }
    if (rc == OVXML_OK) {
        rc = writeSupplies(writer.get());
    }
    // The caller's reply is still untouched here, and WriterCloser ends the half-written writer on
    // return.
    if (rc != OVXML_OK) {
        return false;
    }
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    // release() gives up ownership first, because this call ends the writer and WriterCloser would
    // otherwise end it a second time.
    rc = ovxmlwrapSet_Destroy(writer.release(), &bytes, &size, 0);
    // The buffer is taken over before rc is looked at, so it is freed even if the call failed.
    reply.bytes.reset(bytes);
    // The library's size is signed; a negative one cast directly to size_t would become a huge
    // length.
    reply.size = size > 0 ? static_cast<size_t>(size) : 0;
    return rc == OVXML_OK && reply.bytes && reply.size > 0;
}
