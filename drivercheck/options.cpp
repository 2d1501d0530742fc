// SPDX-License-Identifier: Apache-2.0
// Command line of drivercheck; see options.h.
#include "options.h"

#include <getopt.h>

namespace {

enum OptionId {
    kRoot = 'r',
    kPpd = 'p',
    kQueue = 'q',
    kCommandFile = 'c',
    kVerbose = 'v',
    kHelp = 'h',
};

const option kLongOptions[] = {
    {"root", required_argument, nullptr, kRoot},
    {"ppd", required_argument, nullptr, kPpd},
    {"queue", required_argument, nullptr, kQueue},
    {"command-file", required_argument, nullptr, kCommandFile},
    {"verbose", no_argument, nullptr, kVerbose},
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

// An argument as the user wrote it, without a value joined to it by "=".
std::string optionAsWritten(const char* argument) {
    const std::string text = argument != nullptr ? argument : "";
    return text.substr(0, text.find('='));
}

// Each option once: a second value would silently win otherwise. Empty, or
// what is wrong.
std::string takeValue(int id, const char* name, Options* options) {
    for (const ValueOption& option : kValueOptions) {
        if (option.id == id) {
            const char*& slot = options->*option.slot;
            if (slot != nullptr) {
                return std::string("--") + name + " is given twice";
            }
            slot = optarg;
            return "";
        }
    }
    return std::string("unknown option --") + name;
}

} // namespace

std::string parseOptions(int argc, char** argv, Options* options) {
    *options = Options{};
    opterr = 0; // the message names the option; getopt's own words would not
    optind = 1;
    int index = 0;
    for (int id; (id = getopt_long(argc, argv, "+:", kLongOptions, &index)) != -1;) {
        // getopt has moved past the argument it judged; for an option
        // without its value, or one it does not know, that is the option.
        const char* written = argv[optind - 1];
        if (id == kHelp) {
            options->help = true;
        } else if (id == kVerbose) {
            options->verbose = true;
        } else if (id == ':') {
            return optionAsWritten(written) + " needs a value";
        } else if (id == '?' && optopt != 0) {
            // A short option, which may stand inside a cluster such as -xy.
            return std::string("unknown option -") + static_cast<char>(optopt);
        } else if (id == '?') {
            return "unknown option " + optionAsWritten(written);
        } else if (std::string problem = takeValue(id, kLongOptions[index].name, options);
                   !problem.empty()) {
            return problem;
        }
    }
    if (optind != argc) {
        return std::string("unexpected argument \"") + argv[optind] + "\"";
    }
    return "";
}

void printUsage(std::FILE* out, bool full) {
    std::fputs("usage: drivercheck [--root DIR] [--ppd FILE] [--queue NAME] "
               "[--command-file FILE] [--verbose]\n",
               out);
    if (!full) {
        return;
    }
    std::fputs("Checks what the driver helper programs would be given, and says why\n"
               "they would refuse it. JBIG-KIT is always checked.\n"
               "  --root DIR           load the driver libraries under DIR as procwrap and\n"
               "                       commandfilter do\n"
               "  --ppd FILE           read OVDriverRootPath from the PPD as commandfilter\n"
               "                       does, and check the library it loads under that root\n"
               "  --queue NAME         look up the queue's device URI as procwrap does\n"
               "                       (the scheduler named by CUPS_SERVER)\n"
               "  --command-file FILE  list the directives and payloads of a command file\n"
               "                       as commandfilter reads them, and each problem\n"
               "  --verbose            name every entry point of each library; without it\n"
               "                       only the missing and absent ones are named\n"
               "  --help               print this help\n"
               "  --version            print the version\n"
               "Exit status: 0 when every program could use what it was given, 1 with the\n"
               "first reason as the last line otherwise, 2 on bad usage.\n",
               out);
}
