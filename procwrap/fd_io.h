// SPDX-License-Identifier: Apache-2.0
// Whole-count reads and writes on the worker's descriptors (the shared loop
// of common/full_io.h). Every byte that crosses the worker's pipes goes
// through here.
#pragma once

#include "full_io.h"

#include <cstddef>

// Reads and drops count bytes, so a stream stays in step after a payload
// that nobody uses. True when all of them came.
[[nodiscard]] bool discardBytes(int fd, size_t count);

// Writes all count bytes; false as soon as a write fails.
[[nodiscard]] bool writeFully(int fd, const void* source, size_t count);

// One write of a whole diagnostic line to standard error.
void writeDiagnostic(const char* message);
