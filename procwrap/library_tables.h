// SPDX-License-Identifier: Apache-2.0
// The two driver libraries the worker loads at run time, as tables of entry
// points resolved by name (their use count is library_use.h's).
//
// A table's slot 0 is the dlopen handle; a null handle means "not loaded",
// and unloading clears every slot so no stale entry point survives.
#pragma once

#include "entry_table.h"

#include <array>
#include <cstdint>
#include <pthread.h>

using XmlHandle = void*;

// The XML dictionary library's entry points in slot order (slot 1 first),
// with their call shapes. Getters answer a one-byte bool. This list is the
// one place that ties a slot to its name and type; library_tables.cpp holds
// every type against the library's own header at compile time.
#define PROCWRAP_XMLWRAP_ENTRY_POINTS(X)                                                           \
    X(ovxmlwrap, Cleanup, void (*)())                                                              \
    X(ovxmlwrap, Set_New, XmlHandle (*)())                                                         \
    X(ovxmlwrap, Set_OpenDict, int (*)(XmlHandle, const char*, int32_t))                           \
    X(ovxmlwrap, Set_Long, int (*)(XmlHandle, const char*, int64_t))                               \
    X(ovxmlwrap, Set_Double, int (*)(XmlHandle, const char*, double))                              \
    X(ovxmlwrap, Set_String, int (*)(XmlHandle, const char*, const char*, int64_t, const char*))   \
    X(ovxmlwrap, Set_Binary, int (*)(XmlHandle, const char*, const unsigned char*, int64_t))       \
    X(ovxmlwrap, Set_OpenArray, int (*)(XmlHandle, const char*))                                   \
    X(ovxmlwrap, Set_LongToArray, int (*)(XmlHandle, int64_t))                                     \
    X(ovxmlwrap, Set_DoubleToArray, int (*)(XmlHandle, double))                                    \
    X(ovxmlwrap, Set_StringToArray, int (*)(XmlHandle, const char*, int64_t, const char*))         \
    X(ovxmlwrap, Set_BinaryToArray, int (*)(XmlHandle, const unsigned char*, int64_t))             \
    X(ovxmlwrap, Set_CloseArray, int (*)(XmlHandle))                                               \
    X(ovxmlwrap, Set_CloseDict, int (*)(XmlHandle))                                                \
    X(ovxmlwrap, Set_Destroy, int (*)(XmlHandle, unsigned char**, int32_t*, int32_t))              \
    X(ovxmlwrap, Get_New, XmlHandle (*)(const unsigned char*, int32_t))                            \
    X(ovxmlwrap, Get_DictCount, bool (*)(XmlHandle, const char*, int64_t*))                        \
    X(ovxmlwrap, Get_OpenDict, bool (*)(XmlHandle, const char*, int32_t))                          \
    X(ovxmlwrap, Get_Long, bool (*)(XmlHandle, const char*, int64_t*, int64_t))                    \
    X(ovxmlwrap, Get_Double, bool (*)(XmlHandle, const char*, double*, double))                    \
    X(ovxmlwrap, Get_String,                                                                       \
      bool (*)(XmlHandle, const char*, char**, int64_t*, const char*, int32_t))                    \
    X(ovxmlwrap, Get_Binary, bool (*)(XmlHandle, const char*, unsigned char**, int64_t*))          \
    X(ovxmlwrap, Get_ArrayCount, bool (*)(XmlHandle, const char*, int64_t*))                       \
    X(ovxmlwrap, Get_OpenArray, bool (*)(XmlHandle, const char*))                                  \
    X(ovxmlwrap, Get_LongFromArray, bool (*)(XmlHandle, int32_t, int64_t*, int64_t))               \
    X(ovxmlwrap, Get_DoubleFromArray, bool (*)(XmlHandle, int32_t, double*, double))               \
    X(ovxmlwrap, Get_StringFromArray,                                                              \
      bool (*)(XmlHandle, int32_t, char**, int64_t*, const char*, int32_t))                        \
    X(ovxmlwrap, Get_BinaryFromArray, bool (*)(XmlHandle, int32_t, unsigned char**, int64_t*))     \
    X(ovxmlwrap, Get_CloseArray, int (*)(XmlHandle))                                               \
    X(ovxmlwrap, Get_CloseDict, int (*)(XmlHandle))                                                \
    X(ovxmlwrap, Get_Destroy, void (*)(XmlHandle))

// A library that lacks any of them is refused, even one no client uses.
PH_ENTRY_TABLE(XmlWrapTable, PROCWRAP_XMLWRAP_ENTRY_POINTS, kNames.size());

// Both send functions share their first ten arguments; the PDL variant adds
// the PDL text.
using SendXmlDataFn = int32_t (*)(const char* printerName, const char* deviceUri, int32_t value1,
                                  const unsigned char* request, int32_t requestSize,
                                  unsigned char** reply, int32_t* replySize, const char* text1,
                                  const char* text2, int32_t value2);
using SendForPdlFn = int32_t (*)(const char* printerName, const char* deviceUri, int32_t value1,
                                 const unsigned char* request, int32_t requestSize,
                                 unsigned char** reply, int32_t* replySize, const char* text1,
                                 const char* text2, int32_t value2, const char* pdlText);

// The device-communication library, whose names have no common prefix:
// sendXmlData is required, selectSendFunctionFromPdlType optional (null
// when the library lacks it).
#define PROCWRAP_COMM_ENTRY_POINTS(X)                                                              \
    X(, sendXmlData, SendXmlDataFn)                                                                \
    X(, selectSendFunctionFromPdlType, SendForPdlFn)
PH_ENTRY_TABLE(CommTable, PROCWRAP_COMM_ENTRY_POINTS, 1);

// Size of the buffer a library path is composed in, terminator included:
// a root that leaves no room for the library's path loads nothing.
constexpr size_t kLibraryPathSize = 2048;

// Where the two libraries lie under the driver root the client names.
inline constexpr char kXmlLibraryPath[] = "Bidi/libovpd_utilr.so";
inline constexpr char kCommLibraryPath[] = "Libs/libPortwardr.so";

// A diagnosis, when given, records what each load found (entry_table.h).
int xmlWrapTableLoad(XmlWrapTable* table, const char* driverRoot,
                     LoadDiagnosis* diagnosis = nullptr);
int xmlWrapTableUnload(XmlWrapTable* table);
int commTableLoad(CommTable* table, const char* driverRoot, LoadDiagnosis* diagnosis = nullptr);
int commTableUnload(CommTable* table);
