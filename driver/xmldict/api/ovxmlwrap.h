// SPDX-License-Identifier: Apache-2.0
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
//   <double key="K">0x1.8p+1</double>           C99 hexadecimal float (exact;
//                                               "inf", "-inf", "nan", "-nan"
//                                               for the special values)
//   <string key="K" type="T">text</string>      T is the writer's extra text
//   <binary key="K">AAECAwQ=</binary>           base64 (RFC 4648, padded)
//   <array key="K"> elements </array>           elements are <long>, <double>,
//                                               <string type="T">, <binary>
//                                               without a key attribute
//   <dict key="K" index="N"> items </dict>      nested dictionary
//
// A string that XML cannot carry as character data (control characters, a
// zero byte, bytes that are not UTF-8) is written as <string key="K" type="T"
// encoding="base64">...</string> and read back byte for byte. Keys and types
// must be text XML can carry; the writer refuses others (OVXML_ERR_XML).
//
// The reader also takes documents from other writers: white space and
// comments between items, CDATA sections and character references in values,
// decimal doubles, white space around numbers and inside base64, dictionaries
// without an index, and any encoding libxml2 knows. It refuses every document
// that carries a document type declaration, and never fetches anything.
//
// Work a document may cause
// -------------------------
// Replies come from the network, and some shapes of XML cost libxml2 time
// that grows with the square of their size: it compares every attribute of a
// start tag with every other one, and finds a prefix's namespace by walking
// towards the root. Before libxml2 parses anything, the reader counts the
// document's markup and refuses (a null reader) one that has
//   - more than 32 attributes on one element (this format uses at most four:
//     key, type, index, encoding);
//   - more than 2 097 152 attributes in all, or more than 1 048 576 elements,
//     comments, processing instructions and CDATA sections together (each is
//     a node of the parsed tree; this keeps the tree to a few hundred MiB);
//   - a namespace: an xmlns attribute, or a name with a prefix other than
//     "xml:" (this format uses none).
// The count follows the markup the way libxml2 reads it, so a '>' or '=' in
// a quoted value, a comment, a CDATA section or a processing instruction
// counts for nothing. A fault that would make libxml2 read the rest of a
// document as different markup (bytes that are not XML characters in the
// document's encoding, "--" inside a comment, "<?" without a target name,
// "<!" opening neither a comment nor a CDATA section) is refused as well.
// The count is taken on the document's text in UTF-8: libxml2 picks the
// encoding as usual (byte-order mark, first bytes, XML declaration, which
// must end within the first 4 KiB), iconv converts the whole document from
// it, and libxml2 parses the converted text, so the count and the parse see
// the same characters. A 1 MiB element of 100 000 attributes is refused in
// milliseconds instead of holding the reader for half a minute.
//
// Keys are compared byte for byte. When a dictionary holds several items with
// one key, the getters use the first (dictionaries, being addressed by key and
// index, do not count here: a long keyed "K" is found behind a <dict key="K">).
// If that first item has another kind, the getter answers false. Nested
// dictionaries are addressed by key and index: Set_OpenDict records its
// integer argument as the index attribute, and Get_OpenDict(key, N) enters the
// dictionary with that key whose index is N. A dictionary without an index
// attribute counts as its position among the dictionaries of the same key,
// from 0.
//
// The reader's cursor is a stack of entered dictionaries, each with at most
// one open array. Keyed getters look in the innermost dictionary, whether or
// not an array of it is open. The FromArray getters index its open array,
// from 0. Get_OpenArray opens an array of the innermost dictionary, replacing
// one already open there; Get_OpenDict enters a dictionary, and Get_CloseDict
// returns to the parent with the parent's array as it was.
//
// Results
// -------
// Writer calls return 0 on success and a negative code otherwise:
//   OVXML_ERR_ARGUMENT (-1)  null or unknown handle, null key or type, null
//                            value with a non-zero length, a negative length
//                            or count, a value too large for any document
//                            (over INT32_MAX bytes once encoded), or null
//                            result places in Set_Destroy
//   OVXML_ERR_STATE    (-2)  call not valid here (keyed item inside an array,
//                            array element outside one, close without open,
//                            Set_Destroy with an array or dictionary open)
//   OVXML_ERR_MEMORY   (-3)  memory ran out, or the document would be larger
//                            than INT32_MAX bytes
//   OVXML_ERR_XML      (-4)  a key or type XML cannot carry, or libxml2
//                            refused the document
// A failed writer call leaves the document as it was, and the writer usable.
// A value given as null with length 0 is an empty string or binary.
//
// Reader calls answer true on success and false when the item is missing, has
// another kind, its text does not decode (a long that is not a decimal 64-bit
// integer, a double that does not parse, bad base64), or an argument is bad.
// Get_DictCount answers true with 0 for a key no dictionary has;
// Get_ArrayCount answers false for a missing array. The type argument of the
// string getters selects: an empty type matches any string, any other must
// equal the type the writer recorded (a string without a type attribute has
// the empty type). Get_CloseArray and Get_CloseDict return 0,
// OVXML_ERR_STATE when nothing is open (the root dictionary cannot be
// closed), or OVXML_ERR_ARGUMENT for a null or unknown reader. Every getter
// clears its outputs first, so after false they are zero or null.
//
// Ownership
// ---------
// Set_Destroy ends the writer in every case and, on success, hands over the
// document in a malloc'ed buffer that the caller frees. Get_New copies what it
// needs and keeps nothing of the caller's bytes. Getters that deliver a buffer
// allocate it with malloc; the caller frees it. Get_String delivers the text
// with its length as the count, which includes no terminator. An empty string
// or binary delivers a null buffer and length 0. Every non-empty buffer that
// leaves the library (Set_Destroy's document included) has one zero byte after
// its counted bytes, so text can be used as a C string where it holds no zero
// byte of its own. Reply bytes that are not a well-formed document of this
// format, or that exceed the limits above, give a null reader.
//
// Handles are checked against the live ones: a null handle, one of the other
// kind, or one already destroyed or ended by Cleanup is refused, never followed
// (unless its address has since been given to a new handle). One handle must
// not be used by two threads at once; different handles may. Cleanup ends every
// writer and reader still alive (the worker calls it once before dlclose, so
// nothing leaks with the library) and leaves libxml2 initialised, since other
// code in the process may use it; the library stays usable afterwards, and may
// be unloaded and loaded again. It must not run while another thread is inside
// the library.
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
