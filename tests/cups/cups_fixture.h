// SPDX-License-Identifier: Apache-2.0
// cups_fixture.h: reads the values file that the CTest fixture `cups` leaves
// in its folder (tests/cups/fixture start), so a test of the `cups` label
// knows where the private scheduler and the simulated printer are. The file
// holds plain KEY=VALUE lines: a value runs from the first '=' to the line
// end, unquoted.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ph::cupsfixture {

struct CupsFixture {
    std::string cupsServer;                    // CUPS_SERVER, "127.0.0.1:PORT"
    long cupsdPid = 0;                         // PRIVATE_CUPSD_PID
    std::string queue;                         // PRIVATE_CUPSD_QUEUE
    std::string deviceUri;                     // PRIVATE_CUPSD_DEVICE_URI
    std::string schedulerRoot;                 // PRIVATE_CUPSD_ROOT
    long devsimPid = 0;                        // DEVSIM_PID
    int devsimPort = 0;                        // DEVSIM_PORT
    std::string devsimLog;                     // DEVSIM_LOG
    std::map<std::string, std::string> values; // every line, by key
};

// Parses a decimal number that must fill the whole text and fit in [1, max].
inline bool parsePositive(const std::string& text, long max, long& out) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Parses the lines of a values file; on failure says which line is wrong.
inline std::optional<std::map<std::string, std::string>> parseValueLines(std::istream& in,
                                                                         std::string& error) {
    std::map<std::string, std::string> values;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) {
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "line " + std::to_string(number) + " is not KEY=VALUE: " + line;
            return std::nullopt;
        }
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Reads DIR/values. Every key the fixture writes must be there and valid.
inline std::optional<CupsFixture> loadCupsFixture(const std::string& dir, std::string& error) {
    const std::string path = dir + "/values";
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path + " (did the fixture `cups` run?)";
        return std::nullopt;
    }
    auto values = parseValueLines(in, error);
    if (!values) {
        error = path + ": " + error;
        return std::nullopt;
    }
    CupsFixture f;
    f.values = std::move(*values);
    auto take = [&](const char* key, std::string& out) {
        auto it = f.values.find(key);
        if (it == f.values.end() || it->second.empty()) {
            error = path + ": no " + key;
            return false;
        }
        out = it->second;
        return true;
    };
    std::string pid, port, devsimPid;
    if (!take("CUPS_SERVER", f.cupsServer) || !take("PRIVATE_CUPSD_PID", pid) ||
        !take("PRIVATE_CUPSD_QUEUE", f.queue) || !take("PRIVATE_CUPSD_DEVICE_URI", f.deviceUri) ||
        !take("PRIVATE_CUPSD_ROOT", f.schedulerRoot) || !take("DEVSIM_PID", devsimPid) ||
        !take("DEVSIM_PORT", port) || !take("DEVSIM_LOG", f.devsimLog)) {
        return std::nullopt;
    }
    long devsimPort = 0;
    if (!parsePositive(pid, 4194304, f.cupsdPid) ||
        !parsePositive(devsimPid, 4194304, f.devsimPid) ||
        !parsePositive(port, 65535, devsimPort)) {
        error = path + ": a PID or port is not a number in range";
        return std::nullopt;
    }
    f.devsimPort = static_cast<int>(devsimPort);
    return f;
}

} // namespace ph::cupsfixture
