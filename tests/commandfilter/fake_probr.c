// SPDX-License-Identifier: Apache-2.0
/* A scripted stand-in for the printer-information library, for tests of
 * how the filter loads, calls and unloads it. Written in C so that nothing
 * (such as C++ unique symbols) keeps it loaded after dlclose.
 *
 * Environment:
 *   PH_FAKE_PROBR_LOG      file that gets one line per event:
 *                            load | unload
 *                            init root=R queue=Q init=T flag=F uri=U extra=E identity=P uriptr=P
 *                            send handle=H length=N option=O payload=HEX
 *                            terminate handle=H
 *   PH_FAKE_PROBR_MODE     echo (default): answer "echo:" and the payload
 *                          init-fails: Info_Initialize answers 0
 *                          send-fails: status 7 with an answer buffer set
 *                          empty-answer: status 0, a buffer, length 0
 *                          null-answer: status 0, no buffer, length 5
 *                          big-answer: PH_FAKE_PROBR_BIG bytes (default 8 MiB)
 *   PH_FAKE_PROBR_ON_SEND  truncate:PATH empties PATH during Info_SendXmlData;
 *                          replace:PATH puts a new file in PATH's place;
 *                          relink:LINK=TARGET points the symbolic link LINK
 *                          at TARGET instead
 *
 * Built three times: with all 24 names, without the three optional ones
 * (FAKE_OMIT_OPTIONAL), and without Info_SavePreferencePrintSettings
 * (FAKE_OMIT_SAVE_PREFERENCE).
 */
#include "probr.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Info_Initialize increments this before returning it, so the first handle after a load is 0x1001,
// logged as 4097. A real unload discards the count and the next load starts it again.
static InfoHandle lastHandle = 0x1000;

static void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the line into a heap buffer of exactly the right size, then appends it to the log. The
// path is read from the environment on each call, so a test can set it before the library loads.
// Without a path, or when memory or the file cannot be had, the line is dropped and the caller
// goes on.
static void logLine(const char* format, ...) {
    const char* path = getenv("PH_FAKE_PROBR_LOG");
    if (path == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    // Measuring the text uses up a va_list, so the first pass runs on a copy and leaves args fresh
    // for the second.
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(NULL, 0, format, copy);
    va_end(copy);
    // A negative length means the format failed. The extra byte is for the terminator, which is
    // not written to the log.
    char* text = length >= 0 ? malloc((size_t)length + 1) : NULL;
    if (text != NULL) {
        vsnprintf(text, (size_t)length + 1, format, args);
        // The file is opened anew for each line, so a log that a test has deleted is created again
        // by the next event.
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            /* One write per line keeps lines whole. */
            if (write(fd, text, (size_t)length) != length) {
                /* nothing to do about a lost log line */
            }
            close(fd);
        }
        free(text);
    }
    va_end(args);
}

// Runs inside dlopen, before the caller can look up a name. The line therefore appears even when
// the caller then refuses the library.
__attribute__((constructor)) static void onLoad(void) {
    logLine("load\n");
}
// Runs when the library really leaves the process, so its line shows that the last reference was
// closed.
__attribute__((destructor)) static void onUnload(void) {
    logLine("unload\n");
}

// An unset mode counts as "echo". A mode that matches no test also ends in the echo answer, since
// that is the fall-through case.
static int modeIs(const char* mode) {
    const char* current = getenv("PH_FAKE_PROBR_MODE");
    return strcmp(current != NULL ? current : "echo", mode) == 0;
}

