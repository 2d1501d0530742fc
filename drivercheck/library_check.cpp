// SPDX-License-Identifier: Apache-2.0
// Each library is loaded through the loader of the program that uses it, so
// a verdict here is the verdict that program would reach; the library is
// closed again at once and nothing in it is called.
#include "library_check.h"

#include "entry_table.h"
#include "info_context.h"
#include "jbig_table.h"
#include "library_tables.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Loads with the program's own loader, from the driver root as the program
// is given it, and unloads again; true when the program would accept the
// library.
using TrialLoad = bool (*)(const char* driverRoot, LoadDiagnosis* diagnosis);

template <typename Table, int (*load)(Table*, const char*, LoadDiagnosis*)>
bool trialLoad(const char* driverRoot, LoadDiagnosis* diagnosis) {
    Table table = {};
    const bool loaded = load(&table, driverRoot, diagnosis) == 0;
    unloadEntryTable(&table);
    return loaded;
}

struct DriverLibrary {
    const char* program;
    const char* relativePath;
    size_t pathSize;
    std::span<const char* const> names;
    size_t required;
    TrialLoad load;
};

template <typename Table, int (*load)(Table*, const char*, LoadDiagnosis*)>
constexpr DriverLibrary driverLibrary(const char* program, const char* relativePath,
                                      size_t pathSize) {
    return {program,       relativePath,          pathSize,
            Table::kNames, Table::kRequiredCount, trialLoad<Table, load>};
}

const DriverLibrary kDriverLibraries[] = {
    driverLibrary<XmlWrapTable, xmlWrapTableLoad>("procwrap", kXmlLibraryPath, kLibraryPathSize),
    driverLibrary<CommTable, commTableLoad>("procwrap", kCommLibraryPath, kLibraryPathSize),
    driverLibrary<InfoTable, infoTableLoad>("commandfilter", kInfoLibraryPath,
                                            kInfoLibraryPathSize),
};

bool resolved(const LoadDiagnosis& diagnosis, size_t index) {
    return (diagnosis.resolved >> index & 1U) != 0;
}

// Every name: "required: a present, b MISSING; optional: c absent".
std::string fullEntryPointList(std::span<const char* const> names, size_t required,
                               const LoadDiagnosis& diagnosis) {
    std::string text = "required:";
    for (size_t i = 0; i < required; ++i) {
        text += std::string(i == 0 ? " " : ", ") + names[i] +
                (resolved(diagnosis, i) ? " present" : " MISSING");
    }
    text += "; optional:";
    if (required == names.size()) {
        text += " none";
    }
    for (size_t i = required; i < names.size(); ++i) {
        text += std::string(i == required ? " " : ", ") + names[i] +
                (resolved(diagnosis, i) ? " present" : " absent");
    }
    return text;
}

// One group of names in short: "all 28 present", or "27 of 28 present,
// MISSING: a" naming only those not found.
std::string entryPointGroup(std::span<const char* const> names, size_t first, size_t end,
                            const LoadDiagnosis& diagnosis, const char* notFound) {
    const size_t count = end - first;
    if (count == 0) {
        return "none";
    }
    std::string lacking;
    size_t present = 0;
    for (size_t i = first; i < end; ++i) {
        if (resolved(diagnosis, i)) {
            ++present;
        } else {
            lacking += std::string(lacking.empty() ? "" : ", ") + names[i];
        }
    }
    if (present == count) {
        return (count == 1 ? "1" : "all " + std::to_string(count)) + " present";
    }
    return std::to_string(present) + " of " + std::to_string(count) + " present, " + notFound +
           ": " + lacking;
}

// The entry points found, every name when the report is verbose, otherwise
// only those that are missing or absent; the first missing required name
// in *firstMissing.
std::string entryPointList(std::span<const char* const> names, size_t required,
                           const LoadDiagnosis& diagnosis, const Report& report,
                           std::string* firstMissing) {
    for (size_t i = 0; i < required && firstMissing->empty(); ++i) {
        if (!resolved(diagnosis, i)) {
            *firstMissing = names[i];
        }
    }
    if (report.verbose()) {
        return fullEntryPointList(names, required, diagnosis);
    }
    return "required: " + entryPointGroup(names, 0, required, diagnosis, "MISSING") +
           "; optional: " + entryPointGroup(names, required, names.size(), diagnosis, "absent");
}

