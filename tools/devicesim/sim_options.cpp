// SPDX-License-Identifier: Apache-2.0
// Parsing of the simulated printer's command line.
#include "sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

// Turns argv into a SimOptions, stopping at the first argument it cannot accept. parseSimOptions
// splits each option into name and value and checks the name against kOptionNames; applyOption
// then picks the field and range, and parseCount converts the numbers. Fields are stored as
// parsing goes, so after a failure the options before the bad one are already set, and a repeated
// option keeps its last value.
const char kSimUsage[] =
    "usage: devicesim [--port N] [--busy N] [--silent-after N] [--wait-ms N] [--log FILE]\n"
    "                 [--port-file FILE] [--reply-file FILE] [--dribble-ms N]\n";

const char kSimHelp[] =
    "A simulated printer: an HTTP server on 127.0.0.1 that answers each POSTed XML\n"
    "request with an XML reply (status, printer-state, model, the request echoed,\n"
    "its size and number, the request's fields, supply levels, two trays).\n"
    "\n"
    "Options (each as \"--OPTION value\" or \"--OPTION=value\"):\n"
    "  --port N          port on 127.0.0.1; 0, the default, takes any free one\n"
    "  --busy N          answer 503 (busy) to the first N POSTs\n"
    "  --silent-after N  after N answered POSTs, read requests but answer none\n"
    "  --wait-ms N       bound on every wait for a client (default 5000)\n"
    "  --log FILE        append one line per request\n"
    "  --port-file FILE  write the port there once listening\n"
    "  --reply-file FILE answer every POST with FILE's bytes as they are\n"
    "  --dribble-ms N    send each reply body one byte at a time, N ms apart (1 to 60000)\n"
    "  --help, -h        print this help\n"
    "  --version         print the version\n"
    "\n"
    "Needs: the XML dictionary library (libovpd_utilr.so of the stand-in driver\n"
    "root), found relative to this program; libcups and libxml2.\n"
    "Once listening it prints \"devicesim listening on 127.0.0.1:PORT\" and runs until\n"
    "SIGTERM or SIGINT. Exit status: 0 after SIGTERM or SIGINT, 1 when it cannot\n"
    "start, 2 for a bad command line.\n";

namespace {

// A new option needs an entry here and a branch in applyOption: without the entry it is reported
// as unknown, without the branch as bad.
constexpr std::string_view kOptionNames[] = {"--port",       "--busy",      "--silent-after",
                                             "--wait-ms",    "--log",       "--port-file",
                                             "--reply-file", "--dribble-ms"};

// Writes value only on success, so a refused number leaves the caller's field as it was.
bool parseCount(const std::string& text, long low, long high, long& value) {
    // strtol would turn empty text into 0 with end on the terminator, and "--port=" would pass as
    // port 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would look
    // like a bad number.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The check on end refuses trailing characters: "80x" stops at 'x'.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

bool applyOption(std::string_view name, const std::string& value, SimOptions& options) {
    long number = 0;
    if (name == "--port") {
        if (!parseCount(value, 0, 65535, number)) {
            return false;
        }
        // The field is an int, hence the detour through number; the 65535 limit keeps the cast
        // lossless.
        options.port = static_cast<int>(number);
        return true;
    }
    if (name == "--busy") {
        return parseCount(value, 0, 1000000000L, options.busyCount);
    }
    if (name == "--silent-after") {
        // 0 is accepted and silences the very first POST; the default -1 cannot be given here.
        return parseCount(value, 0, 1000000000L, options.silentAfter);
    }
    if (name == "--wait-ms") {
        // The upper limit also keeps the value within the int that the server casts it to.
        return parseCount(value, 1, 3600000L, options.waitMs);
    }
    if (name == "--dribble-ms") {
        return parseCount(value, 1, 60000L, options.dribbleMs);
    }
    std::string* path = name == "--log"          ? &options.logPath
                        : name == "--port-file"  ? &options.portFile
                        : name == "--reply-file" ? &options.replyPath
                                                 : nullptr;
    if (path == nullptr || value.empty()) {
        return false;
    }
    *path = value;
    return true;
}

} // namespace

bool parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        }
        std::string value;
        const size_t equals = arg.find('=');
        // Only the first '=' splits: "--log=a=b" gives the name "--log" and the value "a=b". With
        // no '=', equals is npos and name is the whole argument.
        const std::string_view name = arg.substr(0, equals);
        if (std::find(std::begin(kOptionNames), std::end(kOptionNames), name) ==
            std::end(kOptionNames)) {
            error = "devicesim: unknown option " + std::string(name);
            return false;
        }
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            // Drops "=value", so applyOption can match the name and the error message shows it
            // alone.
            arg = name;
        } else if (i + 1 < argc) {
            // Advancing i consumes the value, so the loop does not read it as an option.
            value = argv[++i];
        } else {
            error = "devicesim: " + std::string(arg) + " needs a value";
            return false;
        }
        if (!applyOption(arg, value, options)) {
            error = "devicesim: bad option " + std::string(arg) + " '" + value + "'";
            return false;
        }
    }
    return true;
}
