// SPDX-License-Identifier: Apache-2.0
// Start-up and the command loop: the worker's life from its command line to
// the exit path.
#pragma once

#include "worker_state.h"

// Scans the command line for --cmd_fd= and --res_fd=. False when either is
// missing or given as -1.
[[nodiscard]] bool parseChannelArguments(int argc, char** argv, int32_t* cmdFd, int32_t* resFd);

// Serves commands on state until the command pipe fails or ends, a header
// carries an unknown command id, or a reply finds no reader; then returns
// so the caller can take the exit path.
void procwrapCmdCheck(const WorkerChannels& channels, WorkerState& state);
