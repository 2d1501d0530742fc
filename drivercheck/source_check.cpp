// The PPD and the scheduler, asked with the programs' own code.
#include "source_check.h"

#include "cups_lookup.h"
#include "driver_root.h"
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
        report.line(head + ": OVDriverRootPath " + escaped(driverRoot));
        checkDriverRoot(driverRoot, report);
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

void checkQueue(const char* queueName, Report& report) {
    const std::string head = "queue " + escaped(queueName);
    // A server given as a socket path has no port.
    const char* serverName = cupsServer();
    const std::string server =
        escaped(serverName) + (serverName[0] == '/' ? "" : ":" + std::to_string(ippPort()));
    char* deviceUri = nullptr;
    const DeviceUriLookup found = findQueueDeviceUri(queueName, &deviceUri);
    const std::string uri = deviceUri != nullptr ? escaped(withoutCredentials(deviceUri)) : "";
    std::free(deviceUri);
    switch (found) {
    case DeviceUriLookup::Found:
        report.line(head + ": device URI " + uri);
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
