// Formatting through a scratch buffer that starts small and doubles until
// the whole text fits; see format_into.h for the contract.
#include "format_into.h"

#include "malloc_ptr.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kFirstScratchSize = 128;

using ScratchBuffer = MallocPtr<char>;

} // namespace

int formatIntoV(char* dest, const char* format, va_list args) {
    if (dest == nullptr || format == nullptr) {
        return -1;
    }
    for (size_t size = kFirstScratchSize;; size *= 2) {
        ScratchBuffer scratch(static_cast<char*>(std::calloc(size, 1)));
        if (!scratch) {
            return -1;
        }
        va_list attempt;
        va_copy(attempt, args);
        const int length = std::vsnprintf(scratch.get(), size, format, attempt);
        va_end(attempt);
        if (length < 0) {
            return -1;
        }
        if (static_cast<size_t>(length) < size) {
            std::memcpy(dest, scratch.get(), static_cast<size_t>(length) + 1);
            return length;
        }
        if (size > static_cast<size_t>(INT_MAX)) {
            return -1;
        }
    }
}

int formatInto(char* dest, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatIntoV(dest, format, args);
    va_end(args);
    return length;
}

int formattedLength(const char* format, ...) {
    if (format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    return length;
}
