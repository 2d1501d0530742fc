// SPDX-License-Identifier: Apache-2.0
// Test fixture: a library that carries the JBIG library's file name but
// only one of the four encoder entry points the worker needs.
extern "C" void jbg_enc_init() {}
