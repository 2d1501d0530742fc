// SPDX-License-Identifier: Apache-2.0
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

#include "command_bytes.h"
#include "submitted_file.h"

#include <optional>

// The open command file and, when a job option named it, what is needed to
// remove it at the end.
struct CommandFile {
    std::optional<CommandReader> reader; // empty until the file is open
    SubmittedFile submitted;
};

// False when there is no command file or it cannot be opened (nothing is
// removed then). Six arguments without the option is such a failure.
bool openCommandFile(int argc, char** argv, CommandFile* commandFile);

// Whether the open file is within kMaxCommandFileBytes on disk (checked
// with fstat, so that a file known to be too large ends the filter with 255
// before a line of it is read). A compressed file, or one that grows, is
// held to the bound as it is read (command_bytes.h).
bool withinSizeBound(const CommandFile& commandFile);

// Closes the file and removes an option-named one when its rules allow.
void closeCommandFile(CommandFile* commandFile, const char* userName);
