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

// Where each option's value goes.
struct ValueOption {
    int id;
    const char* Options::*slot;
};

constexpr ValueOption kValueOptions[] = {
    {kRoot, &Options::driverRoot},
    {kPpd, &Options::ppdPath},
    {kQueue, &Options::queueName},
    {kCommandFile, &Options::commandFile},
};

// Each option once: a second value would silently win otherwise.
bool takeValue(int id, Options* options) {
    for (const ValueOption& option : kValueOptions) {
        if (option.id == id) {
            const char*& slot = options->*option.slot;
            if (slot != nullptr) {
                return false;
            }
            slot = optarg;
            return true;
        }
    }
    return false;
}

} // namespace

bool parseOptions(int argc, char** argv, Options* options) {
    *options = Options{};
    opterr = 0; // the usage says what is wrong; getopt's own words would not
    optind = 1;
    for (int id; (id = getopt_long(argc, argv, "+", kLongOptions, nullptr)) != -1;) {
        if (id == kHelp) {
            options->help = true;
        } else if (!takeValue(id, options)) {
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
