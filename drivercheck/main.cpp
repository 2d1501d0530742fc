// SPDX-License-Identifier: Apache-2.0
// drivercheck: the diagnosis beside the silent helper programs. procwrap,
// commandfilter and jbigenc refuse a driver library, a PPD, a command file
// or a missing JBIG-KIT without a word (a -1, an exit status, lost
// directives); this program loads and reads the same things with the same
// code and says what each of them would find wrong.
//
// Exit status: 0 when every program could use what it was given, 1 when one
// could not (the first reason is the last line), 2 on bad usage.
#include "commands_check.h"
#include "library_check.h"
#include "options.h"
#include "ph_version.h"
#include "report.h"
#include "source_check.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kExitUsage = 2;

} // namespace

int main(int argc, char** argv) {
    if (answerVersionOption(argc, argv, "drivercheck")) {
        return 0;
    }
    Options options;
    if (const std::string problem = parseOptions(argc, argv, &options); !problem.empty()) {
        std::fprintf(stderr, "drivercheck: %s\n", escaped(problem).c_str());
        printUsage(stderr, false);
        return kExitUsage;
    }
    if (options.help) {
        printUsage(stdout, true);
        return 0;
    }
    Report report(stdout, options.verbose);
    if (options.driverRoot != nullptr) {
        checkDriverRoot(options.driverRoot, report);
    }
    if (options.ppdPath != nullptr) {
        checkPpd(options.ppdPath, report);
    }
    if (options.queueName != nullptr) {
        checkQueue(options.queueName, report);
    }
    if (options.commandFile != nullptr) {
        checkCommandFile(options.commandFile, report);
    }
    checkJbigKit(report);
    return report.finish();
}