// Called in the middle of a send, after the payload is logged and before the answer is made, so
// the files change while the caller waits. An action with an unknown prefix does nothing.
static void sideEffect(void) {
    const char* action = getenv("PH_FAKE_PROBR_ON_SEND");
    if (action == NULL) {
        return;
    }
    if (strncmp(action, "truncate:", 9) == 0) {
        if (truncate(action + 9, 0) != 0) {
            logLine("side-effect-failed\n");
        }
    } else if (strncmp(action, "relink:", 7) == 0) {
        char link[4096];
        char fresh[4200];
        snprintf(link, sizeof link, "%s", action + 7);
        // The first '=' separates the two paths, so only the target may contain one:
        // "relink:/a/l=/b/t" gives link "/a/l" and target "/b/t".
        char* target = strchr(link, '=');
        if (target == NULL) {
            logLine("side-effect-failed\n");
            return;
        }
        *target++ = '\0';
        // The link holds at most 4095 characters, so the larger buffer has room for the suffix.
        snprintf(fresh, sizeof fresh, "%s.fresh", link);
        // symlink refuses a name that exists, so the new link is made beside the old one and
        // renamed over it. The link's name is never absent in between.
        if (symlink(target, fresh) != 0 || rename(fresh, link) != 0) {
            logLine("side-effect-failed\n");
        }
    } else if (strncmp(action, "replace:", 8) == 0) {
        const char* path = action + 8;
        char replacement[4096];
        snprintf(replacement, sizeof replacement, "%s.replacement", path);
        // The replacement is a new file renamed over the path. A reader that already has the old
        // file open keeps the old contents, unlike with truncate, which empties that same file.
        FILE* file = fopen(replacement, "w");
        // Closing comes before the rename so that the text is flushed before the file appears
        // under its final name.
        if (file == NULL || fputs("replacement\n", file) < 0 || fclose(file) != 0 ||
            rename(replacement, path) != 0) {
            logLine("side-effect-failed\n");
        }
    }
}

