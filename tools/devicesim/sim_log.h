// SPDX-License-Identifier: Apache-2.0
// The simulated printer's request log: one line per request, written straight
// to the file (no buffering in the process) as soon as the request is dealt
// with, so the file is complete whenever the process stops.
//
//   <method> <path> <body size> <status> [X-Device-<name>=<value>]... body=<hex>
//
// <status> is the HTTP status answered, or "-" when nothing was answered.
// Values are percent-encoded wherever a byte is not printable ASCII, or is
// '%' or '='. Bodies up to 4096 bytes are logged in full as lowercase hex;
// longer ones as "fnv1a64=<16 hex digits>" (FNV-1a, 64 bits).
#pragma once

#include "request_target.h"
#include "unique_fd.h"

#include <span>
#include <string>

struct LogEntry {
    std::string method;
    const RequestTarget* target = nullptr; // null when the target was unreadable
    std::span<const unsigned char> body;
    int status = 0; // 0: not answered
};

class SimLog {
public:
    // Opens (creating, appending) path; an empty path logs nothing.
    bool open(const std::string& path);
    void write(const LogEntry& entry);

private:
    UniqueFd fd_;
};

std::string formatLogLine(const LogEntry& entry);
