// SPDX-License-Identifier: Apache-2.0
// Device-URI lookup through the CUPS scheduler named by the environment
// (CUPS_SERVER, or the client configuration).
//
// Each question is asked by a child process (deadline_child.h) that the
// caller kills at the lookup's deadline, whatever the scheduler sends: a
// byte now and then, or answers that make libcups reconnect. The child
// answers its parent on a pipe with one frame:
//
//   byte 0     bit 0: the question was answered (the option or a response
//              was found); bit 1: the scheduler refused the question until
//              it got a password; bit 2: a text follows
//   bytes 1-   the text (the option's value, the device URI), no terminator
//
// In the child, each question still opens a new connection of its own
// rather than libcups's default one, and stops its connect and waits at the
// same deadline, so that a scheduler that only goes silent ends the child
// as well. No question ever asks a person for a password: libcups's own
// callback would prompt on the controlling terminal and wait for ever.
#include "cups_lookup.h"

#include "deadline_child.h"
#include "full_io.h"
#include "malloc_ptr.h"

#include <cstdlib>
#include <cstring>
#include <cups/cups.h>
#include <cups/language.h>
#include <memory>

namespace {

// libcups asks a connection's time-out callback whether to go on waiting
// only after each wait of this length: it bounds how far past the deadline
// a silent scheduler can hold a wait.
constexpr double kWaitSliceSeconds = 0.25;

constexpr unsigned char kAnswered = 0x01;
constexpr unsigned char kPasswordDemanded = 0x02;
constexpr unsigned char kTextFollows = 0x04;
// No text that libcups reads from an IPP response is longer.
constexpr std::size_t kMaxAnswerBytes = 1 + IPP_MAX_LENGTH;

const char* answerNoPassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

int beforeDeadline(http_t*, void* deadline) {
    return LookupClock::now() < *static_cast<const LookupDeadline*>(deadline) ? 1 : 0;
}

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpConnection = std::unique_ptr<http_t, HttpCloser>;

// A new connection to the scheduler whose connect and waits end at
// *deadline, which must outlive it. Null when the deadline has passed or
// no connection could be made before it.
HttpConnection connectBefore(LookupDeadline* deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - LookupClock::now()).count();
    if (left <= 0) {
        return nullptr;
    }
    HttpConnection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                     1, static_cast<int>(left), nullptr));
    if (http) {
        httpSetTimeout(http.get(), kWaitSliceSeconds, beforeDeadline, deadline);
    }
    return http;
}

bool namesPrinter(ipp_attribute_t* attribute, const char* printerName) {
    const char* name = ippGetName(attribute);
    const char* value = ippGetString(attribute, 0, nullptr);
    return ippGetGroupTag(attribute) == IPP_TAG_PRINTER && name != nullptr &&
           std::strcmp(name, "printer-name") == 0 && ippGetValueTag(attribute) == IPP_TAG_NAME &&
           value != nullptr && std::strcmp(value, printerName) == 0;
}

bool isDeviceUri(ipp_attribute_t* attribute) {
    const char* name = ippGetName(attribute);
    return name != nullptr && std::strcmp(name, "device-uri") == 0 &&
           ippGetValueTag(attribute) == IPP_TAG_URI;
}

// Only a device-uri that comes right after the printer's own name counts:
// that is how the scheduler lists one printer's attributes. The last one
// found is the one taken.
const char* deviceUriIn(ipp_t* response, const char* printerName) {
    const char* found = nullptr;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        if (!namesPrinter(attribute, printerName)) {
            continue;
        }
        ipp_attribute_t* next = ippNextAttribute(response);
        if (next == nullptr) {
            break;
        }
        const char* uri = ippGetString(next, 0, nullptr);
        if (isDeviceUri(next) && uri != nullptr) {
            found = uri;
        }
    }
    return found;
}

ipp_t* newGetPrintersRequest(cups_lang_t* language) {
    ipp_t* request = ippNew();
    if (request == nullptr) {
        return nullptr;
    }
    ippSetOperation(request, IPP_OP_CUPS_GET_PRINTERS);
    ippSetRequestId(request, 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                 cupsLangEncoding(language));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language",
                 nullptr, language != nullptr ? language->language : "en");
    static const char* const kRequested[] = {"printer-name", "device-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kRequested);
    return request;
}

// --- the child's side: ask, then write the one frame ---------------------

// Called once the question has been asked: libcups records in the thread's
// last error that a request failed because no password was given.
void writeAnswer(int answerFd, bool answered, const char* text) {
    unsigned char flags = answered ? kAnswered : 0;
    if (cupsLastError() == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED) {
        flags |= kPasswordDemanded;
    }
    if (text != nullptr) {
        flags |= kTextFollows;
    }
    // The parent reads to the end, so the frame may come in two writes.
    if (writeFull(answerFd, &flags, 1).complete() && text != nullptr) {
        (void)writeFull(answerFd, text, std::strlen(text));
    }
}

