// SPDX-License-Identifier: Apache-2.0
// The command file that a job option names; see submitted_file.h for the
// rules of opening and removing it.
#include "submitted_file.h"

#include "scheduler_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

namespace {

// Splits `path` into its folder and its last component. False for a path
// that names no file (empty, or ending in a slash), or without memory.
bool splitPath(const char* path, MallocPtr<char>* folder, MallocPtr<char>* name) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        folder->reset(strdup("."));
        name->reset(strdup(path));
    } else {
        const size_t folderLength = slash == path ? 1 : static_cast<size_t>(slash - path);
        folder->reset(strndup(path, folderLength));
        name->reset(strdup(slash + 1));
    }
    return *folder && *name && name->get()[0] != '\0';
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the job's user may have this file removed from this folder. The
// user name is only claimed by whoever submitted the job, so the folder
// must be that user's too: a shared folder never loses a file.
bool ownedBySubmitter(const struct stat& file, const struct stat& folder, const char* userName) {
    if (userName == nullptr || userName[0] == '\0') {
        return false;
    }
    const passwd* user = getpwnam(userName);
    return user != nullptr && user->pw_uid != 0 && user->pw_uid != geteuid() &&
           file.st_uid == user->pw_uid && file.st_nlink == 1 && folder.st_uid == user->pw_uid;
}

} // namespace

UniqueFd openSubmittedFile(const char* path, SubmittedFile* submitted) {
    MallocPtr<char> folderPath;
    MallocPtr<char> name;
    if (path == nullptr || !splitPath(path, &folderPath, &name)) {
        return UniqueFd();
    }
    UniqueFd folder(open(folderPath.get(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Judged before the file is opened, on the folder it is opened from.
    if (!folder.valid() || withinSchedulerFolders(folder.get())) {
        return UniqueFd();
    }
    // O_NONBLOCK keeps a FIFO from stalling the open before the type check
    // rejects it.
    UniqueFd fd(openat(folder.get(), name.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened = {};
    if (!fd.valid() || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return UniqueFd();
    }
    submitted->folder = std::move(folder);
    submitted->name = std::move(name);
    submitted->opened = opened;
    return fd;
}

void removeSubmittedFile(const SubmittedFile& submitted, const char* userName) {
    if (!submitted.folder.valid()) {
        return;
    }
    struct stat current = {};
    struct stat folder = {};
    if (fstatat(submitted.folder.get(), submitted.name.get(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(current.st_mode) || !sameFile(current, submitted.opened) ||
        fstat(submitted.folder.get(), &folder) != 0 ||
        !ownedBySubmitter(current, folder, userName)) {
        return;
    }
    // Without AT_REMOVEDIR: whatever happens meanwhile, never a folder.
    (void)unlinkat(submitted.folder.get(), submitted.name.get(), 0);
}
