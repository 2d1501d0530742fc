// SPDX-License-Identifier: Apache-2.0
// jbigenc's cost curves, run by jbigenc_bench --curves (see
// jbigenc_curves.cpp and bench_curves.h).
#pragma once

#include <string>

// Prints the curves and their goal lines; writes the plot's data to
// dataPath unless it is empty. Fails (phbench::fail) when the curves
// cannot be run.
void runJbigencCurves(const std::string& worker, int rounds, const std::string& dataPath);