struct DestinationQuestion {
    const char* queueName;
    const char* optionName;
    LookupDeadline deadline;
};

void askForDestinationOption(http_t* http, const DestinationQuestion& question, int answerFd) {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http, &dests);
    cups_dest_t* dest = cupsGetDest(question.queueName, nullptr, count, dests);
    const char* found = dest != nullptr
                            ? cupsGetOption(question.optionName, dest->num_options, dest->options)
                            : nullptr;
    writeAnswer(answerFd, found != nullptr, found);
    cupsFreeDests(count, dests);
}

struct DeviceUriQuestion {
    const char* printerName;
    LookupDeadline deadline;
};

void askForDeviceUri(http_t* http, const DeviceUriQuestion& question, int answerFd) {
    cups_lang_t* language = cupsLangGet(nullptr);
    ipp_t* request = newGetPrintersRequest(language);
    ipp_t* response = request != nullptr ? cupsDoFileRequest(http, request, "/", nullptr) : nullptr;
    writeAnswer(answerFd, response != nullptr,
                response != nullptr ? deviceUriIn(response, question.printerName) : nullptr);
    ippDelete(response);
    // Only the language taken above is given back: libcups's cache of the
    // others stays as it was.
    if (language != nullptr) {
        cupsLangFree(language);
    }
    httpFlush(http);
}

// A question's life in its child: no password will be given, and a
// connection that cannot be made before the deadline leaves the question
// unanswered.
template <typename Question, void (*Ask)(http_t*, const Question&, int)>
void askOverOwnConnection(void* context, int answerFd) {
    auto* question = static_cast<Question*>(context);
    refusePasswordRequests();
    const HttpConnection http = connectBefore(&question->deadline);
    if (!http) {
        writeAnswer(answerFd, false, nullptr);
        return;
    }
    Ask(http.get(), *question, answerFd);
}

// --- the caller's side ------------------------------------------------------

struct Answer {
    bool answered = false;
    bool passwordDemanded = false;
    MallocPtr<char> text; // null when none came
};

// The child's frame, or an unanswered question when the child did not
// finish before the deadline or its frame is not whole. A text that cannot
// be copied leaves the question unanswered, as a worker out of memory
// would have it.
Answer askInChild(LookupDeadline deadline, ChildWork work, void* question) {
    Answer answer;
    const MallocPtr<unsigned char> frame(static_cast<unsigned char*>(std::malloc(kMaxAnswerBytes)));
    std::size_t length = 0;
    if (!frame ||
        !answerFromChild(deadline, work, question, {frame.get(), kMaxAnswerBytes}, &length) ||
        length == 0) {
        return answer;
    }
    const unsigned char flags = frame.get()[0];
    answer.passwordDemanded = (flags & kPasswordDemanded) != 0;
    if ((flags & kTextFollows) != 0) {
        answer.text.reset(strndup(reinterpret_cast<const char*>(frame.get()) + 1, length - 1));
        if (!answer.text) {
            return answer;
        }
    }
    answer.answered = (flags & kAnswered) != 0;
    return answer;
}

void notePassword(const Answer& answer, bool* passwordDemanded) {
    if (passwordDemanded != nullptr) {
        *passwordDemanded = answer.passwordDemanded;
    }
}

} // namespace

void refusePasswordRequests() {
    cupsSetPasswordCB2(answerNoPassword, nullptr);
}

bool findDestinationOption(const char* queueName, const char* optionName, char** value,
                           LookupDeadline deadline, bool* passwordDemanded) {
    notePassword({}, passwordDemanded);
    if (queueName == nullptr || optionName == nullptr || value == nullptr) {
        return false;
    }
    *value = nullptr;
    DestinationQuestion question = {queueName, optionName, deadline};
    Answer answer = askInChild(
        deadline, askOverOwnConnection<DestinationQuestion, askForDestinationOption>, &question);
    notePassword(answer, passwordDemanded);
    if (!answer.answered || !answer.text) {
        return false;
    }
    *value = answer.text.release();
    return true;
}

int queryDeviceUri(const char* printerName, char** deviceUri, LookupDeadline deadline,
                   bool* passwordDemanded) {
    notePassword({}, passwordDemanded);
    if (printerName == nullptr || deviceUri == nullptr) {
        return -1;
    }
    DeviceUriQuestion question = {printerName, deadline};
    Answer answer =
        askInChild(deadline, askOverOwnConnection<DeviceUriQuestion, askForDeviceUri>, &question);
    notePassword(answer, passwordDemanded);
    if (answer.text) {
        std::free(*deviceUri);
        *deviceUri = answer.text.release();
    }
    return answer.answered ? 0 : -1;
}
