// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the command-file filter's whole directive loop over an
// arbitrary command file, run as CUPS would run the filter on a spooled
// document. The printer-information library is a recording fixture that
// echoes each payload, and the loopback replies are recorded instead of
// sent.
#include "command_file.h"
#include "device_uri.h"
#include "directive_loop.h"
#include "fuzz_support.h"
#include "recording_reply_channel.h"

#include <cstdlib>
#include <string>

namespace {

MemFile* commandFile;
MemFile* ppd;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("PH_FAKE_PROBR_LOG");
    unsetenv("PH_FAKE_PROBR_MODE");
    unsetenv("PH_FAKE_PROBR_ON_SEND");
    keepLoaded(PH_FUZZ_PROBR_LIBRARY);
    commandFile = new MemFile;
    ppd = new MemFile;
    const std::string ppdText =
        "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" PH_FUZZ_PROBR_ROOT "\"\n";
    ppd->assign(reinterpret_cast<const uint8_t*>(ppdText.data()), ppdText.size());
    setenv("PPD", ppd->path().c_str(), 1);
    setenv("DEVICE_URI", "usb://fuzz/printer", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    commandFile->assign(data, size);
    recordedReplies = RecordedReplies{};
    std::string path = commandFile->path();
    char queue[] = "fuzz-queue";
    char job[] = "1";
    char user[] = "fuzz";
    char title[] = "title";
    char copies[] = "1";
    char options[] = "";
    char* argv[] = {queue, job, user, title, copies, options, path.data(), nullptr};
    // The filter's life as main runs it, without the process around it.
    CommandFile file;
    if (!openCommandFile(7, argv, &file) || !withinSizeBound(file)) {
        fuzzFailure("the command file could not be opened");
    }
    const LoopEnd end = processDirectives(*file.reader, queue, deviceUriFromEnvironment());
    // Only damage (a compressed file cut short or corrupt) fails a file that
    // fits the bound.
    const bool damaged = file.reader->damaged();
    closeCommandFile(&file, user);
    if (end != LoopEnd::Completed && !damaged) {
        fuzzFailure("a command file that was read to its end failed the job");
    }
    return 0;
}
