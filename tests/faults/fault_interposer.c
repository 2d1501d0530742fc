// SPDX-License-Identifier: Apache-2.0
/* Preloaded into a program under test to make one chosen call fail: the Nth
 * malloc/calloc/realloc, or the Nth read/write/send/recv (optionally only on
 * one descriptor), which is then cut short or interrupted. Every injected
 * fault is appended to a report file so that a sweep knows when N has gone
 * past the last call of the conversation.
 *
 * Environment:
 *   PH_FAULT_ALLOC=N          the Nth allocation returns null (ENOMEM)
 *   PH_FAULT_IO=MODE:N        MODE short (half the bytes, at least one),
 *                             eintr (-1, EINTR, nothing transferred) or
 *                             empty (0, nothing transferred; reads and
 *                             receives only, as at an end of file)
 *   PH_FAULT_IO_RUN=K         the K calls from the Nth on fault alike
 *                             (default 1)
 *   PH_FAULT_IO_CALLS=LIST    which calls count, e.g. "read" or "write,send"
 *                             (default: all four)
 *   PH_FAULT_IO_FD=FD         count only calls on this descriptor
 *   PH_FAULT_ALLOC_SPARE=LIST allocations called straight from a library
 *                             whose path contains one of these comma-
 *                             separated names are neither failed nor counted
 *                             (libraries that abort or crash by design when
 *                             their own allocations fail)
 *   PH_FAULT_REPORT=PATH      where injected faults are recorded
 *   PH_FAULT_SIZES=PATH       at a normal exit, "largest N" is written here:
 *                             the largest single allocation asked for
 *
 * Only async-signal-safe, allocation-free code runs here: allocations are
 * passed to glibc's own entry points and I/O goes straight to the kernel.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

enum { kCallRead = 1, kCallWrite = 2, kCallSend = 4, kCallRecv = 8 };
enum { kModeShort = 1, kModeEintr = 2, kModeEmpty = 3 };

static long allocTarget;
static long ioTarget;
static long ioRun = 1;
static int ioMode;
static int ioCalls = kCallRead | kCallWrite | kCallSend | kCallRecv;
static int ioFd = -1;
static const char* reportPath;
static const char* spareList;
static const char* sizesPath;
static atomic_long allocCount;
static atomic_size_t largestRequest;
static atomic_long ioCount;
/* Nothing is counted before the environment has been read, so the
 * numbering does not depend on how much the loader allocated first. */
static atomic_int armed;

static long parseNumber(const char* text) {
    long value = 0;
    if (text == NULL || *text == '\0') {
        return 0;
    }
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
    }
    return value;
}

static int parseCalls(const char* list) {
    int calls = 0;
    if (list == NULL || *list == '\0') {
        return kCallRead | kCallWrite | kCallSend | kCallRecv;
    }
    if (strstr(list, "read") != NULL) {
        calls |= kCallRead;
    }
    if (strstr(list, "write") != NULL) {
        calls |= kCallWrite;
    }
    if (strstr(list, "send") != NULL) {
        calls |= kCallSend;
    }
    if (strstr(list, "recv") != NULL) {
        calls |= kCallRecv;
    }
    return calls;
}

__attribute__((constructor(101))) static void readSettings(void) {
    allocTarget = parseNumber(getenv("PH_FAULT_ALLOC"));
    const char* io = getenv("PH_FAULT_IO");
    if (io != NULL) {
        if (strncmp(io, "short:", 6) == 0) {
            ioMode = kModeShort;
            ioTarget = parseNumber(io + 6);
        } else if (strncmp(io, "eintr:", 6) == 0) {
            ioMode = kModeEintr;
            ioTarget = parseNumber(io + 6);
        } else if (strncmp(io, "empty:", 6) == 0) {
            ioMode = kModeEmpty;
            ioTarget = parseNumber(io + 6);
        }
    }
    const char* run = getenv("PH_FAULT_IO_RUN");
    if (run != NULL && parseNumber(run) > 0) {
        ioRun = parseNumber(run);
    }
    ioCalls = parseCalls(getenv("PH_FAULT_IO_CALLS"));
    const char* fd = getenv("PH_FAULT_IO_FD");
    if (fd != NULL && *fd != '\0') {
        ioFd = (int)parseNumber(fd);
    }
    reportPath = getenv("PH_FAULT_REPORT");
    spareList = getenv("PH_FAULT_ALLOC_SPARE");
    sizesPath = getenv("PH_FAULT_SIZES");
    atomic_store(&armed, 1);
}

/* Appends "WHAT NUMBER[ WHERE]" to the report; WHERE names the library
 * the faulted call came from, so that a sweep can tell which layer met it. */
static void report(const char* what, long number, const char* where) {
    if (reportPath == NULL) {
        return;
    }
    char line[320];
    size_t used = strlen(what);
    memcpy(line, what, used);
    line[used++] = ' ';
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < sizeof digits);
    while (count > 0) {
        line[used++] = digits[--count];
    }
    if (where != NULL) {
        const size_t room = sizeof line - used - 2;
        size_t length = strlen(where);
        length = length < room ? length : room;
        line[used++] = ' ';
        memcpy(line + used, where, length);
        used += length;
    }
    line[used++] = '\n';
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, reportPath,
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)syscall(SYS_write, fd, line, used);
        (void)syscall(SYS_close, fd);
    }
}

