// SPDX-License-Identifier: Apache-2.0
// The library as the worker meets it: opened by path from the driver root
// with RTLD_NOW, all 31 names resolved, cleaned up, closed and opened again.
// This program does not link the library, so dlclose really unloads it.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <dlfcn.h>
#include <elf.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// In the worker's slot order.
constexpr std::array<const char*, 31> kEntryPoints = {
    "ovxmlwrapCleanup",
    "ovxmlwrapSet_New",
    "ovxmlwrapSet_OpenDict",
    "ovxmlwrapSet_Long",
    "ovxmlwrapSet_Double",
    "ovxmlwrapSet_String",
    "ovxmlwrapSet_Binary",
    "ovxmlwrapSet_OpenArray",
    "ovxmlwrapSet_LongToArray",
    "ovxmlwrapSet_DoubleToArray",
    "ovxmlwrapSet_StringToArray",
    "ovxmlwrapSet_BinaryToArray",
    "ovxmlwrapSet_CloseArray",
    "ovxmlwrapSet_CloseDict",
    "ovxmlwrapSet_Destroy",
    "ovxmlwrapGet_New",
    "ovxmlwrapGet_DictCount",
    "ovxmlwrapGet_OpenDict",
    "ovxmlwrapGet_Long",
    "ovxmlwrapGet_Double",
    "ovxmlwrapGet_String",
    "ovxmlwrapGet_Binary",
    "ovxmlwrapGet_ArrayCount",
    "ovxmlwrapGet_OpenArray",
    "ovxmlwrapGet_LongFromArray",
    "ovxmlwrapGet_DoubleFromArray",
    "ovxmlwrapGet_StringFromArray",
    "ovxmlwrapGet_BinaryFromArray",
    "ovxmlwrapGet_CloseArray",
    "ovxmlwrapGet_CloseDict",
    "ovxmlwrapGet_Destroy",
};

// slots runs parallel to kEntryPoints: slot i holds the address of name i, so reordering that
// table changes what each slot number below calls.
struct Library {
    void* handle = nullptr;
    std::array<void*, kEntryPoints.size()> slots{};

    // Neither the type nor the index is checked. The caller has to name the exact signature of the
    // function in that slot, or the call is undefined.
    template <typename Fn> Fn at(std::size_t slot) const {
        return reinterpret_cast<Fn>(slots[slot]);
    }
};

