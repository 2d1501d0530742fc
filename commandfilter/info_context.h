// SPDX-License-Identifier: Apache-2.0
// The printer-information library for one SendXmlData directive: load
// <driver root>/Libs/libprobr.so, open a library context, exchange the
// payload, copy the answer, close the context and unload. Nothing of it
// outlives one call of infoSendXmlData.
#pragma once

#include "entry_table.h"
#include "probr.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The library's entry points in slot order (slot 1 first), with their call
// shapes; info_context.cpp holds each against probr.h at compile time. The
// filter calls three of them, but a library that lacks any of the first 21
// is refused; the last three are optional.
#define COMMANDFILTER_INFO_ENTRY_POINTS(X)                                                         \
    X(Info_, Initialize, InfoInitializeFunc)                                                       \
    X(Info_, Terminate, InfoTerminateFunc)                                                         \
    X(Info_, CreateUpdatedOptions, InfoUnsupportedFunc)                                            \
    X(Info_, DestroyUpdatedOptions, InfoUnsupportedFunc)                                           \
    X(Info_, UpdateOptions, InfoUnsupportedFunc)                                                   \
    X(Info_, CheckDuplex, InfoUnsupportedFunc)                                                     \
    X(Info_, UseVendorBackend, InfoUnsupportedFunc)                                                \
    X(Info_, CapableBiDirection, InfoUnsupportedFunc)                                              \
    X(Info_, Duplex_GetPrinterXML_ByCtrlID, InfoUnsupportedFunc)                                   \
    X(Info_, Duplex_EnableManagement, InfoUnsupportedFunc)                                         \
    X(Info_, Duplex_CheckManagement, InfoUnsupportedFunc)                                          \
    X(Info_, Duplex_CheckManagementAndWriteCache, InfoUnsupportedFunc)                             \
    X(Info_, GetCheckManagementResultFromCache, InfoUnsupportedFunc)                               \
    X(Info_, Duplex_GetDigregData, InfoUnsupportedFunc)                                            \
    X(Info_, SimplexDuplex_GetCalib3Info, InfoUnsupportedFunc)                                     \
    X(Info_, CheckCacheFile, InfoUnsupportedFunc)                                                  \
    X(Info_, GetJobAccountSettings, InfoUnsupportedFunc)                                           \
    X(Info_, SaveJobAccountSettings, InfoUnsupportedFunc)                                          \
    X(Info_, GetPreferencePrintSettings, InfoUnsupportedFunc)                                      \
    X(Info_, SavePreferencePrintSettings, InfoUnsupportedFunc)                                     \
    X(Info_, SendXmlData, InfoSendXmlDataFunc)                                                     \
    X(Info_, Duplex_CheckUserManagement, InfoUnsupportedFunc)                                      \
    X(Info_, Duplex_CheckUserManagementAndWriteCache, InfoUnsupportedFunc)                         \
    X(Info_, GetCheckUserManagementResultFromCache, InfoUnsupportedFunc)
PH_ENTRY_TABLE(InfoTable, COMMANDFILTER_INFO_ENTRY_POINTS, 21);

// Where the library lies under the driver root, and the buffer its path is
// composed in, terminator included: a root that leaves no room for the
// library's path loads nothing.
inline constexpr char kInfoLibraryPath[] = "Libs/libprobr.so";
inline constexpr size_t kInfoLibraryPathSize = 1024;

// Loads <driverRoot>/Libs/libprobr.so into table: 0, or -1 with every slot
// null when the file cannot be loaded or a required name is missing. A
// diagnosis, when given, records what the load found (entry_table.h).
int infoTableLoad(InfoTable* table, const char* driverRoot, LoadDiagnosis* diagnosis = nullptr);
// Closes the library, if loaded, and clears the table.
void infoTableUnload(InfoTable* table);

// What one SendXmlData directive asks of the library, gathered once by the
// directive loop and read as it is by every step of the exchange.
struct InfoExchange {
    const char* queueName;
    const char* driverRoot;
    const char* deviceUri; // as the library is to see it (device_uri.h)
    const unsigned char* payload;
    int32_t payloadLength;
    int32_t xmlOption;
    const char* initText;
};

// One whole exchange: load, Info_Initialize, Info_SendXmlData, copy of the
// answer, Info_Terminate, unload. True when the library answered at least
// one byte: *answerOut then holds a malloc'ed copy of exactly
// *answerLengthOut bytes that the caller frees. False otherwise, with
// *answerOut null (untouched when an argument is missing, and then nothing
// is loaded). The library is unloaded either way.
[[nodiscard]] bool infoSendXmlData(const InfoExchange& exchange, unsigned char** answerOut,
                                   int32_t* answerLengthOut);
