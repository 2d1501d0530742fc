// Finding, opening and at the end closing the command file.
//
// Command line (CUPS filter convention):
//   argv[0] queue  argv[1] job  argv[2] user  argv[3] title  argv[4] copies
//   argv[5] job options  [argv[6] command file]
// With 7 arguments the command file is argv[6], the scheduler's spooled
// document. With 6 it is the value of the first job option whose name begins
// with "OVCallCommandFileFilter"; that file is removed at the end when it
// belongs to the job's user (submitted_file.h).
#pragma once

#include "cups_file_ptr.h"
#include "submitted_file.h"

#include <sys/types.h>

// The largest command file read: room for a few of the largest payloads.
// A larger one ends the filter with 255 before a line of it is read.
inline constexpr off_t kMaxCommandFileBytes = 64 * 1024 * 1024;

// The open command file and, when a job option named it, what is needed to
// remove it at the end.
struct CommandFile {
    CupsFilePtr file;
    SubmittedFile submitted;
};

// False when there is no command file or it cannot be opened (nothing is
// removed then). Six arguments without the option is such a failure.
bool openCommandFile(int argc, char** argv, CommandFile* commandFile);

// Whether the open file is within kMaxCommandFileBytes (checked with fstat:
// reading one without line ends costs seconds per gigabyte).
bool withinSizeBound(const CommandFile& commandFile);

// Closes the file and removes an option-named one when its rules allow.
void closeCommandFile(CommandFile* commandFile, const char* userName);
