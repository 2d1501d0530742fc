// SPDX-License-Identifier: Apache-2.0
// The command line of drivercheck.
#pragma once

#include <cstdio>
#include <string>

struct Options {
    const char* driverRoot = nullptr;
    const char* ppdPath = nullptr;
    const char* queueName = nullptr;
    const char* commandFile = nullptr;
    // Every entry point by name, not only the missing and absent ones.
    bool verbose = false;
    bool help = false;
};

// Empty on success; on bad usage, what is wrong with the command line
// (naming the option or argument), and the caller prints it with the usage
// and exits 2.
std::string parseOptions(int argc, char** argv, Options* options);

// The usage line; with full, what each option does.
void printUsage(std::FILE* out, bool full);
