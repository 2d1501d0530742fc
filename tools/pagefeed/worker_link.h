// The driver side of jbigenc: starting a child process on pipes, sending
// pages, receiving frames, and collecting the child's end. The page feeder,
// the tests and the benchmark all talk to the worker through this.
#pragma once

#include "page_wire.h"
#include "unique_fd.h"

#include <chrono>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// The current environment with each "NAME=VALUE" of `overrides` replacing
// any entry of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

// What the child gets as descriptors 0, 1 and 2: a descriptor of the
// caller's, or kMakePipe for a new pipe whose other end the caller keeps.
inline constexpr int kMakePipe = -1;
struct ChildStreams {
    int in = kMakePipe;
    int out = kMakePipe;
    int err = kMakePipe;
};

struct Child {
    pid_t pid = -1;
    UniqueFd in;  // write end of the child's standard input pipe
    UniqueFd out; // read end of its standard output pipe
    UniqueFd err; // read end of its standard error pipe
};

// Starts the program at argv[0]. Signal dispositions and the signal mask
// are reset to defaults in the child, so a caller that ignores SIGPIPE does
// not pass that on. False, with a message in `error`, if it cannot start.
bool spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const ChildStreams& streams, Child& child, std::string& error);

// Waits for the child to end and stores its wait status (and resource use,
// when asked for). With a positive `limit` a child still running after it
// is killed and false is returned.
bool waitChild(pid_t pid, std::chrono::milliseconds limit, int& status,
               struct rusage* usage = nullptr);

// Whole-count transfers that carry on after EINTR and short counts.
bool writeAll(int fd, std::span<const unsigned char> bytes);
// Returns how many bytes arrived before end of input or an error.
std::size_t readAll(int fd, std::span<unsigned char> bytes);

bool sendPage(int fd, const PageHeader& header, std::span<const unsigned char> bitmap);

enum class FrameRead {
    Frame,  // a whole frame arrived
    End,    // the stream ended cleanly before a frame
    Broken, // the stream ended or failed inside a frame, or its length is negative
};
FrameRead readFrame(int fd, std::vector<unsigned char>& data);