// Why no library can be loaded from path, as the detail line and the
// verdict say it (the same words in both); empty when a regular file is
// there.
struct PlaceProblem {
    std::string detail;
    std::string verdict;
};

PlaceProblem placeProblem(const std::string& head, const char* path) {
    const std::string where = escaped(path);
    struct stat status = {};
    if (stat(path, &status) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return {where + " not found (" + std::strerror(error) + ")",
                    head + " not found at " + where};
        }
        const std::string why = where + " cannot be reached (" + std::strerror(error) + ")";
        return {why, head + ": " + why};
    }
    if (!S_ISREG(status.st_mode)) {
        return {where + " is not a regular file", head + ": " + where + " is not a regular file"};
    }
    return {};
}

void checkDriverLibrary(const DriverLibrary& library, const char* driverRoot, Report& report) {
    const std::string head =
        std::string(std::strrchr(library.relativePath, '/') + 1) + " (" + library.program + ")";
    std::vector<char> path(library.pathSize);
    if (!composeLibraryPath(path, driverRoot, library.relativePath)) {
        report.line(head + ": driver root too long for a path of " +
                    std::to_string(library.pathSize - 1) + " characters");
        report.refuse(head + ": driver root too long");
        return;
    }
    const std::string where = escaped(path.data());
    if (const PlaceProblem problem = placeProblem(head, path.data()); !problem.detail.empty()) {
        report.line(head + ": " + problem.detail);
        report.refuse(problem.verdict);
        return;
    }
    LoadDiagnosis diagnosis;
    const bool accepted = library.load(driverRoot, &diagnosis);
    if (diagnosis.openedFile < 0) {
        const std::string error = escaped(diagnosis.loaderError);
        report.line(head + ": " + where + " found; not loaded: " + error);
        report.refuse(head + " does not load: " + error);
        return;
    }
    std::string firstMissing;
    report.line(head + ": " + where + " found; loaded; " +
                entryPointList(library.names, library.required, diagnosis, report, &firstMissing));
    if (!accepted) {
        report.refuse(head + " lacks the entry point " +
                      (firstMissing.empty() ? std::string("?") : firstMissing));
    }
}

// The file the handle was loaded from, as the dynamic loader found it.
std::string loadedFrom(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return "an unknown place";
    }
    return escaped(map->l_name);
}

std::string jbigNameList() {
    std::string text;
    for (const char* name : kJbigLibraryNames) {
        text += std::string(text.empty() ? "" : ", ") + name;
    }
    return text;
}

} // namespace

void checkDriverRoot(const char* driverRoot, Report& report) {
    report.line("driver root " + escaped(driverRoot));
    for (const DriverLibrary& library : kDriverLibraries) {
        checkDriverLibrary(library, driverRoot, report);
    }
}

void checkFilterLibrary(const char* driverRoot, Report& report) {
    for (const DriverLibrary& library : kDriverLibraries) {
        if (std::strcmp(library.program, "commandfilter") == 0) {
            checkDriverLibrary(library, driverRoot, report);
        }
    }
}

void checkJbigKit(Report& report) {
    const std::string head = "JBIG-KIT (jbigenc)";
    LoadDiagnosis diagnosis;
    JbigTablePtr table = loadJbigTable(kJbigLibraryNames, &diagnosis);
    if (diagnosis.openedFile < 0) {
        report.line(head + ": none of " + jbigNameList() + " loads (last error: " +
                    escaped(diagnosis.loaderError) + "); the Debian package libjbig0 brings it");
        report.refuse(head + " not found; install the Debian package libjbig0");
        return;
    }
    const char* name = kJbigLibraryNames[static_cast<size_t>(diagnosis.openedFile)];
    std::string firstMissing;
    const std::string entries = entryPointList(JbigTable::kNames, JbigTable::kRequiredCount,
                                               diagnosis, report, &firstMissing);
    if (!table) {
        report.line(head + ": " + name + " loaded; " + entries);
        report.refuse(head + ": " + name +
                      (firstMissing.empty() ? std::string(" cannot be used")
                                            : " lacks the entry point " + firstMissing));
        return;
    }
    report.line(head + ": " + name + " loaded from " + loadedFrom(table->libraryHandle()) + "; " +
                entries);
}
