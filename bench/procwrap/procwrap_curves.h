// SPDX-License-Identifier: Apache-2.0
// procwrap's cost curves, run by procwrap_bench --curves (see
// procwrap_curves.cpp and bench_curves.h).
#pragma once

#include <string>

struct ProcwrapCurvePaths {
    std::string procwrap;
    std::string responder; // the scripted scheduler
    std::string echoRoot;  // the echoing fixture root
};

// Prints the curves and their goal lines; writes the plot's data to
// dataPath unless it is empty. `conversations` is the most conversations
// one worker runs. Fails (phbench::fail) when the curves cannot be run.
void runProcwrapCurves(const ProcwrapCurvePaths& paths, int rounds, int conversations,
                       const std::string& dataPath);
