// SPDX-License-Identifier: Apache-2.0
// The JBIG-KIT encoder interface as the worker sees it. The header carries
// no C++ linkage guard of its own, and the worker never links the library:
// it takes only the types and call shapes from here and resolves the calls
// at run time.
//
// The shapes the worker calls through are written out below; jbig_table.cpp
// holds each against jbig.h's declaration, so a library header with other
// shapes breaks the build instead of a call.
#pragma once

extern "C" {
#include <jbig.h>
}

#include <cstddef>

using JbgDataOut = void(unsigned char* start, std::size_t length, void* file);
using JbgEncInitFn = void(jbg_enc_state* state, unsigned long width, unsigned long height,
                          int planes, unsigned char** bitmaps, JbgDataOut* dataOut, void* file);
using JbgEncOptionsFn = void(jbg_enc_state* state, int order, int options, unsigned long l0, int mx,
                             int my);
using JbgEncOutFn = void(jbg_enc_state* state);
using JbgEncFreeFn = void(jbg_enc_state* state);
