// The driver side of jbigenc: sending pages and receiving frames over the
// pipes of a worker started with child_process.h. The page feeder, the tests
// and the benchmark all talk to the worker through this.
#pragma once

#include "page_wire.h"

#include <cstddef>
#include <span>
#include <vector>

// Whole-count transfers that carry on after EINTR and short counts.
bool writeAll(int fd, std::span<const unsigned char> bytes);
// Returns how many bytes arrived before end of input or an error.
std::size_t readAll(int fd, std::span<unsigned char> bytes);

bool sendPage(int fd, const PageHeader& header, std::span<const unsigned char> bitmap);

enum class FrameRead {
    Frame,  // a whole frame arrived
    End,    // the stream ended cleanly before a frame
    Broken, // the stream ended or failed inside a frame, or its length is negative
};
FrameRead readFrame(int fd, std::vector<unsigned char>& data);
