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

// Loads with the program's own loader and unloads again; true when the
// program would accept the library.
using TrialLoad = bool (*)(const char* driverRoot, const char* path, LoadDiagnosis* diagnosis);

struct DriverLibrary {
    const char* program;
    const char* relativePath;
    size_t pathSize;
    std::span<const char* const> names;
    size_t required;
    TrialLoad load;
};

bool loadXmlWrap(const char* driverRoot, const char*, LoadDiagnosis* diagnosis) {
    XmlWrapTable table = {};
    const bool loaded = xmlWrapTableLoad(&table, driverRoot, diagnosis) == 0;
    xmlWrapTableUnload(&table);
    return loaded;
}

bool loadComm(const char* driverRoot, const char*, LoadDiagnosis* diagnosis) {
    CommTable table = {};
    const bool loaded = commTableLoad(&table, driverRoot, diagnosis) == 0;
    commTableUnload(&table);
    return loaded;
}

bool loadInfo(const char*, const char* path, LoadDiagnosis* diagnosis) {
    InfoTable* table = infoTableLoad(path, diagnosis);
    const bool loaded = table != nullptr;
    infoTableUnload(table);
    return loaded;
}

const DriverLibrary kDriverLibraries[] = {
    {"procwrap", kXmlLibraryPath, kLibraryPathSize, kXmlWrapNames, kXmlWrapRequiredCount,
     loadXmlWrap},
    {"procwrap", kCommLibraryPath, kLibraryPathSize, kCommEntryNames, kCommRequiredCount, loadComm},
    {"commandfilter", kInfoLibraryPath, kInfoLibraryPathSize, kInfoEntryNames, kInfoRequiredCount,
     loadInfo},
};

bool resolved(const LoadDiagnosis& diagnosis, size_t index) {
    return (diagnosis.resolved >> index & 1U) != 0;
}

// "required: a present, b missing; optional: c absent"; the first missing
// required name in *firstMissing.
std::string entryPointList(std::span<const char* const> names, size_t required,
                           const LoadDiagnosis& diagnosis, std::string* firstMissing) {
    std::string text = "required:";
    for (size_t i = 0; i < required; ++i) {
        const bool present = resolved(diagnosis, i);
        text += std::string(i == 0 ? " " : ", ") + names[i] + (present ? " present" : " MISSING");
        if (!present && firstMissing->empty()) {
            *firstMissing = names[i];
        }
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

// Empty when a regular file is there; otherwise why not.
std::string whyNotAFile(const char* path) {
    struct stat status = {};
    if (stat(path, &status) != 0) {
        return std::strerror(errno);
    }
    return S_ISREG(status.st_mode) ? "" : "not a regular file";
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
    if (const std::string why = whyNotAFile(path.data()); !why.empty()) {
        report.line(head + ": " + where + " not found (" + why + ")");
        report.refuse(head + " not found at " + where);
        return;
    }
    LoadDiagnosis diagnosis;
    const bool accepted = library.load(driverRoot, path.data(), &diagnosis);
    if (diagnosis.openedFile < 0) {
        const std::string error = escaped(diagnosis.loaderError);
        report.line(head + ": " + where + " found; not loaded: " + error);
        report.refuse(head + " does not load: " + error);
        return;
    }
    std::string firstMissing;
    report.line(head + ": " + where + " found; loaded; " +
                entryPointList(library.names, library.required, diagnosis, &firstMissing));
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
    const std::string entries =
        entryPointList(kJbigEntryNames, kJbigEntryNames.size(), diagnosis, &firstMissing);
    if (!table) {
        report.line(head + ": " + name + " loaded; " + entries);
        report.refuse(head + ": " + name +
                      (firstMissing.empty() ? std::string(" cannot be used")
                                            : " lacks the entry point " + firstMissing));
        return;
    }
    report.line(head + ": " + name + " loaded from " + loadedFrom(table->handle) + "; " + entries);
}
