// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the command-file directive parser and the field splitter.
//
// The input's first line (up to a newline) is a command-file line; the bytes
// after it stand for what earlier, longer lines left in the filter's reused
// line buffer. The line is laid out in the buffer the way the filter's line
// reader leaves it: blanks around it gone, the blanks after the first word
// turned into terminators. The whole input is also given to the field
// splitter on its own.
#include "command_parser.h"
#include "directive_line.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r';
}

// Returns the line's size in the sense of parseCommand: up to and including
// the terminator of its last text.
size_t layOutLine(char* buffer, size_t capacity, const uint8_t* data, size_t size, size_t lineEnd) {
    const size_t tail = std::min(size - std::min(size, lineEnd + 1), capacity);
    std::memcpy(buffer, data + size - tail, tail);
    size_t start = 0;
    while (start < lineEnd && isBlank(static_cast<char>(data[start]))) {
        ++start;
    }
    size_t end = lineEnd;
    while (end > start && isBlank(static_cast<char>(data[end - 1]))) {
        --end;
    }
    const size_t length = std::min(end - start, capacity - 1);
    std::memcpy(buffer, data + start, length);
    buffer[length] = '\0';
    // A zero byte inside the line ends it, as for any C text.
    const size_t text = std::strlen(buffer);
    size_t word = 0;
    while (word < text && !isBlank(buffer[word])) {
        ++word;
    }
    while (word < text && isBlank(buffer[word])) {
        buffer[word++] = '\0';
    }
    return text + 1;
}

void checkRequest(const CommandRequest& request) {
    if (strnlen(request.initText, kInitTextSize) == kInitTextSize) {
        fuzzFailure("initText is not terminated");
    }
    if (request.kind < KIND_GET_PRINTER_INFO || request.kind > KIND_CHECK_USER_MANAGEMENT) {
        fuzzFailure("a kind outside the table");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t lineEnd = newline != nullptr ? static_cast<size_t>(newline - data) : size;

    // Exactly the buffer's size on the heap, so a read beyond it is caught.
    auto line = std::make_unique<char[]>(kDirectiveBufferSize);
    const size_t lineSize = layOutLine(line.get(), kDirectiveBufferSize, data, size, lineEnd);
    CommandRequest request;
    std::memset(&request, 0xA5, sizeof request);
    parseCommand(line.get(), lineSize, &request);
    checkRequest(request);

    std::vector<char> fields(data, data + size);
    fields.push_back('\0');
    CommandRequest split = {};
    splitCommandFields(&split, fields.data());
    checkRequest(split);

    char target[16];
    for (size_t targetSize : {size_t{0}, size_t{1}, size_t{2}, sizeof target}) {
        std::memset(target, 'x', sizeof target);
        const size_t copied = copyBounded(target, fields.data(), targetSize);
        if (copied != 0 && (copied >= targetSize || target[copied] != '\0')) {
            fuzzFailure("copyBounded overstepped its target");
        }
    }
    return 0;
}
