// SPDX-License-Identifier: Apache-2.0
// The worker's page loop: header in, bitmap in, frame out, until the input
// ends, a header says stop, something fails, or a stop is requested.
#pragma once

#include "jbig_table.h"

// Runs pages from `inFd` to `outFd` until the run ends. A stop request
// (stop_request.h) ends a wait for input at once; a frame already being
// written is finished while the reader takes it.
void runPageLoop(const JbigTable& jbig, int inFd, int outFd);
