// SPDX-License-Identifier: Apache-2.0
// Decoding of a request target "<path>?<name>=<value>&..." as the device
// clients send it: the whole target was percent-encoded once more by libcups
// on top of the per-part encoding of names and values, so it is decoded
// once as a whole and then part by part.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RequestTarget {
    std::string path;
    std::vector<std::pair<std::string, std::string>> fields; // in the order sent
};

// False when an escape is malformed ('%' not followed by two hex digits).
bool parseRequestTarget(std::string_view raw, RequestTarget& target);

// Percent-decodes text into out; false on a malformed escape.
bool percentDecode(std::string_view text, std::string& out);
