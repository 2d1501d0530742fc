// SPDX-License-Identifier: Apache-2.0
// Test interposer, preloaded into the worker: makes chosen library names
// look absent and records every JBIG library name the process asks for.
//
//   PH_DLOPEN_HIDE  colon-separated names for which dlopen returns null
//   PH_DLOPEN_LOG   file that gets one line per JBIG name:
//                   "<name> hidden" | "<name> opened" | "<name> missing"
//
// Hiding is done here rather than by moving files because the system's own
// copy is found through the loader's cache and default paths, which no
// environment setting of an ordinary process can take away.
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using DlopenFn = void* (*)(const char*, int);

bool hidden(const char* name) {
    const char* list = std::getenv("PH_DLOPEN_HIDE");
    if (list == nullptr || name == nullptr) {
        return false;
    }
    const std::string wanted = std::string(":") + list + ":";
    return wanted.find(std::string(":") + name + ":") != std::string::npos;
}

void record(const char* name, const char* what) {
    const char* path = std::getenv("PH_DLOPEN_LOG");
    if (path == nullptr || name == nullptr || std::strstr(name, "jbig") == nullptr) {
        return;
    }
    const std::string line = std::string(name) + " " + what + "\n";
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write per line keeps lines whole even if two threads log.
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

} // namespace

extern "C" void* dlopen(const char* name, int flags) {
    static const auto next = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if (next == nullptr) {
        return nullptr;
    }
    if (hidden(name)) {
        record(name, "hidden");
        return nullptr;
    }
    void* handle = next(name, flags);
    record(name, handle != nullptr ? "opened" : "missing");
    return handle;
}
