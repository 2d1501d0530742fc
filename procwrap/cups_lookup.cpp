// Device-URI lookup through the CUPS scheduler named by the environment
// (CUPS_SERVER, or the client configuration), over one new connection.
#include "cups_lookup.h"

#include <cstdlib>
#include <cstring>
#include <cups/cups.h>
#include <cups/language.h>

namespace {

// A scheduler that stops answering must not hold the worker for ever.
constexpr double kSchedulerTimeoutSeconds = 30.0;
constexpr int kConnectTimeoutMs = 30000;

int giveUpOnTimeout(http_t*, void*) {
    return 0;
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

bool findDestinationOption(const char* queueName, const char* optionName, char** value) {
    if (queueName == nullptr || optionName == nullptr || value == nullptr) {
        return false;
    }
    *value = nullptr;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests(&dests);
    cups_dest_t* dest = cupsGetDest(queueName, nullptr, count, dests);
    const char* found =
        dest != nullptr ? cupsGetOption(optionName, dest->num_options, dest->options) : nullptr;
    if (found != nullptr) {
        *value = strdup(found);
    }
    cupsFreeDests(count, dests);
    return *value != nullptr;
}

int queryDeviceUri(const char* printerName, char** deviceUri) {
    if (printerName == nullptr || deviceUri == nullptr) {
        return -1;
    }
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectTimeoutMs, nullptr);
    if (http == nullptr) {
        return -1;
    }
    httpSetTimeout(http, kSchedulerTimeoutSeconds, giveUpOnTimeout, nullptr);
    cups_lang_t* language = cupsLangGet(nullptr);
    ipp_t* request = newGetPrintersRequest(language);
    ipp_t* response = request != nullptr ? cupsDoFileRequest(http, request, "/", nullptr) : nullptr;
    const bool answered = response != nullptr;
    if (answered) {
        takeDeviceUri(response, printerName, deviceUri);
        ippDelete(response);
    }
    if (language != nullptr) {
        cupsLangFlush();
    }
    httpFlush(http);
    httpClose(http);
    return answered ? 0 : -1;
}
