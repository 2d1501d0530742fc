// SPDX-License-Identifier: Apache-2.0
// Fault sweep helpers (see fault_support.h).
#include "fault_support.h"

#include "files.h"

#include <gtest/gtest.h>

#ifndef PH_FAULT_INTERPOSER
#error "PH_FAULT_INTERPOSER must name the interposer library"
#endif

namespace faults {

std::vector<std::string> faultEnv(const std::string& reportPath,
                                  const std::vector<std::string>& settings) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + PH_FAULT_INTERPOSER,
                                    "PH_FAULT_REPORT=" + reportPath};
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

bool faultInjected(const std::string& reportPath) {
    return !phtest::readFile(reportPath).empty();
}

int sweep(const std::string& what, int limit, const std::function<bool(int)>& runOnce) {
    // Calls are counted from 1, so n - 1 points were reached when run n misses the fault: with
    // hits at 1 and 2 and a miss at 3, the result is 2.
    for (int n = 1; n <= limit; ++n) {
        SCOPED_TRACE(what + ", fault at call " + std::to_string(n));
        if (!runOnce(n)) {
            return n - 1;
        }
        // A fatal assertion in a helper leaves only that helper, and runOnce still returns
        // normally; without this check the same failure could repeat for up to limit runs.
        if (::testing::Test::HasFatalFailure()) {
            return n;
        }
    }
    ADD_FAILURE() << what << ": still reaching the fault after " << limit << " calls";
    return limit;
}

} // namespace faults
