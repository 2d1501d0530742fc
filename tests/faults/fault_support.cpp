// Fault sweep helpers (see fault_support.h).
#include "fault_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef PH_FAULT_INTERPOSER
#error "PH_FAULT_INTERPOSER must name the interposer library"
#endif

namespace faults {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ph-faults-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> faultEnv(const std::string& reportPath,
                                  const std::vector<std::string>& settings) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + PH_FAULT_INTERPOSER,
                                    "PH_FAULT_REPORT=" + reportPath};
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

bool faultInjected(const std::string& reportPath) {
    return !readFile(reportPath).empty();
}

int sweep(const std::string& what, int limit, const std::function<bool(int)>& runOnce) {
    for (int n = 1; n <= limit; ++n) {
        SCOPED_TRACE(what + ", fault at call " + std::to_string(n));
        if (!runOnce(n)) {
            return n - 1;
        }
        if (::testing::Test::HasFatalFailure()) {
            return n;
        }
    }
    ADD_FAILURE() << what << ": still reaching the fault after " << limit << " calls";
    return limit;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exitedWith(int waitStatus, int code) {
    return waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == code;
}

std::string describeStatus(int waitStatus) {
    if (waitStatus == -1) {
        return "did not end in time";
    }
    if (WIFSIGNALED(waitStatus)) {
        return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
}

} // namespace faults
