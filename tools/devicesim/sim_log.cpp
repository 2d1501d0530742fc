// SPDX-License-Identifier: Apache-2.0
// Formatting and writing of the request log; the line format is in sim_log.h.
#include "sim_log.h"

#include "full_io.h"

#include <fcntl.h>

#include <cstdint>

namespace {

// Turns a LogEntry into one text line and appends it to the log file. SimLog::write has
// formatLogLine build the complete line through the append helpers, then passes it to writeFull in
// one call. SimLog::open must come first; until it has set a descriptor, write does nothing.
constexpr size_t kMaxLoggedBody = 4096;
constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char c) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
}

// Spaces separate the columns and '=' ends a name, so both are escaped, and '%' too, to keep the
// result decodable: "a b%" becomes "a%20b%25".
void appendEscaped(std::string& out, const std::string& text) {
    for (const char ch : text) {
        // As a signed char, a byte from 0x80 up would be negative and give a wrong index into
        // kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (c > ' ' && c < 0x7f && c != '%' && c != '=') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            appendHexByte(out, c);
        }
    }
}

void appendBody(std::string& out, std::span<const unsigned char> body) {
    if (body.size() <= kMaxLoggedBody) {
        out += " body=";
        for (const unsigned char c : body) {
            appendHexByte(out, c);
        }
        return;
    }
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : body) {
        // The XOR comes before the multiplication, as FNV-1a requires; the product wraps modulo
        // 2^64.
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    out += " fnv1a64=";
    // Takes the highest byte first, in eight steps from 56 to 0, so leading zeros are kept. The
    // shift must be signed, since the loop ends at -8.
    for (int shift = 56; shift >= 0; shift -= 8) {
        appendHexByte(out, static_cast<unsigned char>(hash >> shift));
    }
}

} // namespace

std::string formatLogLine(const LogEntry& entry) {
    // The "-" placeholders here and below keep the later columns in place when a part is absent.
    std::string line = entry.method.empty() ? "-" : entry.method;
    line += ' ';
    if (entry.target != nullptr) {
        appendEscaped(line, entry.target->path);
    } else {
        line += '-';
    }
    line += ' ' + std::to_string(entry.body.size()) + ' ';
    line += entry.status > 0 ? std::to_string(entry.status) : "-";
    if (entry.target != nullptr) {
        for (const auto& [name, value] : entry.target->fields) {
            line += " X-Device-";
            appendEscaped(line, name);
            line += '=';
            appendEscaped(line, value);
        }
    }
    appendBody(line, entry.body);
    line += '\n';
    return line;
}

// An empty path succeeds with no descriptor set, which is how logging is switched off.
bool SimLog::open(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    // O_APPEND keeps earlier lines and puts each write at the current end of the file.
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    return static_cast<bool>(fd_);
}

void SimLog::write(const LogEntry& entry) {
    if (!fd_) {
        return;
    }
    const std::string line = formatLogLine(entry);
    // A full disk must not stop the printer from answering: a failed write
    // only costs the line.
    (void)writeFull(fd_.get(), line.data(), line.size());
}
