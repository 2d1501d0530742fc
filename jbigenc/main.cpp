// SPDX-License-Identifier: Apache-2.0
// jbigenc: compresses page bitmaps from standard input into length-prefixed
// JBIG1 frames on standard output (page_wire.h has the layout). It takes no
// arguments, prints nothing and always exits with status 0: the frames, or
// their absence, are its only report.
#include "jbig_table.h"
#include "page_loop.h"
#include "stop_request.h"

#include <csignal>
#include <unistd.h>

int main() {
    // Without the handler SIGTERM would kill the worker mid-frame; the
    // consumer would be left with a truncated page, so that is no way to run.
    if (!installStopRequest(SIGTERM)) {
        return 0;
    }
    JbigTablePtr jbig = loadJbigTable(kJbigLibraryNames);
    if (!jbig || stopRequested != 0) {
        return 0;
    }
    runPageLoop(*jbig, STDIN_FILENO, STDOUT_FILENO);
    return 0;
}
