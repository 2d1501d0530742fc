// SPDX-License-Identifier: Apache-2.0
// commandfilter's cost curves, run by commandfilter_bench --curves (see
// commandfilter_curves.cpp and bench_curves.h).
#pragma once

#include <string>

// Prints the curves and their goal lines; writes the plot's data to
// dataPath unless it is empty. Fails (phbench::fail) when the curves
// cannot be run.
void runCommandfilterCurves(int rounds, const std::string& dataPath);
