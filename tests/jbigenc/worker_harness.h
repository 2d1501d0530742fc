// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the jbigenc process tests: starting the worker with
// chosen streams and environment, watching it block, and JBIG-KIT's own
// tools as judges of its output. Folders, files and the spawner are the
// shared ones of tests/support.
#pragma once

#include "child_process.h"
#include "page_wire.h"
#include "pbm.h"
#include "temp_dir.h"
#include "worker_link.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Starts the worker under test. The environment carries `overrides` plus
// what a preloaded test interposer needs under the sanitizers.
bool startWorker(const std::vector<std::string>& overrides, const ph::ChildStreams& streams,
                 ph::Child& worker);

// Waits until the process sleeps in poll: then a signal sent to it
// interrupts that wait and nothing else.
bool waitUntilBlockedInPoll(pid_t pid);

// Waits until the pipe read through `outFd` is full and the process sleeps:
// it is then held by its output.
bool waitUntilOutputFull(pid_t pid, int outFd);

// Waits (with a generous limit) for the process to end; false if it had to
// be killed.
bool waitForEnd(ph::Child& child, int& status);

// Splits a worker's output into frames; false if it does not split cleanly.
bool splitFrames(std::span<const unsigned char> output,
                 std::vector<std::vector<unsigned char>>& frames);

// Header and bitmap of a page as the worker reads them.
std::vector<unsigned char> pageInput(const Bitmap& page, std::uint64_t stripeLines = 0);
std::vector<unsigned char> headerBytes(std::int32_t width, std::int32_t height,
                                       std::uint64_t stripeLines = 0);

// Decodes one JBIG image with jbgtopbm. Empty with a message on failure.
std::optional<Bitmap> decodeWithJbgtopbm(const phtest::TempDir& dir,
                                         std::span<const unsigned char> bie, std::string& error);

// pbmtojbg's output for the page with the worker's settings.
std::optional<std::vector<unsigned char>>
encodeWithPbmtojbg(const phtest::TempDir& dir, const Bitmap& page, std::uint64_t stripeLines);
