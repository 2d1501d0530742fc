// SPDX-License-Identifier: Apache-2.0
// File helpers of the tests and benchmarks: whole files in and out, lines,
// whether a path exists, all that a descriptor still has to give, and pipes
// and socket pairs whose ends close themselves. A read
// of a file that cannot be opened gives nothing; a write that fails throws,
// so that a test fails where its set-up went wrong and not later.
#pragma once

#include "unique_fd.h"

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace phtest {

std::string readFile(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

void writeFile(const std::string& path, std::string_view bytes);
void writeFile(const std::string& path, std::span<const unsigned char> bytes);

// lstat: true for anything at the path, a dangling symbolic link included.
bool pathExists(const std::string& path);

// Everything readable from `fd` up to end of input or an error. Throws
// when the input neither ends nor fails within `limit`: a child that never
// closes its output fails the test instead of holding it forever.
std::vector<unsigned char> readToEnd(int fd,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// Two connected descriptors, close-on-exec: a pipe's read and write ends,
// or the two ends of a stream socket pair. Throws when they cannot be made.
struct DescriptorPair {
    UniqueFd first;  // a pipe's read end
    UniqueFd second; // a pipe's write end
};
DescriptorPair makePipe();
DescriptorPair makeSocketPair();

} // namespace phtest
