// SPDX-License-Identifier: Apache-2.0
// The scheduler's folders when its variables are not set: a filter run by
// hand, or by a scheduler that leaves one out, still keeps out of Debian's.
#include "scheduler_folders.h"
#include "temp_dir.h"
#include "unique_fd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Checks how withinSchedulerFolders answers for a folder when the variable paired with it in
// kVariables is redirected, unset or empty. The answer depends on the process environment, so a
// VariablesKept object at the top of the test saves the variables before the first change and puts
// them back when the test ends. The table drives both the saving and the test, so a new row is
// covered by both.
struct SchedulerVariable {
    const char* name;
    const char* debianFolder;
};

constexpr SchedulerVariable kVariables[] = {{"CUPS_REQUESTROOT", "/var/spool/cups"},
                                            {"CUPS_SERVERROOT", "/etc/cups"},
                                            {"CUPS_STATEDIR", "/run/cups"},
                                            {"CUPS_CACHEDIR", "/var/cache/cups"}};

// Puts the variables back as the test found them.
class VariablesKept {
public:
    VariablesKept() {
        for (size_t index = 0; index < std::size(kVariables); ++index) {
            // The value is copied into a string because a later setenv may invalidate the pointer
            // getenv returned. An unset variable leaves its slot without a value.
            if (const char* value = std::getenv(kVariables[index].name); value != nullptr) {
                saved_[index] = value;
            }
        }
    }
    ~VariablesKept() {
        for (size_t index = 0; index < std::size(kVariables); ++index) {
            // Tests whether a value was saved, not whether it has text: a variable that was set
            // but empty comes back as empty, not unset.
            if (saved_[index]) {
                setenv(kVariables[index].name, saved_[index]->c_str(), 1);
            } else {
                unsetenv(kVariables[index].name);
            }
        }
    }
    VariablesKept(const VariablesKept&) = delete;
    VariablesKept& operator=(const VariablesKept&) = delete;

private:
    std::optional<std::string> saved_[std::size(kVariables)];
};

TEST(SchedulerFolders, AnUnsetOrEmptyVariableStandsForDebiansFolder) {
    VariablesKept kept;
    phtest::TempDir elsewhere;
    int present = 0;
    for (const SchedulerVariable& variable : kVariables) {
        SCOPED_TRACE(variable.name);
        // O_PATH needs no read permission on the folder itself, so an ordinary user can get a
        // descriptor for one it may not list.
        UniqueFd debianFolder(open(variable.debianFolder, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!debianFolder.valid()) {
            continue; // not on this machine
        }
        ++present;
        // Redirects all four in each round, because the round before left its own variable empty.
        for (const SchedulerVariable& other : kVariables) {
            setenv(other.name, elsewhere.path().c_str(), 1);
        }
        // The baseline: with this false, the two true answers below can only come from the change
        // to this one variable.
        EXPECT_FALSE(withinSchedulerFolders(debianFolder.get()));
        unsetenv(variable.name);
        EXPECT_TRUE(withinSchedulerFolders(debianFolder.get()));
        setenv(variable.name, "", 1);
        EXPECT_TRUE(withinSchedulerFolders(debianFolder.get()));
    }
    if (present == 0) {
        GTEST_SKIP() << "none of Debian's scheduler folders is on this machine";
    }
}

} // namespace
