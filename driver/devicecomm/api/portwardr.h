// SPDX-License-Identifier: Apache-2.0
// The device-communication library (installed as
// <driver root>/Libs/libPortwardr.so): sends one XML request to the printer
// and hands back the printer's XML reply.
//
// Callers load the library with dlopen and resolve the two names below, so
// both have C linkage and a fixed shape. The request is POSTed over HTTP to
// the host and port of the device URI (any scheme that names both, for
// example socket://10.0.0.5:9100 or http://printer:8080/), to the path
// "/xml". The caller's numbers and texts go along as request fields, which
// the simulated printer echoes in its reply as string items
// "X-Device-<name>":
//
//   printerName    field "Printer"
//   timeoutMs      the deadline of the whole exchange in milliseconds:
//                  connecting, sending the request, and reading the reply's
//                  header and its whole body, however slowly the device
//                  sends it (device_http.h names the two waits of libcups
//                  that the deadline does not cut: a host name lookup and a
//                  TLS handshake); 0 or less means
//                  PORTWARDR_DEFAULT_TIMEOUT_MS, and other values are kept
//                  between PORTWARDR_MIN_TIMEOUT_MS and
//                  PORTWARDR_MAX_TIMEOUT_MS, so that a caller's small number
//                  cannot make a healthy device look dead. Not sent.
//   text1, text2   fields "Text1" and "Text2"
//   value2         field "Value2", in decimal
//   pdlText        field "Pdl" (selectSendFunctionFromPdlType only)
//
// Results
// -------
// 0 when the device answered 200 with a body; PORTWARDR_BUSY (-5) when it
// answered 503, and the same call may succeed later; any other negative code
// below is a failure that retrying as-is will not mend. -1 and -4 are never
// returned: callers use them for their own failures.
//
// Ownership
// ---------
// On success *reply holds the device's answer in a buffer from malloc, which
// the caller releases with free, and *replySize its length (at least 1). On
// any failure *reply is null and *replySize 0 (where the pointers themselves
// are not null). The library keeps nothing of the arguments, nor any state,
// after it returns, and may be called from several threads at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PORTWARDR_OK = 0,
    PORTWARDR_NO_URI = -2,     // the device URI is null or empty
    PORTWARDR_BAD_URI = -3,    // the URI names no host and port
    PORTWARDR_BUSY = -5,       // the device answered 503
    PORTWARDR_REFUSED = -6,    // no connection could be made
    PORTWARDR_TIMEOUT = -7,    // the exchange was not over by its deadline
    PORTWARDR_BAD_ANSWER = -8, // not a 200 answer with a readable body of 1 byte to 16 MiB
    PORTWARDR_NO_MEMORY = -9,  // memory ran out, or no thread could be started
    PORTWARDR_ARGUMENT = -10,  // a required argument is null, a size is not positive,
                               // or the fields do not fit in a request target
};

enum {
    PORTWARDR_DEFAULT_TIMEOUT_MS = 10000,
    PORTWARDR_MIN_TIMEOUT_MS = 1000,
    PORTWARDR_MAX_TIMEOUT_MS = 120000,
};

int32_t sendXmlData(const char* printerName, const char* deviceUri, int32_t timeoutMs,
                    const unsigned char* request, int32_t requestSize, unsigned char** reply,
                    int32_t* replySize, const char* text1, const char* text2, int32_t value2);

int32_t selectSendFunctionFromPdlType(const char* printerName, const char* deviceUri,
                                      int32_t timeoutMs, const unsigned char* request,
                                      int32_t requestSize, unsigned char** reply,
                                      int32_t* replySize, const char* text1, const char* text2,
                                      int32_t value2, const char* pdlText);

#ifdef __cplusplus
}
#endif
