// SIGTERM handling of jbigenc.
#include "termination.h"

// This type lets a signal handler store to it while ordinary code polls it; nothing here sets it
// back to 0.
volatile std::sig_atomic_t stopRequested = 0;

namespace {

extern "C" void onTerminate(int) {
    stopRequested = 1;
}

} // namespace

bool installTerminationHandler() {
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(SIGTERM, &action, nullptr) == 0;
}
