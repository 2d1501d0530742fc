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

// Slot 0 holds the dlopen handle; slots 1-24 the entry points in this order.
inline constexpr std::array<const char*, 24> kInfoEntryNames = {
    "Info_Initialize",
    "Info_Terminate",
    "Info_CreateUpdatedOptions",
    "Info_DestroyUpdatedOptions",
    "Info_UpdateOptions",
    "Info_CheckDuplex",
    "Info_UseVendorBackend",
    "Info_CapableBiDirection",
    "Info_Duplex_GetPrinterXML_ByCtrlID",
    "Info_Duplex_EnableManagement",
    "Info_Duplex_CheckManagement",
    "Info_Duplex_CheckManagementAndWriteCache",
    "Info_GetCheckManagementResultFromCache",
    "Info_Duplex_GetDigregData",
    "Info_SimplexDuplex_GetCalib3Info",
    "Info_CheckCacheFile",
    "Info_GetJobAccountSettings",
    "Info_SaveJobAccountSettings",
    "Info_GetPreferencePrintSettings",
    "Info_SavePreferencePrintSettings",
    "Info_SendXmlData",
    "Info_Duplex_CheckUserManagement",
    "Info_Duplex_CheckUserManagementAndWriteCache",
    "Info_GetCheckUserManagementResultFromCache",
};

inline constexpr size_t kInfoSlotCount = kInfoEntryNames.size() + 1;
// Slots 1 to this one must resolve; the ones after it are optional.
inline constexpr size_t kInfoLastRequiredSlot = 21;
// Slot 1 holds the first name, so this is also the number of required names.
inline constexpr size_t kInfoRequiredCount = kInfoLastRequiredSlot;

// Where the library lies under the driver root, and the buffer its path is
// composed in, terminator included: a root that leaves no room for the
// library's path loads nothing.
inline constexpr char kInfoLibraryPath[] = "Libs/libprobr.so";
inline constexpr size_t kInfoLibraryPathSize = 1024;

enum InfoSlot : size_t {
    INFO_SLOT_LIBRARY = 0,
    INFO_SLOT_INITIALIZE = 1,
    INFO_SLOT_TERMINATE = 2,
    INFO_SLOT_SEND_XML_DATA = 21,
};

// One loaded copy of the library. A null slots[INFO_SLOT_LIBRARY] means
// that nothing is loaded.
struct InfoTable {
    void* slots[kInfoSlotCount];
};

// Loads the library at path and resolves its entry points; null when the
// file cannot be loaded or one of the required names is missing. A
// diagnosis, when given, records what the load found (entry_table.h).
InfoTable* infoTableLoad(const char* path, LoadDiagnosis* diagnosis = nullptr);
// Closes the library and releases the table; accepts null.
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
