// commandfilter: the CUPS filter for command files. The whole program is in
// command_file.cpp so that tests can drive its pieces; this is its entry.
#include "command_file.h"
#include "stop_request.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    setvbuf(stderr, nullptr, _IONBF, 0);
    // Without it a cancelled job kills the filter mid-directive and leaves
    // an option-named command file behind; the filter works either way.
    (void)installStopRequest(SIGTERM);
    return runCommandFilter(argc, argv);
}
