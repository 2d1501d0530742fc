// Parsing of the simulated printer's command line.
#include "sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

const char kSimUsage[] =
    "usage: devicesim [--port N] [--busy N] [--silent-after N] [--wait-ms N] [--log FILE]\n"
    "                 [--port-file FILE] [--reply-file FILE] [--dribble-ms N]\n";

namespace {

bool parseCount(const std::string& text, long low, long high, long& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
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
        options.port = static_cast<int>(number);
        return true;
    }
    if (name == "--busy") {
        return parseCount(value, 0, 1000000000L, options.busyCount);
    }
    if (name == "--silent-after") {
        return parseCount(value, 0, 1000000000L, options.silentAfter);
    }
    if (name == "--wait-ms") {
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
        std::string value;
        const size_t equals = arg.find('=');
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        } else if (i + 1 < argc) {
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
