// SPDX-License-Identifier: Apache-2.0
// Helpers of the command-file filter's tests beyond tests/support: the
// loopback reply client in a folder of its own, payloads as hex text, and
// gzip command files, whole or made to be cut and spoilt.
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

// One gzip member made with zlib piece by piece, for tests that cut or
// spoil it at a chosen place. Every piece but the last ends with a sync
// flush, so the deflate data up to pieceEnds[i] expands to exactly the
// first i + 1 pieces.
struct GzipMember {
    std::string header;   // the 10 fixed bytes, no optional fields
    std::string deflated; // raw deflate data
    std::vector<size_t> pieceEnds;
    std::string trailer; // CRC-32 and ISIZE of all pieces, little-endian
    std::string bytes() const { return header + deflated + trailer; }
};
// Throws when zlib fails.
GzipMember gzipMember(const std::vector<std::string>& pieces);

// A whole member of `text` whose header carries every optional field: the
// text flag, an extra field, a name, a comment and the header's CRC.
std::string gzipMemberWithEveryHeaderField(const std::string& text);

// The file at `path`, open for reading, as the filter opens it. Throws when
// it cannot be opened.
UniqueFd openForReading(const std::string& path);

} // namespace cftest
