// SPDX-License-Identifier: Apache-2.0
// The simulated printer's command line.
#pragma once

#include <string>

struct SimOptions {
    int port = 0;          // 0: any free port
    long busyCount = 0;    // answer 503 to this many POSTs first
    long silentAfter = -1; // after this many answered POSTs, answer nothing (-1: never)
    long waitMs = 5000;    // bound on each wait for a client, and on idle time between requests
    long dribbleMs = 0;    // > 0: send each reply body one byte at a time, this far apart
    std::string logPath;   // one line per request, when set
    std::string portFile;  // receives the port once listening, when set
    std::string replyPath; // when set, its bytes are the body of every 200 answer
    bool help = false;     // print kSimUsage and kSimHelp, and run nothing
};

// Fills options from argv ("--name value" or "--name=value"); --help or -h
// anywhere sets help and ends the parse. On a bad command line returns
// false with a message for the user in error.
bool parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

extern const char kSimUsage[];
extern const char kSimHelp[];
