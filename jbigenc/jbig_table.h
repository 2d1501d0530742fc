// SPDX-License-Identifier: Apache-2.0
// JbigTable: the JBIG-KIT encoder opened at run time by file name, with its
// four entry points resolved by name (the one table shape of entry_table.h).
// A null handle means "not loaded".
#pragma once

#include "entry_table.h"
#include "jbig_api.h"

#include <array>
#include <memory>
#include <span>

// Tried in this order; the first that opens is kept. The unversioned name
// comes first so that an installation can point it at the build it wants.
inline constexpr std::array<const char*, 4> kJbigLibraryNames = {"libjbig.so", "libjbig.so.2.1",
                                                                 "libjbig.so.2.0", "libjbig.so.0"};

// Slot order of the entry points after the handle, with the call shapes of
// jbig_api.h; all four are required.
#define JBIGENC_JBIG_ENTRY_POINTS(X)                                                               \
    X(jbg_, enc_init, JbgEncInitFn*)                                                               \
    X(jbg_, enc_options, JbgEncOptionsFn*)                                                         \
    X(jbg_, enc_out, JbgEncOutFn*)                                                                 \
    X(jbg_, enc_free, JbgEncFreeFn*)
PH_ENTRY_TABLE(JbigTable, JBIGENC_JBIG_ENTRY_POINTS, kNames.size());

// Closes the library and clears every slot.
void unloadJbigTable(JbigTable& table);

struct JbigTableDeleter {
    void operator()(JbigTable* table) const;
};
using JbigTablePtr = std::unique_ptr<JbigTable, JbigTableDeleter>;

// Opens the first of `libraryNames` that loads, and resolves all four entry
// points in it; a library that opens but lacks one is refused, and the later
// names are not tried. Null when no name opens, when an entry point is
// missing, or when the table cannot be allocated; the library is closed
// again in the last two cases. A diagnosis, when given, records what the
// load found (entry_table.h).
JbigTablePtr loadJbigTable(std::span<const char* const> libraryNames,
                           LoadDiagnosis* diagnosis = nullptr);
