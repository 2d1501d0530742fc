// SPDX-License-Identifier: Apache-2.0
// The driver side of jbigenc: sending pages and receiving frames over the
// pipes of a worker started with child_process.h. The page feeder, the tests
// and the benchmark all talk to the worker through this.
#pragma once

#include "page_wire.h"

#include <cstddef>
#include <span>
#include <vector>

bool sendPage(int fd, const PageHeader& header, std::span<const unsigned char> bitmap);

enum class FrameRead {
    Frame,  // a whole frame arrived
    End,    // the stream ended cleanly before a frame
    Broken, // the stream ended or failed inside a frame, or its length is negative
};
FrameRead readFrame(int fd, std::vector<unsigned char>& data);
