// SPDX-License-Identifier: Apache-2.0
// The two entry points of the device-communication library: they check the
// caller's arguments, turn them into request fields and one devicePostXml
// exchange, and map its result onto the library's result codes.
#include "portwardr.h"

#include "device_http.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

// Both exported functions pack their parameters into a SendArguments and hand it to sendToDevice,
// differing only in the withPdl flag and the extra text. There the outputs are cleared,
// argumentsPresent decides whether to go on, and timeoutFor and codeOf translate the deadline on
// the way in and the result on the way out.
#define PORTWARDR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kResource[] = "/xml";

// Filled by position in both entry points, so the member order must match their initializer lists;
// swapping two members of the same type, such as text1 and text2, would still compile.
struct SendArguments {
    const char* printerName;
    const char* deviceUri;
    int32_t timeoutMs;
    const unsigned char* request;
    int32_t requestSize;
    unsigned char** reply;
    int32_t* replySize;
    const char* text1;
    const char* text2;
    int32_t value2;
    const char* pdlText; // null for sendXmlData
};

int32_t codeOf(DeviceHttpResult result) {
    switch (result) {
    case DEVICE_HTTP_OK:
        return PORTWARDR_OK;
    case DEVICE_HTTP_BUSY:
        return PORTWARDR_BUSY;
    case DEVICE_HTTP_NO_URI:
        return PORTWARDR_NO_URI;
    case DEVICE_HTTP_BAD_URI:
        return PORTWARDR_BAD_URI;
    case DEVICE_HTTP_REFUSED:
        return PORTWARDR_REFUSED;
    case DEVICE_HTTP_TIMEOUT:
        return PORTWARDR_TIMEOUT;
    case DEVICE_HTTP_BAD_ANSWER:
        return PORTWARDR_BAD_ANSWER;
    case DEVICE_HTTP_MEMORY:
        return PORTWARDR_NO_MEMORY;
    // Shares the final return with any value outside the enumerators, so an unknown result is
    // still reported as a failure.
    case DEVICE_HTTP_ARGUMENT:
        break;
    }
    return PORTWARDR_ARGUMENT;
}

// For example, 0 gives 10000, 500 is raised to 1000 and 300000 is cut to 120000.
int timeoutFor(int32_t requested) {
    if (requested <= 0) {
        return PORTWARDR_DEFAULT_TIMEOUT_MS;
    }
    return std::clamp<int32_t>(requested, PORTWARDR_MIN_TIMEOUT_MS, PORTWARDR_MAX_TIMEOUT_MS);
}

// deviceUri is left out on purpose: devicePostXml reports a missing one itself, which codeOf turns
// into PORTWARDR_NO_URI rather than PORTWARDR_ARGUMENT.
bool argumentsPresent(const SendArguments& a, bool withPdl) {
    return a.printerName != nullptr && a.request != nullptr && a.requestSize > 0 &&
           a.reply != nullptr && a.replySize != nullptr && a.text1 != nullptr &&
           a.text2 != nullptr && (!withPdl || a.pdlText != nullptr);
}

int32_t sendToDevice(const SendArguments& a, bool withPdl) {
    // Outputs are cleared before the check, so a rejected call also leaves null and 0 in whichever
    // of them exist.
    if (a.reply != nullptr) {
        *a.reply = nullptr;
    }
    if (a.replySize != nullptr) {
        *a.replySize = 0;
    }
    if (!argumentsPresent(a, withPdl)) {
        return PORTWARDR_ARGUMENT;
    }
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
    // enough. The field below points into this buffer, which outlives the exchange.
    char value2[16];
    std::snprintf(value2, sizeof(value2), "%" PRId32, a.value2);
    const std::array<DeviceHttpField, 5> fields{{
        {"Printer", a.printerName},
        {"Text1", a.text1},
        {"Text2", a.text2},
        {"Value2", value2},
        {"Pdl", a.pdlText},
    }};
    // Without a PDL text only the first 4 of the 5 fields are passed, so "Pdl", whose value is
    // then null, must stay last.
    const size_t fieldCount = withPdl ? fields.size() : fields.size() - 1;
    return codeOf(devicePostXml(a.deviceUri, kResource, a.request, a.requestSize, fields.data(),
                                fieldCount, timeoutFor(a.timeoutMs), a.reply, a.replySize));
}

} // namespace

PORTWARDR_EXPORT int32_t sendXmlData(const char* printerName, const char* deviceUri,
                                     int32_t timeoutMs, const unsigned char* request,
                                     int32_t requestSize, unsigned char** reply, int32_t* replySize,
                                     const char* text1, const char* text2, int32_t value2) {
    return sendToDevice({printerName, deviceUri, timeoutMs, request, requestSize, reply, replySize,
                         text1, text2, value2, nullptr},
                        false);
}

// The fixture build leaves this entry point out, to stand for a library that
// lacks it.
#ifndef PORTWARDR_WITHOUT_PDL
PORTWARDR_EXPORT int32_t selectSendFunctionFromPdlType(
    const char* printerName, const char* deviceUri, int32_t timeoutMs, const unsigned char* request,
    int32_t requestSize, unsigned char** reply, int32_t* replySize, const char* text1,
    const char* text2, int32_t value2, const char* pdlText) {
    return sendToDevice({printerName, deviceUri, timeoutMs, request, requestSize, reply, replySize,
                         text1, text2, value2, pdlText},
                        true);
}
#endif
