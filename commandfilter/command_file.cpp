// SPDX-License-Identifier: Apache-2.0
// Finding, opening and closing the command file; see command_file.h.
#include "command_file.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace {

constexpr char kCommandFileOption[] = "OVCallCommandFileFilter";
// Leaves out the terminator, so strncmp compares a prefix and option names with a suffix match
// too.
constexpr size_t kCommandFileOptionLength = sizeof kCommandFileOption - 1;

// Owns the array that cupsParseOptions allocates; copying is deleted because two holders would
// free the same array.
struct OptionsHolder {
    int count = 0;
    cups_option_t* options = nullptr;
    OptionsHolder() = default;
    OptionsHolder(const OptionsHolder&) = delete;
    OptionsHolder& operator=(const OptionsHolder&) = delete;
    ~OptionsHolder() { cupsFreeOptions(count, options); }
};

// The first match wins. The returned text belongs to the parsed options and is valid only while
// the holder lives.
const char* commandFileOptionValue(const OptionsHolder& parsed) {
    for (int index = 0; index < parsed.count; ++index) {
        if (std::strncmp(parsed.options[index].name, kCommandFileOption,
                         kCommandFileOptionLength) == 0) {
            return parsed.options[index].value;
        }
    }
    return nullptr;
}

} // namespace

// No option naming a file means there is nothing to do, which is a failure
// of the job, not an empty success.
bool openCommandFile(int argc, char** argv, CommandFile* commandFile) {
    if (argc == 7) {
        UniqueFd fd(open(argv[6], O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) {
            return false;
        }
        commandFile->reader.emplace(std::move(fd));
        return true;
    }
    OptionsHolder parsed;
    parsed.count = cupsParseOptions(argv[5], 0, &parsed.options);
    const char* path = commandFileOptionValue(parsed);
    if (path == nullptr) {
        return false;
    }
    UniqueFd fd = openSubmittedFile(path, &commandFile->submitted);
    if (!fd.valid()) {
        return false;
    }
    commandFile->reader.emplace(std::move(fd));
    return true;
}

bool withinSizeBound(const CommandFile& commandFile) {
    struct stat status = {};
    return commandFile.reader && fstat(commandFile.reader->descriptor(), &status) == 0 &&
           (!S_ISREG(status.st_mode) || status.st_size <= kMaxCommandFileBytes);
}

void closeCommandFile(CommandFile* commandFile, const char* userName) {
    commandFile->reader.reset();
    removeSubmittedFile(commandFile->submitted, userName);
}
