// SPDX-License-Identifier: Apache-2.0
// The scheduler's own folders; see scheduler_folders.h.
#include "scheduler_folders.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>

namespace {

// Decides whether an open folder is one of four scheduler folders or lies below one, by climbing
// through ".." and comparing device and inode at each level. The folders' identities are read
// afresh from the environment and the file system on each call, so no state is kept between calls.
// The climb ends at a match, at the root, or at a failure, and a failure gives the same answer as
// a match.
struct SchedulerFolder {
    const char* variable;
    const char* debianDefault;
};

constexpr std::array<SchedulerFolder, 4> kSchedulerFolders = {{
    {"CUPS_REQUESTROOT", "/var/spool/cups"},
    {"CUPS_SERVERROOT", "/etc/cups"},
    {"CUPS_STATEDIR", "/run/cups"},
    {"CUPS_CACHEDIR", "/var/cache/cups"},
}};

// Deeper than any real folder tree; a walk this long fails closed.
constexpr int kMaxDepth = 4096;

struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    // Stays false for a folder that could not be examined, so that its zeroed numbers are never
    // compared.
    bool present = false;
};

bool sameFolder(const FolderId& id, const struct stat& status) {
    return id.present && id.device == status.st_dev && id.inode == status.st_ino;
}

// A scheduler folder that does not exist holds nothing to protect.
std::array<FolderId, kSchedulerFolders.size()> schedulerFolderIds() {
    std::array<FolderId, kSchedulerFolders.size()> ids = {};
    for (size_t index = 0; index < kSchedulerFolders.size(); ++index) {
        const char* path = std::getenv(kSchedulerFolders[index].variable);
        if (path == nullptr || path[0] == '\0') {
            path = kSchedulerFolders[index].debianDefault;
        }
        struct stat status = {};
        // stat follows symbolic links, so a variable that names a link yields the identity of the
        // real folder, which is the one the climb meets.
        if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
            ids[index] = {status.st_dev, status.st_ino, true};
        }
    }
    return ids;
}

bool isSchedulerFolder(const std::array<FolderId, kSchedulerFolders.size()>& ids,
                       const struct stat& status) {
    for (const FolderId& id : ids) {
        if (sameFolder(id, status)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool withinSchedulerFolders(int folder) {
    const auto ids = schedulerFolderIds();
    struct stat current = {};
    if (fstat(folder, &current) != 0) {
        return true;
    }
    UniqueFd above;
    int at = folder;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        // Tested before stepping up, so the starting folder counts too. From /var/spool/cups/tmp
        // the first pass finds no match and the second matches /var/spool/cups.
        if (isSchedulerFolder(ids, current)) {
            return true;
        }
        UniqueFd parent(openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parentStatus = {};
        if (!parent.valid() || fstat(parent.get(), &parentStatus) != 0) {
            return true;
        }
        // Only the root is its own parent.
        if (parentStatus.st_dev == current.st_dev && parentStatus.st_ino == current.st_ino) {
            return false;
        }
        // The descriptor moves to `above` because `parent` ends with this pass, while `at` only
        // borrows the number for the next openat.
        above = std::move(parent);
        at = above.get();
        current = parentStatus;
    }
    return true;
}
