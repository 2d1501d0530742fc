// SPDX-License-Identifier: Apache-2.0
// Output lines of drivercheck; see report.h.
#include "report.h"

namespace {

bool isPlainPrintable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f;
}

} // namespace

std::string escaped(std::string_view outside) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(outside.size());
    for (const char character : outside) {
        // Through a plain char, which may be signed, a byte from 0x80 up could turn negative and
        // index kHex out of range below.
        const auto byte = static_cast<unsigned char>(character);
        // Doubling keeps the output unambiguous: the typed text \x1b prints as \\x1b, while a real
        // escape byte prints as \x1b.
        if (byte == '\\') {
            text += "\\\\";
        } else if (isPlainPrintable(byte)) {
            text += character;
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0f];
        }
    }
    return text;
}

std::string withoutCredentials(std::string_view uri) {
    const size_t authority = uri.find("://");
    if (authority == std::string_view::npos) {
        return std::string(uri);
    }
    const size_t hostStart = authority + 3;
    // Without a path, query or fragment this is npos, and the substr below runs to the end of the
    // URI.
    const size_t hostEnd = uri.find_first_of("/?#", hostStart);
    const size_t at = uri.substr(0, hostEnd).rfind('@');
    if (at == std::string_view::npos || at < hostStart) {
        return std::string(uri);
    }
    std::string text(uri.substr(0, hostStart));
    text += "***";
    text += uri.substr(at);
    return text;
}

void Report::line(const std::string& text) {
    std::fprintf(out_, "%s\n", text.c_str());
}

void Report::refuse(const std::string& reason) {
    line("refused: " + reason);
    // A non-empty firstReason_ is also what refused() tests, so an empty reason would leave the
    // exit status at 0.
    if (firstReason_.empty()) {
        firstReason_ = reason;
    }
}

void Report::warn(const std::string& text) {
    line("warning: " + text);
    ++warnings_;
}

int Report::finish() {
    if (refused()) {
        line("drivercheck: FAILED: " + firstReason_);
        std::fflush(out_);
        return 1;
    }
    if (warnings_ == 0) {
        line("drivercheck: OK");
    } else {
        line("drivercheck: OK, with " + std::to_string(warnings_) +
             (warnings_ == 1 ? " warning" : " warnings"));
    }
    std::fflush(out_);
    return 0;
}
