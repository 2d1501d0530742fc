// The worker's page loop: header in, bitmap in, frame out, until the input
// ends, a header says stop, something fails, or a stop is requested.
#pragma once

#include "jbig_table.h"

#include <csignal>

// Runs pages from `inFd` to `outFd` until the run ends. `stopRequested` is
// read after every frame and decides whether an interrupted wait ends it.
void runPageLoop(const JbigTable& jbig, int inFd, int outFd,
                 const volatile std::sig_atomic_t* stopRequested);
