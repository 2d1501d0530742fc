// The command file that a job option names, and who may have it removed.
//
// The path comes from whoever submitted the job (any local user, or a remote
// one on a shared queue), and the filter runs as the scheduler's filter
// user. The file is opened only when it is a regular file reached without a
// symbolic link in its last component, through a descriptor of its folder
// that is kept for the whole run. At the end it is removed through that same
// descriptor, and only when
//   - the folder's entry still is the very file that was opened, a regular
//     file with a single link;
//   - its owner is the user the job names (argv[2], looked up by name);
//   - that owner is neither root nor the filter's own user.
// So a job can have its submitter's own file removed, as a driver front end
// running as that user expects, and nothing else: not another job's files,
// not root's or the filter user's files, not a folder, and not what a
// symbolic link swapped into the path later points to. A file that fails
// these rules is still read; it is only left in place.
#pragma once

#include "malloc_ptr.h"
#include "unique_fd.h"

#include <cups/file.h>
#include <sys/stat.h>

struct SubmittedFile {
    UniqueFd folder;         // where the file was opened; -1 when none was
    MallocPtr<char> name;    // its name in that folder (malloc'ed: out of
                             // memory fails the job, it throws nothing)
    struct stat opened = {}; // the file as it was opened
};

// Opens the file at `path` for reading as a CUPS file, or returns null.
// On success *submitted describes it for removeSubmittedFile.
cups_file_t* openSubmittedFile(const char* path, SubmittedFile* submitted);

// Removes the opened file when the rules above allow it; userName is the
// job's user. Failures are silent: the file then stays.
void removeSubmittedFile(const SubmittedFile& submitted, const char* userName);
