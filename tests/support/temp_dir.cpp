// SPDX-License-Identifier: Apache-2.0
// Temporary folders; see temp_dir.h.
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace phtest {

namespace {

std::string defaultParent() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

} // namespace

TempDir::TempDir() : TempDir(defaultParent()) {}

// Named after the program, so that a folder left behind by a killed run
// says whose it is.
TempDir::TempDir(const std::string& parent) {
    std::string pattern = parent + "/" + program_invocation_short_name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

// remove_all removes symbolic links themselves and never follows them,
// whatever a test pointed them at.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace phtest
