// The stop request: SIGTERM asks the worker to finish the page in hand and
// end.
#pragma once

#include <csignal>

extern volatile std::sig_atomic_t stopRequested;

// Installs the SIGTERM handler without SA_RESTART, so that a wait for input
// fails when the signal arrives instead of resuming. False if it could not
// be installed.
bool installTerminationHandler();
