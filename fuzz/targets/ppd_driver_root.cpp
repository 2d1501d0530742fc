// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the driver-root lookup over arbitrary PPD text, read through
// libcups from the file that PPD names, and the value parser on each line
// of the input on its own.
#include "driver_root.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

MemFile* ppd;

// A found root is a non-empty text that fits the buffer and holds none of
// the characters that end a PPD value.
void checkRoot(const char (&root)[kDriverRootSize]) {
    const size_t length = strnlen(root, kDriverRootSize);
    if (length == 0 || length >= kDriverRootSize - 1 || std::strpbrk(root, "\"\r\t\n") != nullptr) {
        fuzzFailure("an unusable driver root was accepted");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ppd = new MemFile;
    setenv("PPD", ppd->path().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ppd->assign(data, size);
    char root[kDriverRootSize];
    std::memset(root, 'x', sizeof root);
    if (lookupDriverRoot(root)) {
        checkRoot(root);
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // Each line in a heap block of its own size, as a C text.
        const std::string line = text.substr(start, end - start);
        auto copy = std::make_unique<char[]>(line.size() + 1);
        std::memcpy(copy.get(), line.c_str(), line.size() + 1);
        std::memset(root, 'x', sizeof root);
        if (driverRootFromLine(copy.get(), root)) {
            checkRoot(root);
        }
        start = end;
    }
    return 0;
}
