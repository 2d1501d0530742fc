// SPDX-License-Identifier: Apache-2.0
// The worker's rule for finding a queue's device URI, built on the two
// scheduler questions of cups_lookup.cpp. Kept apart from them so that a
// build which answers those questions itself (the fuzzers) keeps the rule.
#include "cups_lookup.h"

#include <cstdlib>

DeviceUriLookup findQueueDeviceUri(const char* printerName, char** deviceUri,
                                   std::chrono::milliseconds budget, bool* passwordDemanded) {
    const LookupDeadline deadline = LookupClock::now() + budget;
    char* state = nullptr;
    const bool known =
        findDestinationOption(printerName, "printer-state", &state, deadline, passwordDemanded);
    std::free(state);
    if (!known) {
        return DeviceUriLookup::NotADestination;
    }
    if (queryDeviceUri(printerName, deviceUri, deadline, passwordDemanded) != 0) {
        return DeviceUriLookup::NoAnswer;
    }
    return *deviceUri != nullptr ? DeviceUriLookup::Found : DeviceUriLookup::NotListed;
}
