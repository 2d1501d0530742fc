// File helpers of the tests and benchmarks: whole files in and out, lines,
// whether a path exists, and all that a descriptor still has to give. A read
// of a file that cannot be opened gives nothing; a write that fails throws,
// so that a test fails where its set-up went wrong and not later.
#pragma once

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

// Everything readable from `fd` up to end of input or an error.
std::vector<unsigned char> readToEnd(int fd);

} // namespace phtest
