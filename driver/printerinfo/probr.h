// SPDX-License-Identifier: Apache-2.0
/* Printer-information library (<driver root>/Libs/libprobr.so).
 *
 * The library exports exactly the 24 Info_ names below. Programs load it at
 * run time by path and resolve the names with dlsym, so this header is the
 * contract for the three call shapes that are used and the record that
 * crosses into the library:
 *
 *   Info_Initialize   opens a library context for one device; returns a
 *                     non-zero handle, or 0 on failure
 *   Info_SendXmlData  exchanges one XML payload with the device; the answer
 *                     is a malloc'ed buffer that the caller releases with free
 *   Info_Terminate    closes a context; a zero handle is accepted and ignored
 *
 * The library keeps its own copies of everything it is given: the caller may
 * release the DeviceIdentity and its texts as soon as Info_Initialize
 * returns. The other 21 names are part of the driver's interface but are not
 * provided by this implementation; each answers INFO_NOT_SUPPORTED.
 */
#ifndef PH_PROBR_H
#define PH_PROBR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of a library context; 0 is never a valid context. */
typedef uint64_t InfoHandle;

/* Status of Info_SendXmlData: 0 success, anything else failure. */
typedef int64_t InfoStatus;

enum {
    INFO_OK = 0,
    INFO_NOT_SUPPORTED = -1,    /* the entry point is not provided */
    INFO_BAD_ARGUMENT = -2,     /* zero handle, null or negative arguments */
    INFO_NO_MEMORY = -3,        /* memory ran out */
    INFO_DEVICE_BUSY = -4,      /* the device answered busy */
    INFO_DEVICE_UNREACHED = -5, /* bad device URI, refused connection or time-out */
    INFO_DEVICE_BAD_ANSWER = -6 /* the device's answer could not be read */
};

/* Which device the context talks to. The layout is shared with callers. */
typedef struct DeviceIdentity {
    char* deviceUri; /* the device's URI; its host and port are used, whatever the scheme */
    char* extraText; /* a second text, may be null; not used by this implementation */
} DeviceIdentity;

/* flag: reserved, callers pass 0. identity must name a device URI. */
typedef InfoHandle (*InfoInitializeFunc)(const char* driverRoot, const char* queueName,
                                         const char* initText, uint8_t flag,
                                         const DeviceIdentity* identity);
typedef int64_t (*InfoTerminateFunc)(InfoHandle handle);
/* payload: length bytes, no terminator. On INFO_OK *answer is a malloc'ed
 * buffer of *answerLength (> 0) bytes; on failure *answer is null and
 * *answerLength 0. option travels to the device with the payload. */
typedef InfoStatus (*InfoSendXmlDataFunc)(InfoHandle handle, const unsigned char* payload,
                                          int32_t length, unsigned char** answer,
                                          int32_t* answerLength, int32_t option);
/* Shape of every entry point that this implementation does not provide. */
typedef int64_t (*InfoUnsupportedFunc)(InfoHandle handle);

InfoHandle Info_Initialize(const char* driverRoot, const char* queueName, const char* initText,
                           uint8_t flag, const DeviceIdentity* identity);
int64_t Info_Terminate(InfoHandle handle);
InfoStatus Info_SendXmlData(InfoHandle handle, const unsigned char* payload, int32_t length,
                            unsigned char** answer, int32_t* answerLength, int32_t option);

int64_t Info_CreateUpdatedOptions(InfoHandle handle);
int64_t Info_DestroyUpdatedOptions(InfoHandle handle);
int64_t Info_UpdateOptions(InfoHandle handle);
int64_t Info_CheckDuplex(InfoHandle handle);
int64_t Info_UseVendorBackend(InfoHandle handle);
int64_t Info_CapableBiDirection(InfoHandle handle);
int64_t Info_Duplex_GetPrinterXML_ByCtrlID(InfoHandle handle);
int64_t Info_Duplex_EnableManagement(InfoHandle handle);
int64_t Info_Duplex_CheckManagement(InfoHandle handle);
int64_t Info_Duplex_CheckManagementAndWriteCache(InfoHandle handle);
int64_t Info_GetCheckManagementResultFromCache(InfoHandle handle);
int64_t Info_Duplex_GetDigregData(InfoHandle handle);
int64_t Info_SimplexDuplex_GetCalib3Info(InfoHandle handle);
int64_t Info_CheckCacheFile(InfoHandle handle);
int64_t Info_GetJobAccountSettings(InfoHandle handle);
int64_t Info_SaveJobAccountSettings(InfoHandle handle);
int64_t Info_GetPreferencePrintSettings(InfoHandle handle);
int64_t Info_SavePreferencePrintSettings(InfoHandle handle);
int64_t Info_Duplex_CheckUserManagement(InfoHandle handle);
int64_t Info_Duplex_CheckUserManagementAndWriteCache(InfoHandle handle);
int64_t Info_GetCheckUserManagementResultFromCache(InfoHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* PH_PROBR_H */
