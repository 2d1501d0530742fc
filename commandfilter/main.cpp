// SPDX-License-Identifier: Apache-2.0
// commandfilter: the CUPS filter for command files. The scheduler starts it
// for a job whose document is a command file; for every SendXmlData
// directive it asks the driver's printer-information library and hands the
// answer to a client waiting on a loopback port. It prints nothing.
//
// Exit status: 0 when the command file was read to its end, or when the
// scheduler stopped the filter (SIGTERM, a cancelled job); 255 when it
// stopped on a failure (arguments, command file, driver root, DEVICE_URI,
// a command file past the bound or damaged).
#include "command_file.h"
#include "device_uri.h"
#include "directive_loop.h"
#include "stop_request.h"

#include <csignal>
#include <cstdio>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 255;

} // namespace

int main(int argc, char** argv) {
    setvbuf(stderr, nullptr, _IONBF, 0);
    // Without it a cancelled job kills the filter mid-directive and leaves
    // an option-named command file behind; the filter works either way.
    (void)installStopRequest(SIGTERM);
    if (argc != 6 && argc != 7) {
        return kExitFailure;
    }
    CommandFile commandFile;
    if (!openCommandFile(argc, argv, &commandFile)) {
        return kExitFailure;
    }
    LoopEnd end = LoopEnd::Failed;
    if (withinSizeBound(commandFile)) {
        end = processDirectives(*commandFile.reader, argv[0], deviceUriFromEnvironment());
    }
    closeCommandFile(&commandFile, argv[2]);
    return end == LoopEnd::Failed ? kExitFailure : kExitOk;
}
