// Command line of drivercheck; see options.h.
#include "options.h"

#include <getopt.h>

namespace {

enum OptionId { kRoot = 'r', kPpd = 'p', kQueue = 'q', kCommandFile = 'c', kHelp = 'h' };

const option kLongOptions[] = {
    {"root", required_argument, nullptr, kRoot},
    {"ppd", required_argument, nullptr, kPpd},
    {"queue", required_argument, nullptr, kQueue},
    {"command-file", required_argument, nullptr, kCommandFile},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Each option once: a second value would silently win otherwise.
bool takeOnce(const char** slot) {
    if (*slot != nullptr) {
        return false;
    }
    *slot = optarg;
    return true;
}

} // namespace

bool parseOptions(int argc, char** argv, Options* options) {
    *options = Options{};
    opterr = 0; // the usage says what is wrong; getopt's own words would not
    optind = 1;
    for (;;) {
        const int id = getopt_long(argc, argv, "+", kLongOptions, nullptr);
        if (id == -1) {
            break;
        }
        bool taken = true;
        switch (id) {
        case kRoot:
            taken = takeOnce(&options->driverRoot);
            break;
        case kPpd:
            taken = takeOnce(&options->ppdPath);
            break;
        case kQueue:
            taken = takeOnce(&options->queueName);
            break;
        case kCommandFile:
            taken = takeOnce(&options->commandFile);
            break;
        case kHelp:
            options->help = true;
            break;
        default:
            return false;
        }
        if (!taken) {
            return false;
        }
    }
    return optind == argc;
}

void printUsage(std::FILE* out, bool full) {
    std::fputs("usage: drivercheck [--root DIR] [--ppd FILE] [--queue NAME] "
               "[--command-file FILE]\n",
               out);
    if (!full) {
        return;
    }
    std::fputs("Checks what the driver helper programs would be given, and says why\n"
               "they would refuse it. JBIG-KIT is always checked.\n"
               "  --root DIR           load the driver libraries under DIR as procwrap and\n"
               "                       commandfilter do\n"
               "  --ppd FILE           read OVDriverRootPath from the PPD as commandfilter\n"
               "                       does, and check that root\n"
               "  --queue NAME         look up the queue's device URI as procwrap does\n"
               "                       (the scheduler named by CUPS_SERVER)\n"
               "  --command-file FILE  list the directives and payloads of a command file\n"
               "                       as commandfilter reads them, and each problem\n"
               "Exit status: 0 when every program could use what it was given, 1 with the\n"
               "first reason as the last line otherwise, 2 on bad usage.\n",
               out);
}
