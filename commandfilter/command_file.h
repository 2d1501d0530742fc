// Entry and main loop of the command-file filter: find and open the command
// file, read it directive by directive, answer every SendXmlData directive,
// and at the end close (and, when a job option named it, remove) the file.
//
// Command line (CUPS filter convention):
//   argv[0] queue  argv[1] job  argv[2] user  argv[3] title  argv[4] copies
//   argv[5] job options  [argv[6] command file]
// With 6 arguments the command file is the value of the first job option
// whose name begins with "OVCallCommandFileFilter"; that file is removed at
// the end when it belongs to the job's user (submitted_file.h). Environment: PPD (the queue's PPD,
// whose OVDriverRootPath line names the driver root) and DEVICE_URI.
//
// A SendXmlData directive is followed in the file by exactly xmlLength
// payload bytes, which are read raw, so they are never taken for directives.
//
// SIGTERM (a cancelled job) starts no further directive: the one in hand
// ends without waiting on its client, which is told "-1", the command file
// is closed and removed as at a normal end, and the filter exits with 0.
#pragma once

#include "command_parser.h"
#include "probr.h"

#include <cups/file.h>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

inline constexpr size_t kDirectiveBufferSize = 1024;
inline constexpr size_t kDriverRootSize = 256;
inline constexpr size_t kPpdLineSize = 512;
// The largest payload a device exchange carries (its reply is capped the
// same); a longer one is refused, and skipped, without reserving it.
inline constexpr int32_t kMaxPayloadBytes = 16 * 1024 * 1024;
// The largest command file read: room for a few of the largest payloads.
// A larger one ends the filter with 255 before a line of it is read.
inline constexpr off_t kMaxCommandFileBytes = 64 * 1024 * 1024;

enum FilterExitStatus : int {
    FILTER_EXIT_OK = 0,       // the command file was read to its end, or the
                              // scheduler stopped the filter (SIGTERM)
    FILTER_EXIT_FAILURE = 255 // the filter stopped on a failure
};

// The whole filter; returns its exit status.
int runCommandFilter(int argc, char** argv);

// One line of the command file, edited in place exactly as cupsFileGetConf
// edits it, in a buffer that is reused, never cleared, from line to line.
//
// The lines are read with cupsFileGets rather than cupsFileGetConf because
// the latter hands out the pieces of a line longer than the buffer as lines
// of their own, without a way to tell: the tail of an over-long line (or of
// a long comment) would be taken for a directive.
struct DirectiveLine {
    char buffer[kDirectiveBufferSize];
    // Bytes of buffer that belong to the current line (see parseCommand).
    size_t lineSize;
    // Where cupsFileGetConf would point its value; null without a value.
    const char* value;
    // The line was longer than the buffer; the rest of it has been read
    // and dropped rather than handed out as a line of its own.
    bool cut;
    int lineNumber;
};

// Reads the next line that is not blank or a comment; false at the end of
// the file. A line's ending is consumed with it, also when the line filled
// the buffer, so whatever follows (a payload) starts after it.
bool readDirective(cups_file_t* commandFile, DirectiveLine* line);

// The driver root from the first OVDriverRootPath line of the PPD that the
// environment names; false when there is none or it is unusable.
bool lookupDriverRoot(char (&driverRoot)[kDriverRootSize]);
// The value of one OVDriverRootPath line (the keyword starts at line[1]).
bool driverRootFromLine(const char* line, char (&driverRoot)[kDriverRootSize]);

// Reads the directive's payload from commandFile, exchanges it through the
// printer-information library and replies to request.replyPort: the answer,
// or "-1" on any failure.
void handleSendXmlData(cups_file_t* commandFile, const char* queueName, const char* driverRoot,
                       DeviceIdentity* identity, const CommandRequest& request);