// Writes two lowercase digits per byte, high half first, so 0xff becomes "ff" and a zero byte
// "00". This keeps binary payloads on one log line. The caller frees the text.
static char* hexText(const unsigned char* bytes, int32_t length) {
    static const char digits[] = "0123456789abcdef";
    char* text = malloc((size_t)length * 2 + 1);
    if (text == NULL) {
        return NULL;
    }
    for (int32_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[(size_t)length * 2] = '\0';
    return text;
}

// Asks for at least one byte, so a null result can only mean that memory ran out. The copy comes
// from malloc because the receiver of an answer releases it with free.
static unsigned char* bytesCopy(const void* bytes, size_t size) {
    unsigned char* copy = malloc(size > 0 ? size : 1);
    if (copy != NULL && size > 0) {
        memcpy(copy, bytes, size);
    }
    return copy;
}

// Logs the address of the URI as well as its text, so a test can tell a copy from the caller's own
// buffer. A null identity is allowed, but the three strings go straight to %s and must not be
// null.
InfoHandle Info_Initialize(const char* driverRoot, const char* queueName, const char* initText,
                           uint8_t flag, const DeviceIdentity* identity) {
    logLine("init root=%s queue=%s init=%s flag=%u uri=%s extra=%s identity=%p uriptr=%p\n",
            driverRoot, queueName, initText, (unsigned)flag,
            identity && identity->deviceUri ? identity->deviceUri : "(null)",
            identity && identity->extraText ? identity->extraText : "(null)", (const void*)identity,
            identity ? (const void*)identity->deviceUri : NULL);
    // The failure is decided after logging, so the "init" line still appears, and the handle
    // counter does not move.
    if (modeIs("init-fails")) {
        return 0;
    }
    return ++lastHandle;
}

// Accepts any handle, including the 0 of a failed initialization, and only records it.
int64_t Info_Terminate(InfoHandle handle) {
    logLine("terminate handle=%llu\n", (unsigned long long)handle);
    return 0;
}

static InfoStatus bigAnswer(unsigned char** answer, int32_t* answerLength) {
    const char* sizeText = getenv("PH_FAKE_PROBR_BIG");
    // Text that is not a number converts to 0 and so ends in status 9 below.
    const long size = sizeText != NULL ? strtol(sizeText, NULL, 10) : 8L * 1024 * 1024;
    // The upper bound also keeps the size well inside the int32_t that reports it.
    if (size <= 0 || size > 64L * 1024 * 1024) {
        return 9;
    }
    *answer = malloc((size_t)size);
    if (*answer == NULL) {
        return 9;
    }
    // The bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, all 256 values occur before the
    // pattern repeats, so most lost or shifted pieces change the content.
    for (long i = 0; i < size; ++i) {
        (*answer)[i] = (unsigned char)(i * 7 + 3);
    }
    *answerLength = (int32_t)size;
    return 0;
}

// Logs the payload first, then runs the side effect, then picks the answer by mode. Every buffer
// it hands out belongs to the caller.
InfoStatus Info_SendXmlData(InfoHandle handle, const unsigned char* payload, int32_t length,
                            unsigned char** answer, int32_t* answerLength, int32_t option) {
    char* hex = hexText(payload, length);
    logLine("send handle=%llu length=%d option=%d payload=%s\n", (unsigned long long)handle,
            (int)length, (int)option, hex != NULL ? hex : "(no memory)");
    free(hex);
    sideEffect();
    // The failing status still hands over seven allocated bytes, which leak if the caller frees
    // only after success.
    if (modeIs("send-fails")) {
        *answer = bytesCopy("partial", 7);
        *answerLength = 7;
        return 7;
    }
    // Four bytes are allocated although the length says none, so the caller must free by pointer
    // and not by length.
    if (modeIs("empty-answer")) {
        *answer = bytesCopy("none", 4);
        *answerLength = 0;
        return 0;
    }
    // The length promises data that the null pointer does not have, so a caller has to check both.
    if (modeIs("null-answer")) {
        *answer = NULL;
        *answerLength = 5;
        return 0;
    }
    if (modeIs("big-answer")) {
        return bigAnswer(answer, answerLength);
    }
    *answer = malloc((size_t)length + 5);
    if (*answer == NULL) {
        return 8;
    }
    // The answer has no terminator: for "<x/>" it is the nine bytes "echo:<x/>" with length 9.
    memcpy(*answer, "echo:", 5);
    memcpy(*answer + 5, payload, (size_t)length);
    *answerLength = length + 5;
    return 0;
}

// Defines one exported function that ignores its handle. The names made with it matter for lookup,
// and leaving one out makes a library that lacks that symbol.
#define FAKE_UNSUPPORTED(name)                                                                     \
    int64_t name(InfoHandle handle) {                                                              \
        (void)handle;                                                                              \
        return INFO_NOT_SUPPORTED;                                                                 \
    }

FAKE_UNSUPPORTED(Info_CreateUpdatedOptions)
FAKE_UNSUPPORTED(Info_DestroyUpdatedOptions)
FAKE_UNSUPPORTED(Info_UpdateOptions)
FAKE_UNSUPPORTED(Info_CheckDuplex)
FAKE_UNSUPPORTED(Info_UseVendorBackend)
FAKE_UNSUPPORTED(Info_CapableBiDirection)
FAKE_UNSUPPORTED(Info_Duplex_GetPrinterXML_ByCtrlID)
FAKE_UNSUPPORTED(Info_Duplex_EnableManagement)
FAKE_UNSUPPORTED(Info_Duplex_CheckManagement)
FAKE_UNSUPPORTED(Info_Duplex_CheckManagementAndWriteCache)
FAKE_UNSUPPORTED(Info_GetCheckManagementResultFromCache)
FAKE_UNSUPPORTED(Info_Duplex_GetDigregData)
FAKE_UNSUPPORTED(Info_SimplexDuplex_GetCalib3Info)
FAKE_UNSUPPORTED(Info_CheckCacheFile)
FAKE_UNSUPPORTED(Info_GetJobAccountSettings)
FAKE_UNSUPPORTED(Info_SaveJobAccountSettings)
FAKE_UNSUPPORTED(Info_GetPreferencePrintSettings)
#ifndef FAKE_OMIT_SAVE_PREFERENCE
FAKE_UNSUPPORTED(Info_SavePreferencePrintSettings)
#endif
#ifndef FAKE_OMIT_OPTIONAL
FAKE_UNSUPPORTED(Info_Duplex_CheckUserManagement)
FAKE_UNSUPPORTED(Info_Duplex_CheckUserManagementAndWriteCache)
FAKE_UNSUPPORTED(Info_GetCheckUserManagementResultFromCache)
#endif
