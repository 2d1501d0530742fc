// SPDX-License-Identifier: Apache-2.0
// Device-URI lookup through the CUPS scheduler named by the environment
// (CUPS_SERVER, or the client configuration). Each question opens a new
// connection of its own rather than libcups's default one, whose waits
// have no end of ours, so that every connect and every wait on an answer
// stops at the lookup's deadline. What no callback of ours sees: the one
// second libcups waits after each request it sends (for the scheduler's
// "100 Continue"), and a TLS handshake when encryption is required, which
// libcups bounds itself; a lookup that gives up may so end a second or two
// past the deadline.
#include "cups_lookup.h"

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
// that is how the scheduler lists one printer's attributes.
void takeDeviceUri(ipp_t* response, const char* printerName, char** deviceUri) {
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        if (!namesPrinter(attribute, printerName)) {
            continue;
        }
        ipp_attribute_t* next = ippNextAttribute(response);
        if (next == nullptr) {
            return;
        }
        const char* uri = ippGetString(next, 0, nullptr);
        if (isDeviceUri(next) && uri != nullptr) {
            char* copy = strdup(uri);
            if (copy != nullptr) {
                std::free(*deviceUri);
                *deviceUri = copy;
            }
        }
    }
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

} // namespace

bool findDestinationOption(const char* queueName, const char* optionName, char** value,
                           LookupDeadline deadline) {
    if (queueName == nullptr || optionName == nullptr || value == nullptr) {
        return false;
    }
    *value = nullptr;
    const HttpConnection http = connectBefore(&deadline);
    if (!http) {
        return false;
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    cups_dest_t* dest = cupsGetDest(queueName, nullptr, count, dests);
    const char* found =
        dest != nullptr ? cupsGetOption(optionName, dest->num_options, dest->options) : nullptr;
    if (found != nullptr) {
        *value = strdup(found);
    }
    cupsFreeDests(count, dests);
    return *value != nullptr;
}

int queryDeviceUri(const char* printerName, char** deviceUri, LookupDeadline deadline) {
    if (printerName == nullptr || deviceUri == nullptr) {
        return -1;
    }
    const HttpConnection http = connectBefore(&deadline);
    if (!http) {
        return -1;
    }
    cups_lang_t* language = cupsLangGet(nullptr);
    ipp_t* request = newGetPrintersRequest(language);
    ipp_t* response =
        request != nullptr ? cupsDoFileRequest(http.get(), request, "/", nullptr) : nullptr;
    const bool answered = response != nullptr;
    if (answered) {
        takeDeviceUri(response, printerName, deviceUri);
        ippDelete(response);
    }
    if (language != nullptr) {
        cupsLangFlush();
    }
    httpFlush(http.get());
    return answered ? 0 : -1;
}
