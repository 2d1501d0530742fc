// commandfilter: the CUPS filter for command files. The whole program is in
// command_file.cpp so that tests can drive its pieces; this is its entry.
#include "command_file.h"

#include <cstdio>

int main(int argc, char** argv) {
    setvbuf(stderr, nullptr, _IONBF, 0);
    return runCommandFilter(argc, argv);
}
