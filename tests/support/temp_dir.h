// SPDX-License-Identifier: Apache-2.0
// TempDir: a folder of its own for one test (or one benchmark run), removed
// with everything in it when the object goes.
#pragma once

#include <string>

namespace phtest {

class TempDir {
public:
    // A new folder under TMPDIR, or under /tmp when TMPDIR is unset or empty.
    TempDir();
    // A new folder under `parent`. Throws when it cannot be made.
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace phtest
