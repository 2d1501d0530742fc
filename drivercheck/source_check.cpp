// SPDX-License-Identifier: Apache-2.0
// The PPD and the scheduler, asked with the programs' own code.
#include "source_check.h"

#include "cups_lookup.h"
#include "deadline_child.h"
#include "driver_root.h"
#include "full_io.h"
#include "library_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cups/cups.h>
#include <string>

void checkPpd(const char* ppdPath, Report& report) {
    const std::string head = "PPD " + escaped(ppdPath);
    char driverRoot[kDriverRootSize] = {};
    errno = 0;
    switch (lookupDriverRootIn(ppdPath, driverRoot)) {
    case DriverRootLookup::Found:
        // procwrap's libraries come from the root its client sends, not
        // from the PPD: --root checks them.
        report.line(head + ": OVDriverRootPath " + escaped(driverRoot));
        checkFilterLibrary(driverRoot, report);
        return;
    case DriverRootLookup::NoPpd:
    case DriverRootLookup::Unreadable: {
        const std::string why = errno != 0 ? std::strerror(errno) : "unreadable";
        report.line(head + ": cannot be read (" + why + ")");
        report.refuse(head + " cannot be read; commandfilter ends with 255");
        return;
    }
    case DriverRootLookup::NoKeyword:
        report.line(head + ": no OVDriverRootPath line");
        report.refuse(head + " has no OVDriverRootPath line; commandfilter ends with 255");
        return;
    case DriverRootLookup::Unusable:
        report.line(head + ": the first OVDriverRootPath line has an empty value or one of " +
                    std::to_string(kDriverRootSize - 1) + " characters or more");
        report.refuse(head + ": OVDriverRootPath value unusable; commandfilter ends with 255");
        return;
    }
}

namespace {

// The time a scheduler gets to answer the probe below.
constexpr int kProbeMilliseconds = 5000;

// The scheduler the look-ups ask, and where that name came from.
std::string schedulerPlace() {
    // A server given as a socket path has no port.
    const char* serverName = cupsServer();
    std::string place =
        escaped(serverName) + (serverName[0] == '/' ? "" : ":" + std::to_string(ippPort()));
    if (const char* fromEnvironment = std::getenv("CUPS_SERVER");
        fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return place + " (from CUPS_SERVER)";
    }
    return place + " (CUPS_SERVER is not set: the ServerName of client.conf, or the local "
                   "scheduler)";
}

void probeScheduler(void*, int answerFd) {
    refusePasswordRequests();
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kProbeMilliseconds, nullptr);
    if (http == nullptr) {
        return;
    }
    httpSetTimeout(http, kProbeMilliseconds / 1000.0, nullptr, nullptr);
    // Any answer counts, an error status too (no default destination).
    ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
    if (response != nullptr) {
        (void)writeFull(answerFd, "y", 1);
    }
    ippDelete(response);
    httpClose(http);
}

// True when a scheduler at the look-ups' server answers an IPP request at
// all: a look-up that found nothing is then the queue's fault, not the
// scheduler's absence. Asked as the look-up asks, in a child process that
// ends at the probe's time, however the scheduler answers.
bool schedulerAnswers() {
    unsigned char answer = 0;
    std::size_t length = 0;
    return answerFromChild(DeadlineClock::now() + std::chrono::milliseconds(kProbeMilliseconds),
                           probeScheduler, nullptr, {&answer, 1}, &length) &&
           length == 1 && answer == 'y';
}

// The question a look-up that failed was asking, by its result.
const char* questionOf(DeviceUriLookup found) {
    return found == DeviceUriLookup::NotADestination
               ? "CUPS-Get-Printers (the list of destinations)"
               : "CUPS-Get-Printers (the queue's device URI)";
}

} // namespace

void checkQueue(const char* queueName, Report& report) {
    const std::string head = "queue " + escaped(queueName);
    const std::string server = schedulerPlace();
    char* deviceUri = nullptr;
    bool passwordDemanded = false;
    const DeviceUriLookup found =
        findQueueDeviceUri(queueName, &deviceUri, kLookupBudget, &passwordDemanded);
    const std::string uri = deviceUri != nullptr ? escaped(withoutCredentials(deviceUri)) : "";
    std::free(deviceUri);
    if (found == DeviceUriLookup::Found) {
        report.line(head + ": device URI " + uri);
        return;
    }
    if (passwordDemanded) {
        report.line(head + ": the scheduler at " + server + " wants authentication for " +
                    questionOf(found) + "; no program here gives a password");
        report.refuse(head + ": the scheduler at " + server +
                      " wants authentication; procwrap sends without a device URI");
        return;
    }
    if (!schedulerAnswers()) {
        report.line(head + ": no scheduler answered at " + server);
        report.refuse(head + ": no scheduler answered at " + server +
                      "; procwrap sends without a device URI");
        return;
    }
    switch (found) {
    case DeviceUriLookup::Found:
        return;
    case DeviceUriLookup::NotADestination:
        report.line(head + ": not a destination of the scheduler at " + server);
        break;
    case DeviceUriLookup::NoAnswer:
        report.line(head + ": the scheduler at " + server + " did not answer CUPS-Get-Printers");
        break;
    case DeviceUriLookup::NotListed:
        report.line(head + ": the scheduler at " + server + " lists no device URI for it");
        break;
    }
    report.refuse(head + ": device URI not found; procwrap sends without one");
}
