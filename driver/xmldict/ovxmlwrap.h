// The XML dictionary library (installed as <driver root>/Bidi/libovpd_utilr.so).
//
// A writer builds a document of keyed items; a reader answers questions about
// a document it was given. Callers load the library with dlopen and resolve
// the names below, so every entry point has C linkage and a fixed shape.
//
// Document format
// ---------------
// UTF-8 XML, one root element <dict>. Inside any <dict>, items in the order
// they were written:
//
//   <long key="K">-42</long>                    decimal 64-bit integer
//   <double key="K">0x1.8p+1</double>           C99 hexadecimal float (exact)
//   <string key="K" type="T">text</string>      T is the writer's extra text
//   <binary key="K">AAECAwQ=</binary>           base64 (RFC 4648, padded)
//   <array key="K"> elements </array>           elements are <long>, <double>,
//                                               <string type="T">, <binary>
//                                               without a key attribute
//   <dict key="K" index="N"> items </dict>      nested dictionary
//
// A string that XML cannot carry as character data (control characters, bytes
// that are not UTF-8) is written as <string key="K" type="T"
// encoding="base64">...</string> and read back byte for byte.
//
// Keys are compared byte for byte. When a dictionary holds several items with
// one key, the getters use the first. Nested dictionaries are addressed by key
// and index: Set_OpenDict records its integer argument as the index attribute,
// and Get_OpenDict(key, N) enters the dictionary with that key whose index is
// N. A dictionary without an index attribute counts as its position among the
// dictionaries of the same key, from 0.
//
// Results
// -------
// Writer calls return 0 on success and a negative code otherwise:
//   OVXML_ERR_ARGUMENT (-1)  null handle, key or value, or a negative count
//   OVXML_ERR_STATE    (-2)  call not valid here (keyed item inside an array,
//                            array element outside one, close without open,
//                            Set_Destroy with an array or dictionary open)
//   OVXML_ERR_MEMORY   (-3)  memory ran out
//   OVXML_ERR_XML      (-4)  libxml2 refused the document
// Reader calls answer true on success and false when the item is missing, has
// another kind, or an argument is bad. The type argument of the string getters
// selects: an empty type matches any string, any other must equal the type the
// writer recorded. Get_CloseArray and Get_CloseDict return
// 0, or OVXML_ERR_STATE when nothing is open.
//
// Ownership
// ---------
// Set_Destroy ends the writer in every case and, on success, hands over the
// document in a malloc'ed buffer that the caller frees. Get_New copies what it
// needs and keeps nothing of the caller's bytes. Getters that deliver a buffer
// allocate it with malloc; the caller frees it. Get_String delivers the text
// without a terminator, its length being the count. An empty string or binary
// delivers a null buffer and length 0. Reply bytes that are not a well-formed
// document of this format give a null reader.
//
// The reserved arguments (the last of Set_Destroy, Get_Long, Get_Double, the
// array getters and Get_String) are passed as 0 by callers and ignored.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    OVXML_OK = 0,
    OVXML_ERR_ARGUMENT = -1,
    OVXML_ERR_STATE = -2,
    OVXML_ERR_MEMORY = -3,
    OVXML_ERR_XML = -4,
};

void ovxmlwrapCleanup(void);

void* ovxmlwrapSet_New(void);
int ovxmlwrapSet_OpenDict(void* writer, const char* key, int32_t index);
int ovxmlwrapSet_Long(void* writer, const char* key, int64_t value);
int ovxmlwrapSet_Double(void* writer, const char* key, double value);
int ovxmlwrapSet_String(void* writer, const char* key, const char* text, int64_t length,
                        const char* type);
int ovxmlwrapSet_Binary(void* writer, const char* key, const unsigned char* bytes, int64_t count);
int ovxmlwrapSet_OpenArray(void* writer, const char* key);
int ovxmlwrapSet_LongToArray(void* writer, int64_t value);
int ovxmlwrapSet_DoubleToArray(void* writer, double value);
int ovxmlwrapSet_StringToArray(void* writer, const char* text, int64_t length, const char* type);
int ovxmlwrapSet_BinaryToArray(void* writer, const unsigned char* bytes, int64_t count);
int ovxmlwrapSet_CloseArray(void* writer);
int ovxmlwrapSet_CloseDict(void* writer);
int ovxmlwrapSet_Destroy(void* writer, unsigned char** outBytes, int32_t* outSize,
                         int32_t reserved);

void* ovxmlwrapGet_New(const unsigned char* bytes, int32_t size);
bool ovxmlwrapGet_DictCount(void* reader, const char* key, int64_t* outCount);
bool ovxmlwrapGet_OpenDict(void* reader, const char* key, int32_t index);
bool ovxmlwrapGet_Long(void* reader, const char* key, int64_t* outValue, int64_t reserved);
bool ovxmlwrapGet_Double(void* reader, const char* key, double* outValue, double reserved);
bool ovxmlwrapGet_String(void* reader, const char* key, char** outText, int64_t* outLength,
                         const char* type, int32_t reserved);
bool ovxmlwrapGet_Binary(void* reader, const char* key, unsigned char** outBytes,
                         int64_t* outCount);
bool ovxmlwrapGet_ArrayCount(void* reader, const char* key, int64_t* outCount);
bool ovxmlwrapGet_OpenArray(void* reader, const char* key);
bool ovxmlwrapGet_LongFromArray(void* reader, int32_t index, int64_t* outValue, int64_t reserved);
bool ovxmlwrapGet_DoubleFromArray(void* reader, int32_t index, double* outValue, double reserved);
bool ovxmlwrapGet_StringFromArray(void* reader, int32_t index, char** outText, int64_t* outLength,
                                  const char* type, int32_t reserved);
bool ovxmlwrapGet_BinaryFromArray(void* reader, int32_t index, unsigned char** outBytes,
                                  int64_t* outCount);
int ovxmlwrapGet_CloseArray(void* reader);
int ovxmlwrapGet_CloseDict(void* reader);
void ovxmlwrapGet_Destroy(void* reader);

#ifdef __cplusplus
}
#endif