::testing::AssertionResult load(Library& lib) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
    // load instead of a later call.
    lib.handle = dlopen(PH_XMLDICT_LIBRARY, RTLD_NOW);
    if (lib.handle == nullptr) {
        // dlerror describes the latest failure, so it is read before any other dl call.
        return ::testing::AssertionFailure() << dlerror();
    }
    for (std::size_t i = 0; i < kEntryPoints.size(); ++i) {
        lib.slots[i] = dlsym(lib.handle, kEntryPoints[i]);
        if (lib.slots[i] == nullptr) {
            return ::testing::AssertionFailure() << "missing " << kEntryPoints[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The order matters: cleanup runs while the library's code is still mapped, and the reset then
// drops pointers that lead nowhere after dlclose.
void unload(Library& lib) {
    lib.at<void (*)()>(0)();
    ASSERT_EQ(dlclose(lib.handle), 0);
    lib = Library{};
}

// Writes one long through the resolved pointers and reads it back.
void roundTripThrough(const Library& lib, int64_t value) {
    using SetNew = void* (*)();
    using SetLong = int (*)(void*, const char*, int64_t);
    using SetDestroy = int (*)(void*, unsigned char**, int32_t*, int32_t);
    using GetNew = void* (*)(const unsigned char*, int32_t);
    using GetLong = bool (*)(void*, const char*, int64_t*, int64_t);
    using GetDestroy = void (*)(void*);

    // The slot numbers follow the table: 1 and 14 make and end the writer, 3 sets a long, 15 and
    // 30 make and end the reader, and 18 gets a long.
    void* writer = lib.at<SetNew>(1)();
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(lib.at<SetLong>(3)(writer, "v", value), 0);
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    ASSERT_EQ(lib.at<SetDestroy>(14)(writer, &bytes, &size, 0), 0);
    void* reader = lib.at<GetNew>(15)(bytes, size);
    // The bytes are the caller's to free. Freeing them before the first read also shows that the
    // reader does not depend on the buffer it was made from.
    std::free(bytes);
    ASSERT_NE(reader, nullptr);
    int64_t read = 0;
    EXPECT_TRUE(lib.at<GetLong>(18)(reader, "v", &read, 0));
    EXPECT_EQ(read, value);
    lib.at<GetDestroy>(30)(reader);
}

TEST(XmlDictLoading, OpensByPathResolvesAllNamesAndReloadsAfterCleanup) {
    Library lib;
    ASSERT_TRUE(load(lib));
    // The two loads use the two ends of the 64-bit range, where a narrowing or a sign mistake
    // would show.
    roundTripThrough(lib, INT64_MIN);
    // A writer left unfinished, as the worker may leave one at its last release.
    using SetNew = void* (*)();
    // The pointer is dropped on purpose: the cleanup call in unload is what has to deal with this
    // writer.
    ASSERT_NE(lib.at<SetNew>(1)(), nullptr);
    unload(lib);
    // RTLD_NOLOAD never loads anything; it returns a handle only if the library is still in the
    // process, so null proves that it was unloaded.
    EXPECT_EQ(dlopen(PH_XMLDICT_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library stayed loaded after dlclose";

    // libxml2 is still fine for the rest of this process.
    const char plain[] = "<other/>";
    xmlDoc* doc = xmlReadMemory(plain, sizeof plain - 1, nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlFreeDoc(doc);

    ASSERT_TRUE(load(lib));
    roundTripThrough(lib, INT64_MAX);
    unload(lib);
}

// Reads the names of the defined, globally visible dynamic symbols.
std::set<std::string> exportedNames(const char* path) {
    // The names come from the file on disk, not from the loaded image, so this works without
    // dlopen.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    std::set<std::string> names;
    // The size test comes first and guards the reads of the magic bytes and the class byte after
    // it.
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << "not a 64-bit ELF file";
        return names;
    }
    // Gives a pointer into the file, or null with a test failure when the range runs past its end,
    // so damaged offsets are reported and not followed.
    auto view = [&](std::size_t offset, std::size_t size) {
        EXPECT_LE(offset + size, file.size());
        return offset + size <= file.size() ? file.data() + offset : nullptr;
    };
    Elf64_Ehdr header;
    // Headers and symbols are copied out with memcpy because the byte buffer need not be aligned
    // for them.
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    const char* table = view(header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    if (table == nullptr) {
        return names;
    }
    std::memcpy(sections.data(), table, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sections) {
        // For a dynamic symbol table, sh_link is the index of its string table, so it is checked
        // before it is used as one.
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& strings = sections[s.sh_link];
        const char* str = view(strings.sh_offset, strings.sh_size);
        const char* sym = view(s.sh_offset, s.sh_size);
        // If either view is null the loop does not run at all.
        for (std::size_t i = 0; str && sym && i < s.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym entry;
            std::memcpy(&entry, sym + i * sizeof entry, sizeof entry);
            const unsigned bind = ELF64_ST_BIND(entry.st_info);
            // Undefined entries are the library's imports and are left out. Weak and unique
            // symbols count as exports too, since other modules can bind to them.
            if (entry.st_shndx != SHN_UNDEF && entry.st_name < strings.sh_size &&
                (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE)) {
                names.insert(str + entry.st_name);
            }
        }
    }
    return names;
}

// Comparing whole sets catches both a missing entry point and an extra symbol that leaks out of
// the library.
TEST(XmlDictLoading, ExportsOnlyTheEntryPoints) {
    const std::set<std::string> expected(kEntryPoints.begin(), kEntryPoints.end());
    EXPECT_EQ(exportedNames(PH_XMLDICT_LIBRARY), expected);
}

} // namespace
