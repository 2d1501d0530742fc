// SPDX-License-Identifier: Apache-2.0
// Helpers of the command-file filter's tests beyond tests/support: the
// loopback reply client in a folder of its own, payloads as hex text, and
// gzip command files.
#pragma once

#include "helper_server.h"
#include "temp_dir.h"
#include "unique_fd.h"

#include <chrono>
#include <string>
#include <vector>

namespace cftest {

// The replyclient tool, started in its own sub-folder of a test folder.
class ReplyClient {
public:
    ReplyClient(const phtest::TempDir& dir, const std::string& name,
                const std::vector<std::string>& extraArgs = {});
    int port() const { return server_.port(); }
    phtest::ProcessResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Ends a client still waiting (SIGTERM): its status lines then name only
    // the connections it has had.
    void stop() { server_.stop(); }
    // Its status lines without the "replyclient: " prefix.
    std::vector<std::string> statusLines() const;
    std::string answer(int connection) const;

private:
    std::string folder_;
    phtest::HelperServer server_;
};

std::string hexOf(const std::string& bytes);

// Writes `text` to `path` compressed with gzip, as libcups writes it.
// Throws when it cannot.
void writeGzipFile(const std::string& path, const std::string& text);

// The file at `path`, open for reading, as the filter opens it. Throws when
// it cannot be opened.
UniqueFd openForReading(const std::string& path);

} // namespace cftest
