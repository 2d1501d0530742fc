// SPDX-License-Identifier: Apache-2.0
// The lines drivercheck prints, and the first reason for a refusal.
//
// Everything that comes from outside (file text, paths, the loader's error
// text, a device URI) passes through escaped() before it reaches the
// terminal, so a command file or a library cannot send control sequences.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Printable ASCII as it is; a backslash doubled; every other byte as \xHH.
std::string escaped(std::string_view outside);

// A device URI with any user information (user name, password) hidden.
std::string withoutCredentials(std::string_view uri);

class Report {
public:
    // verbose: the caller asked for every detail (each entry point by name).
    explicit Report(std::FILE* out, bool verbose = false) : out_(out), verbose_(verbose) {}

    bool verbose() const { return verbose_; }

    // One line of findings; the caller has escaped what came from outside.
    void line(const std::string& text);
    // A finding that some program could not use what it was given. The
    // first one is the reason given at the end.
    void refuse(const std::string& reason);
    // A finding worth a look that no program refuses: the verdict stays OK
    // and counts it.
    void warn(const std::string& text);

    bool refused() const { return !firstReason_.empty(); }
    // The last line: the verdict. Returns the exit status (0 or 1).
    int finish();

private:
    std::FILE* out_;
    bool verbose_;
    std::string firstReason_;
    size_t warnings_ = 0;
};
