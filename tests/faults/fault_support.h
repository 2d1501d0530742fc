// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the fault sweeps: the environment that preloads the fault
// interposer, and the loop that moves the injected fault from one call to
// the next until a run no longer reaches it.
#pragma once

#include "process.h"
#include "temp_dir.h"

#include <functional>
#include <string>
#include <vector>

namespace faults {

// The sweeps use the shared temporary folder and wait-status words;
// procwrap's sweep names them through here.
using phtest::describeStatus;
using phtest::exitedWith;
using phtest::TempDir;

// NAME=VALUE entries that preload the interposer with the given settings
// (PH_FAULT_ALLOC=3, PH_FAULT_IO=short:2, ...) and point its report at
// reportPath.
std::vector<std::string> faultEnv(const std::string& reportPath,
                                  const std::vector<std::string>& settings);

// Whether the interposer injected its fault in the run that wrote reportPath.
bool faultInjected(const std::string& reportPath);

// Runs runOnce(n) for n = 1, 2, ... while the fault is reached (runOnce
// returns whether it was), at most limit times. Returns how many points
// were reached; a sweep that hits the limit fails the test.
int sweep(const std::string& what, int limit, const std::function<bool(int)>& runOnce);

} // namespace faults
