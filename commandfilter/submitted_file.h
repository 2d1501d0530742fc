// SPDX-License-Identifier: Apache-2.0
// The command file that a job option names, and who may have it removed.
//
// The path comes from whoever submitted the job (any local user, or a remote
// one on a shared queue), and so does the job's user name (argv[2]): it is
// the name the client claims, checked by nobody unless the queue's policy
// makes Print-Job authenticate. The filter runs as the scheduler's filter
// user. The file is opened only when it is a regular file reached without a
// symbolic link in its last component, through a descriptor of its folder
// that is kept for the whole run, and only when that folder is not one of
// the scheduler's own folders nor lies below one (scheduler_folders.h). At
// the end it is removed through that same descriptor, and only when
//   - the folder's entry still is the very file that was opened, a regular
//     file with a single link;
//   - its owner is the user the job names (argv[2], looked up by name);
//   - the folder it was opened from belongs to that user too;
//   - that user is neither root nor the filter's own user.
// So a job can have a file removed from a folder that the named user set
// aside and opened to the filter's user, as a driver front end running as
// that user expects, and nothing else: not a file in a shared folder (one
// that any user may write, owned by someone else), not root's or the filter
// user's files, not a folder, and not what a symbolic link swapped into the
// path later points to. Since the name is only claimed, a job naming a user
// can still remove that user's single-link files from the user's own folders
// that the filter's user may write. A file that fails these rules, but for
// the scheduler's folders, is still read; it is only left in place.
#pragma once

#include "malloc_ptr.h"
#include "unique_fd.h"

#include <sys/stat.h>

struct SubmittedFile {
    UniqueFd folder;         // where the file was opened; -1 when none was
    MallocPtr<char> name;    // its name in that folder (malloc'ed: out of
                             // memory fails the job, it throws nothing)
    struct stat opened = {}; // the file as it was opened
};

// Opens the file at `path` for reading and hands over its descriptor, or
// gives none (-1). On success *submitted describes it for
// removeSubmittedFile.
UniqueFd openSubmittedFile(const char* path, SubmittedFile* submitted);

// Removes the opened file when the rules above allow it; userName is the
// job's user. Failures are silent: the file then stays.
void removeSubmittedFile(const SubmittedFile& submitted, const char* userName);
