// SPDX-License-Identifier: Apache-2.0
// The queue's driver root from its PPD; see driver_root.h.
#include "driver_root.h"

#include "cups_file_ptr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kDriverRootKeyword[] = "OVDriverRootPath";
constexpr size_t kDriverRootKeywordLength = sizeof kDriverRootKeyword - 1;
constexpr size_t kMaxKeywordLength = 254;

} // namespace

bool driverRootFromLine(const char* line, char (&driverRoot)[kDriverRootSize]) {
    if (line == nullptr || line[0] == '\0') {
        return false;
    }
    const char* cursor = line + 1;
    const size_t keywordLength = std::strcspn(cursor, " \t:\"\r\n");
    if (keywordLength > kMaxKeywordLength) {
        return false;
    }
    cursor += keywordLength;
    if (*cursor == '\0') {
        return false;
    }
    ++cursor; // the character that ended the keyword
    cursor += std::strspn(cursor, " \t");
    if (*cursor == ':') {
        cursor += std::strspn(cursor, ":");
        cursor += std::strspn(cursor, " \t");
    }
    cursor += std::strspn(cursor, "\"");
    // Blanks belong to the value: install folders may contain them.
    const size_t valueLength = std::strcspn(cursor, "\"\r\t\n");
    if (valueLength == 0 || valueLength >= kDriverRootSize - 1) {
        return false;
    }
    std::memcpy(driverRoot, cursor, valueLength);
    driverRoot[valueLength] = '\0';
    return true;
}

bool lookupDriverRoot(char (&driverRoot)[kDriverRootSize]) {
    return lookupDriverRootIn(std::getenv("PPD"), driverRoot) == DriverRootLookup::Found;
}

DriverRootLookup lookupDriverRootIn(const char* ppdPath, char (&driverRoot)[kDriverRootSize]) {
    if (ppdPath == nullptr) {
        return DriverRootLookup::NoPpd;
    }
    CupsFilePtr ppd(cupsFileOpen(ppdPath, "r"));
    if (!ppd) {
        return DriverRootLookup::Unreadable;
    }
    char line[kPpdLineSize] = {};
    while (cupsFileGets(ppd.get(), line, sizeof line) != nullptr) {
        // The first character (normally '*') is not examined, and the
        // keyword may go on after these 16 characters.
        if (line[0] != '\0' &&
            std::strncmp(line + 1, kDriverRootKeyword, kDriverRootKeywordLength) == 0) {
            return driverRootFromLine(line, driverRoot) ? DriverRootLookup::Found
                                                        : DriverRootLookup::Unusable;
        }
    }
    return DriverRootLookup::NoKeyword;
}
