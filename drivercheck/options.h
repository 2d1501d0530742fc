// The command line of drivercheck.
#pragma once

#include <cstdio>

struct Options {
    const char* driverRoot = nullptr;
    const char* ppdPath = nullptr;
    const char* queueName = nullptr;
    const char* commandFile = nullptr;
    bool help = false;
};

// False on bad usage; the caller prints the usage and exits 2.
bool parseOptions(int argc, char** argv, Options* options);

// The usage line; with full, what each option does.
void printUsage(std::FILE* out, bool full);
