// SPDX-License-Identifier: Apache-2.0
/* Test interposer, preloaded into the worker: raises SIGTERM in the worker
 * itself just before it starts to wait for the next page, after its first
 * frame has gone out. A signal that lands between the worker's last look
 * at its stop flag and its wait is thereby made certain instead of a rare
 * accident of timing.
 *
 * Every way of waiting for input is covered (select, pselect, poll, ppoll),
 * so the worker is caught whichever it uses. A wait counts as one for input
 * when it watches descriptor 0 for reading.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The next definition of `name`, in the form a function pointer can take
 * without a cast that ISO C forbids. */
static void* nextSymbol(const char* name) {
    return dlsym(RTLD_NEXT, name);
}
#define RESOLVE_NEXT(pointer, name)                                                                \
    do {                                                                                           \
        void* found = nextSymbol(name);                                                            \
        memcpy(&(pointer), &found, sizeof(pointer));                                               \
    } while (0)

static atomic_int frameWritten;
static atomic_int raised;

ssize_t write(int fd, const void* data, size_t size) {
    const ssize_t written = syscall(SYS_write, fd, data, size);
    if (fd == STDOUT_FILENO && written > 0) {
        atomic_store(&frameWritten, 1);
    }
    return written;
}

static void raiseOnceBeforeInputWait(int watchesInput) {
    if (watchesInput && atomic_load(&frameWritten) && !atomic_exchange(&raised, 1)) {
        raise(SIGTERM);
    }
}

static int pollWatchesInput(const struct pollfd* fds, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd == STDIN_FILENO && (fds[i].events & POLLIN) != 0) {
            return 1;
        }
    }
    return 0;
}

static int selectWatchesInput(int count, fd_set* readable) {
    return readable != NULL && count > STDIN_FILENO && FD_ISSET(STDIN_FILENO, readable);
}

/* glibc declares the array of poll and ppoll write-only (its fortify access
 * attribute), so gcc takes it for uninitialised inside a definition of them
 * and, without optimisation, warns when it is read. The kernel reads it (the
 * descriptors and events to watch), and so does this interposer. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    raiseOnceBeforeInputWait(pollWatchesInput(fds, count));
    int (*real)(struct pollfd*, nfds_t, int);
    RESOLVE_NEXT(real, "poll");
    return real(fds, count, timeout);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    raiseOnceBeforeInputWait(pollWatchesInput(fds, count));
    int (*real)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    RESOLVE_NEXT(real, "ppoll");
    return real(fds, count, timeout, mask);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int select(int count, fd_set* readable, fd_set* writable, fd_set* failed, struct timeval* timeout) {
    raiseOnceBeforeInputWait(selectWatchesInput(count, readable));
    int (*real)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    RESOLVE_NEXT(real, "select");
    return real(count, readable, writable, failed, timeout);
}

int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed,
            const struct timespec* timeout, const sigset_t* mask) {
    raiseOnceBeforeInputWait(selectWatchesInput(count, readable));
    int (*real)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    RESOLVE_NEXT(real, "pselect");
    return real(count, readable, writable, failed, timeout, mask);
}
