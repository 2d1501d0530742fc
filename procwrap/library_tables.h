// The two driver libraries the worker loads at run time, as tables of entry
// points resolved by name, and the use count that loads and unloads them.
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
    X(1, Cleanup, void (*)())                                                                      \
    X(2, Set_New, XmlHandle (*)())                                                                 \
    X(3, Set_OpenDict, int (*)(XmlHandle, const char*, int32_t))                                   \
    X(4, Set_Long, int (*)(XmlHandle, const char*, int64_t))                                       \
    X(5, Set_Double, int (*)(XmlHandle, const char*, double))                                      \
    X(6, Set_String, int (*)(XmlHandle, const char*, const char*, int64_t, const char*))           \
    X(7, Set_Binary, int (*)(XmlHandle, const char*, const unsigned char*, int64_t))               \
    X(8, Set_OpenArray, int (*)(XmlHandle, const char*))                                           \
    X(9, Set_LongToArray, int (*)(XmlHandle, int64_t))                                             \
    X(10, Set_DoubleToArray, int (*)(XmlHandle, double))                                           \
    X(11, Set_StringToArray, int (*)(XmlHandle, const char*, int64_t, const char*))                \
    X(12, Set_BinaryToArray, int (*)(XmlHandle, const unsigned char*, int64_t))                    \
    X(13, Set_CloseArray, int (*)(XmlHandle))                                                      \
    X(14, Set_CloseDict, int (*)(XmlHandle))                                                       \
    X(15, Set_Destroy, int (*)(XmlHandle, unsigned char**, int32_t*, int32_t))                     \
    X(16, Get_New, XmlHandle (*)(const unsigned char*, int32_t))                                   \
    X(17, Get_DictCount, bool (*)(XmlHandle, const char*, int64_t*))                               \
    X(18, Get_OpenDict, bool (*)(XmlHandle, const char*, int32_t))                                 \
    X(19, Get_Long, bool (*)(XmlHandle, const char*, int64_t*, int64_t))                           \
    X(20, Get_Double, bool (*)(XmlHandle, const char*, double*, double))                           \
    X(21, Get_String, bool (*)(XmlHandle, const char*, char**, int64_t*, const char*, int32_t))    \
    X(22, Get_Binary, bool (*)(XmlHandle, const char*, unsigned char**, int64_t*))                 \
    X(23, Get_ArrayCount, bool (*)(XmlHandle, const char*, int64_t*))                              \
    X(24, Get_OpenArray, bool (*)(XmlHandle, const char*))                                         \
    X(25, Get_LongFromArray, bool (*)(XmlHandle, int32_t, int64_t*, int64_t))                      \
    X(26, Get_DoubleFromArray, bool (*)(XmlHandle, int32_t, double*, double))                      \
    X(27, Get_StringFromArray,                                                                     \
      bool (*)(XmlHandle, int32_t, char**, int64_t*, const char*, int32_t))                        \
    X(28, Get_BinaryFromArray, bool (*)(XmlHandle, int32_t, unsigned char**, int64_t*))            \
    X(29, Get_CloseArray, int (*)(XmlHandle))                                                      \
    X(30, Get_CloseDict, int (*)(XmlHandle))                                                       \
    X(31, Get_Destroy, void (*)(XmlHandle))

constexpr size_t kXmlWrapEntryCount = 31;
// A library that lacks any of them is refused, even one no client uses.
constexpr size_t kXmlWrapRequiredCount = kXmlWrapEntryCount;

// Slot 0 is the library handle; slots 1 to 31 the entry points. Each entry
// point has a typed accessor named after it.
struct XmlWrapTable {
    std::array<void*, kXmlWrapEntryCount + 1> slots;

    void* libraryHandle() const { return slots[0]; }
#define PROCWRAP_XMLWRAP_ACCESSOR(slot, name, type)                                                \
    auto name() const->type {                                                                      \
        return entryPointAs<type>(slots[slot]);                                                    \
    }
    PROCWRAP_XMLWRAP_ENTRY_POINTS(PROCWRAP_XMLWRAP_ACCESSOR)
#undef PROCWRAP_XMLWRAP_ACCESSOR
};

namespace xmlwrap_detail {
inline constexpr std::array<size_t, kXmlWrapEntryCount> kSlots = {
#define PROCWRAP_XMLWRAP_SLOT(slot, name, type) slot,
    PROCWRAP_XMLWRAP_ENTRY_POINTS(PROCWRAP_XMLWRAP_SLOT)
#undef PROCWRAP_XMLWRAP_SLOT
};
constexpr bool slotsAreInOrder() {
    for (size_t i = 0; i < kSlots.size(); ++i) {
        if (kSlots[i] != i + 1) {
            return false;
        }
    }
    return true;
}
static_assert(slotsAreInOrder(), "the entry-point list must be in slot order");
} // namespace xmlwrap_detail

// Terminated texts, handed to dlsym as they are.
inline constexpr std::array<const char*, kXmlWrapEntryCount> kXmlWrapNames = {
#define PROCWRAP_XMLWRAP_NAME(slot, name, type) "ovxmlwrap" #name,
    PROCWRAP_XMLWRAP_ENTRY_POINTS(PROCWRAP_XMLWRAP_NAME)
#undef PROCWRAP_XMLWRAP_NAME
};

// Both send functions share their first ten arguments; the PDL variant adds
// the PDL text. library_tables.cpp holds both against the library's header.
using SendXmlDataFn = int32_t (*)(const char* printerName, const char* deviceUri, int32_t value1,
                                  const unsigned char* request, int32_t requestSize,
                                  unsigned char** reply, int32_t* replySize, const char* text1,
                                  const char* text2, int32_t value2);
using SendForPdlFn = int32_t (*)(const char* printerName, const char* deviceUri, int32_t value1,
                                 const unsigned char* request, int32_t requestSize,
                                 unsigned char** reply, int32_t* replySize, const char* text1,
                                 const char* text2, int32_t value2, const char* pdlText);

struct CommTable {
    void* libraryHandle;
    SendXmlDataFn sendXmlData;                  // required
    SendForPdlFn selectSendFunctionFromPdlType; // optional: null when missing
};

// In the order of CommTable's fields; only sendXmlData is required.
inline constexpr std::array<const char*, 2> kCommEntryNames = {"sendXmlData",
                                                               "selectSendFunctionFromPdlType"};
constexpr size_t kCommRequiredCount = 1;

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

// Takes one use of both libraries, loading them from driverRoot when no use
// is held. 0 when the use was taken, -1 when loading failed.
int acquireLibraries(const char* driverRoot);

// Drops one use; the last one cleans up and unloads both libraries.
void releaseLibraries();

// Number of uses held. Lets a caller tell whether a release will unload.
int64_t libraryUseCount();
