// SPDX-License-Identifier: Apache-2.0
// The shared entry-point loader: the exact bound of a composed library
// path, and what is left after a load is refused or a handle goes. The
// library is jbigenc's fixture that exports jbg_enc_init and nothing else.
#include "entry_table.h"

#include <gtest/gtest.h>

#include <array>
#include <dlfcn.h>
#include <string>

#ifndef PH_INCOMPLETE_JBIG_PATH
#error "PH_INCOMPLETE_JBIG_PATH must name the fixture library"
#endif

namespace {

struct PathCase {
    const char* name;
    const char* root;
    const char* expected; // null: refused
};

TEST(ComposeLibraryPath, FitsToTheLastByteAndRefusesOneMore) {
    // 16 bytes: 15 characters and the terminator.
    const PathCase cases[] = {
        {"exact fit", "/root/abcd", "/root/abcd/x.so"},
        {"one byte over", "/root/abcde", nullptr},
        {"trailing slash kept", "/root/", "/root//x.so"},
        {"no root", nullptr, nullptr},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<char, 16> path;
        path.fill('#');
        const bool composed = composeLibraryPath(path, c.root, "x.so");
        EXPECT_EQ(composed, c.expected != nullptr);
        // A refused path is empty, never a cut-short name of another file.
        EXPECT_STREQ(path.data(), c.expected != nullptr ? c.expected : "");
    }
}

constexpr std::array<const char*, 2> kNames = {"jbg_enc_init", "jbg_enc_free"};

struct LoadCase {
    const char* name;
    std::array<const char*, 2> files;
    std::size_t required;
    bool loads;
    bool firstResolved;
};

bool fixtureIsMapped() {
    void* handle = dlopen(PH_INCOMPLETE_JBIG_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

TEST(LoadEntryPoints, RefusalOrAGoneHandleLeavesNothingOpenOrResolved) {
    const LoadCase cases[] = {
        {"second name optional", {PH_INCOMPLETE_JBIG_PATH, "/nonexistent/b.so"}, 1, true, true},
        {"second name required", {PH_INCOMPLETE_JBIG_PATH, "/nonexistent/b.so"}, 2, false, false},
        {"no file opens", {"/nonexistent/a.so", "/nonexistent/b.so"}, 1, false, false},
    };
    ASSERT_FALSE(fixtureIsMapped());
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        int stale = 0;
        std::array<void*, 2> slots = {&stale, &stale};
        LibraryHandle library = loadEntryPoints(c.files, kNames, c.required, slots);
        EXPECT_EQ(library != nullptr, c.loads);
        EXPECT_EQ(slots[0] != nullptr, c.firstResolved);
        EXPECT_EQ(slots[1], nullptr) << "the fixture has no jbg_enc_free";
        library.reset();
        EXPECT_FALSE(fixtureIsMapped());
    }
}

} // namespace
