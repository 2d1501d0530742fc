// SPDX-License-Identifier: Apache-2.0
// The printer-information library: a library context remembers which
// device to talk to, and Info_SendXmlData POSTs a payload to the host and
// port of that device's URI (whatever its scheme) and hands back the
// device's answer. The other Info_ names are part of the driver's interface
// but not provided here; see probr.h.
//
// Each request carries the context's details as header fields, so that the
// device (and a test looking at it) can see what the exchange was for:
//   X-Device-Queue       the queue name given to Info_Initialize
//   X-Device-Init-Text   the init text given to Info_Initialize
//   X-Device-Option      the option given to Info_SendXmlData
#include "probr.h"

#include "device_http.h"
#include "malloc_ptr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kResource[] = "/";
constexpr int kDeviceTimeoutMs = 10000;

using MallocText = MallocPtr<char>;

struct InfoSession {
    MallocText deviceUri;
    MallocText queueName;
    MallocText initText;
};

// Header field values must stay on one line of printable text whatever the
// caller's texts hold; anything else becomes '?'.
MallocText fieldValueCopy(const char* text) {
    MallocText copy(strdup(text != nullptr ? text : ""));
    if (copy) {
        for (char* cursor = copy.get(); *cursor != '\0'; ++cursor) {
            const auto byte = static_cast<unsigned char>(*cursor);
            if (byte < 0x20 || byte > 0x7E) {
                *cursor = '?';
            }
        }
    }
    return copy;
}

InfoSession* sessionFromHandle(InfoHandle handle) {
    return reinterpret_cast<InfoSession*>(static_cast<uintptr_t>(handle));
}

InfoStatus statusFromDeviceResult(DeviceHttpResult result) {
    switch (result) {
    case DEVICE_HTTP_OK:
        return INFO_OK;
    case DEVICE_HTTP_BUSY:
        return INFO_DEVICE_BUSY;
    case DEVICE_HTTP_MEMORY:
        return INFO_NO_MEMORY;
    case DEVICE_HTTP_ARGUMENT:
        return INFO_BAD_ARGUMENT;
    case DEVICE_HTTP_BAD_ANSWER:
        return INFO_DEVICE_BAD_ANSWER;
    case DEVICE_HTTP_NO_URI:
    case DEVICE_HTTP_BAD_URI:
    case DEVICE_HTTP_REFUSED:
    case DEVICE_HTTP_TIMEOUT:
        break;
    }
    return INFO_DEVICE_UNREACHED;
}

} // namespace

extern "C" {

InfoHandle Info_Initialize(const char* driverRoot, const char* queueName, const char* initText,
                           uint8_t flag, const DeviceIdentity* identity) {
    (void)driverRoot;
    (void)flag;
    if (identity == nullptr || identity->deviceUri == nullptr || identity->deviceUri[0] == '\0') {
        return 0;
    }
    std::unique_ptr<InfoSession> session(new (std::nothrow) InfoSession{});
    if (!session) {
        return 0;
    }
    session->deviceUri = MallocText(strdup(identity->deviceUri));
    session->queueName = fieldValueCopy(queueName);
    session->initText = fieldValueCopy(initText);
    if (!session->deviceUri || !session->queueName || !session->initText) {
        return 0;
    }
    return static_cast<InfoHandle>(reinterpret_cast<uintptr_t>(session.release()));
}

int64_t Info_Terminate(InfoHandle handle) {
    delete sessionFromHandle(handle);
    return INFO_OK;
}

InfoStatus Info_SendXmlData(InfoHandle handle, const unsigned char* payload, int32_t length,
                            unsigned char** answer, int32_t* answerLength, int32_t option) {
    if (answer != nullptr) {
        *answer = nullptr;
    }
    if (answerLength != nullptr) {
        *answerLength = 0;
    }
    if (handle == 0 || payload == nullptr || length <= 0 || answer == nullptr ||
        answerLength == nullptr) {
        return INFO_BAD_ARGUMENT;
    }
    const InfoSession* session = sessionFromHandle(handle);
    char optionText[16] = {};
    std::snprintf(optionText, sizeof optionText, "%d", static_cast<int>(option));
    const DeviceHttpField fields[] = {
        {"Queue", session->queueName.get()},
        {"Init-Text", session->initText.get()},
        {"Option", optionText},
    };
    unsigned char* reply = nullptr;
    int32_t replySize = 0;
    const DeviceHttpResult result =
        devicePostXml(session->deviceUri.get(), kResource, payload, length, fields,
                      sizeof fields / sizeof fields[0], kDeviceTimeoutMs, &reply, &replySize);
    if (result != DEVICE_HTTP_OK) {
        return statusFromDeviceResult(result);
    }
    if (reply == nullptr || replySize <= 0) {
        std::free(reply);
        return INFO_DEVICE_BAD_ANSWER;
    }
    *answer = reply;
    *answerLength = replySize;
    return INFO_OK;
}

#define PH_INFO_NOT_SUPPORTED(name)                                                                \
    int64_t name(InfoHandle handle) {                                                              \
        (void)handle;                                                                              \
        return INFO_NOT_SUPPORTED;                                                                 \
    }

PH_INFO_NOT_SUPPORTED(Info_CreateUpdatedOptions)
PH_INFO_NOT_SUPPORTED(Info_DestroyUpdatedOptions)
PH_INFO_NOT_SUPPORTED(Info_UpdateOptions)
PH_INFO_NOT_SUPPORTED(Info_CheckDuplex)
PH_INFO_NOT_SUPPORTED(Info_UseVendorBackend)
PH_INFO_NOT_SUPPORTED(Info_CapableBiDirection)
PH_INFO_NOT_SUPPORTED(Info_Duplex_GetPrinterXML_ByCtrlID)
PH_INFO_NOT_SUPPORTED(Info_Duplex_EnableManagement)
PH_INFO_NOT_SUPPORTED(Info_Duplex_CheckManagement)
PH_INFO_NOT_SUPPORTED(Info_Duplex_CheckManagementAndWriteCache)
PH_INFO_NOT_SUPPORTED(Info_GetCheckManagementResultFromCache)
PH_INFO_NOT_SUPPORTED(Info_Duplex_GetDigregData)
PH_INFO_NOT_SUPPORTED(Info_SimplexDuplex_GetCalib3Info)
PH_INFO_NOT_SUPPORTED(Info_CheckCacheFile)
PH_INFO_NOT_SUPPORTED(Info_GetJobAccountSettings)
PH_INFO_NOT_SUPPORTED(Info_SaveJobAccountSettings)
PH_INFO_NOT_SUPPORTED(Info_GetPreferencePrintSettings)
PH_INFO_NOT_SUPPORTED(Info_SavePreferencePrintSettings)
PH_INFO_NOT_SUPPORTED(Info_Duplex_CheckUserManagement)
PH_INFO_NOT_SUPPORTED(Info_Duplex_CheckUserManagementAndWriteCache)
PH_INFO_NOT_SUPPORTED(Info_GetCheckUserManagementResultFromCache)

#undef PH_INFO_NOT_SUPPORTED

} // extern "C"