static void noteRequest(size_t size) {
    size_t seen = atomic_load(&largestRequest);
    while (size > seen && !atomic_compare_exchange_weak(&largestRequest, &seen, size)) {
    }
}

__attribute__((destructor)) static void writeSizes(void) {
    if (sizesPath == NULL) {
        return;
    }
    char line[64];
    size_t used = 0;
    size_t value = atomic_load(&largestRequest);
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof digits);
    memcpy(line, "largest ", 8);
    used = 8;
    while (count > 0) {
        line[used++] = digits[--count];
    }
    line[used++] = '\n';
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, sizesPath,
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)syscall(SYS_write, fd, line, used);
        (void)syscall(SYS_close, fd);
    }
}

/* Whether the caller's code lies in a library named in spareList. */
static int callerSpared(const void* caller) {
    Dl_info info;
    if (spareList == NULL || dladdr(caller, &info) == 0 || info.dli_fname == NULL) {
        return 0;
    }
    for (const char* name = spareList; *name != '\0';) {
        const char* end = strchr(name, ',');
        const size_t length = end != NULL ? (size_t)(end - name) : strlen(name);
        for (const char* at = info.dli_fname; length > 0 && *at != '\0'; ++at) {
            if (strncmp(at, name, length) == 0) {
                return 1;
            }
        }
        name += length + (end != NULL ? 1 : 0);
    }
    return 0;
}

/* "LIBRARY+0xOFFSET": enough for addr2line to name the calling line. */
static void describeCaller(char* out, size_t room, const char* library, size_t offset) {
    size_t used = strlen(library);
    if (used + 20 > room) {
        used = room - 20;
    }
    memcpy(out, library, used);
    out[used++] = '+';
    out[used++] = '0';
    out[used++] = 'x';
    int shift = 60;
    while (shift > 0 && ((offset >> shift) & 0xF) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        out[used++] = "0123456789abcdef"[(offset >> shift) & 0xF];
    }
    out[used] = '\0';
}

static int allocationFails(const void* caller) {
    if (allocTarget <= 0 || !atomic_load(&armed) || callerSpared(caller)) {
        return 0;
    }
    const long number = atomic_fetch_add(&allocCount, 1) + 1;
    if (number != allocTarget) {
        return 0;
    }
    Dl_info info;
    char where[256];
    where[0] = '\0';
    if (dladdr(caller, &info) != 0 && info.dli_fname != NULL) {
        describeCaller(where, sizeof where, info.dli_fname,
                       (size_t)((const char*)caller - (const char*)info.dli_fbase));
    }
    report("alloc", number, where[0] != '\0' ? where : NULL);
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) {
    noteRequest(size);
    return allocationFails(__builtin_return_address(0)) ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    size_t total = 0;
    noteRequest(__builtin_mul_overflow(count, size, &total) ? (size_t)-1 : total);
    return allocationFails(__builtin_return_address(0)) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    /* realloc(p, 0) frees; failing it would turn a release into a leak
     * that the program could not have avoided. */
    if (block != NULL && size == 0) {
        return __libc_realloc(block, size);
    }
    noteRequest(size);
    return allocationFails(__builtin_return_address(0)) ? NULL : __libc_realloc(block, size);
}

/* Decides the fate of one I/O call: 0 pass through, otherwise the mode. */
static int ioFault(int call, int fd) {
    if (ioTarget <= 0 || !atomic_load(&armed) || (ioCalls & call) == 0 ||
        (ioFd >= 0 && fd != ioFd)) {
        return 0;
    }
    const long number = atomic_fetch_add(&ioCount, 1) + 1;
    if (number < ioTarget || number >= ioTarget + ioRun) {
        return 0;
    }
    static const char* const kNames[] = {"", "short", "eintr", "empty"};
    report(kNames[ioMode], number, NULL);
    return ioMode;
}

static size_t shortened(size_t count) {
    return count > 1 ? count / 2 : count;
}

ssize_t read(int fd, void* buffer, size_t count) {
    const int fault = ioFault(kCallRead, fd);
    if (fault == kModeEintr) {
        errno = EINTR;
        return -1;
    }
    if (fault == kModeEmpty) {
        return 0;
    }
    return syscall(SYS_read, fd, buffer, fault == kModeShort ? shortened(count) : count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    const int fault = ioFault(kCallWrite, fd);
    if (fault == kModeEintr) {
        errno = EINTR;
        return -1;
    }
    return syscall(SYS_write, fd, buffer, fault == kModeShort ? shortened(count) : count);
}

ssize_t send(int fd, const void* buffer, size_t count, int flags) {
    const int fault = ioFault(kCallSend, fd);
    if (fault == kModeEintr) {
        errno = EINTR;
        return -1;
    }
    return syscall(SYS_sendto, fd, buffer, fault == kModeShort ? shortened(count) : count, flags,
                   NULL, 0);
}

ssize_t recv(int fd, void* buffer, size_t count, int flags) {
    const int fault = ioFault(kCallRecv, fd);
    if (fault == kModeEintr) {
        errno = EINTR;
        return -1;
    }
    if (fault == kModeEmpty) {
        return 0;
    }
    return syscall(SYS_recvfrom, fd, buffer, fault == kModeShort ? shortened(count) : count, flags,
                   NULL, NULL);
}
