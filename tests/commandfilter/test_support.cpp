// SPDX-License-Identifier: Apache-2.0
// Helpers of the command-file filter's tests; see test_support.h.
#include "test_support.h"

#include "files.h"

#include <cups/file.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#ifndef PH_REPLYCLIENT_PATH
#error "PH_REPLYCLIENT_PATH must name the replyclient binary"
#endif

namespace cftest {

namespace {

// The client's folder with its answers folder inside.
std::string madeFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0755) != 0 || mkdir((folder + "/answers").c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + folder);
    }
    return folder;
}

std::vector<std::string> clientArgs(const std::string& folder,
                                    const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--save-dir", folder + "/answers"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return args;
}

} // namespace

ReplyClient::ReplyClient(const phtest::TempDir& dir, const std::string& name,
                         const std::vector<std::string>& extraArgs)
    : folder_(madeFolder(dir.file(name))),
      server_(PH_REPLYCLIENT_PATH, clientArgs(folder_, extraArgs), folder_ + "/port",
              folder_ + "/stdout", folder_ + "/stderr") {
    if (server_.port() == 0) {
        throw std::runtime_error("replyclient did not start: " + server_.error());
    }
}

phtest::ProcessResult ReplyClient::finish(std::chrono::milliseconds timeout) {
    return server_.wait(timeout);
}

std::vector<std::string> ReplyClient::statusLines() const {
    std::vector<std::string> lines;
    const std::string prefix = "replyclient: ";
    for (const std::string& line : phtest::readLines(folder_ + "/stderr")) {
        lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return lines;
}

std::string ReplyClient::answer(int connection) const {
    return phtest::readFile(folder_ + "/answers/answer-" + std::to_string(connection));
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0F]);
    }
    return text;
}

void writeGzipFile(const std::string& path, const std::string& text) {
    // Level 1: the tests' large files are mostly runs of one byte.
    cups_file_t* out = cupsFileOpen(path.c_str(), "w1");
    if (out == nullptr) {
        throw std::runtime_error("cannot make " + path);
    }
    const bool written =
        cupsFileWrite(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (cupsFileClose(out) != 0 || !written) {
        throw std::runtime_error("cannot write " + path);
    }
}

UniqueFd openForReading(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throw std::runtime_error("cannot open " + path);
    }
    return fd;
}

} // namespace cftest
