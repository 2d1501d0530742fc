// Shared pieces of the fault sweeps: a temporary folder, the environment that
// preloads the fault interposer, and the loop that moves the injected fault
// from one call to the next until a run no longer reaches it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace faults {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Whether a wait status is a normal exit with the given code.
bool exitedWith(int waitStatus, int code);
std::string describeStatus(int waitStatus);

} // namespace faults
