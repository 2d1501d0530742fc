// SPDX-License-Identifier: Apache-2.0
// The two questions the worker asks the CUPS scheduler before it sends: is
// the printer a destination with a given option, and what is its device URI.
//
// Both questions together have one deadline: a scheduler that accepts a
// connection and never answers must not hold the worker longer than that.
#pragma once

#include <chrono>

using LookupClock = std::chrono::steady_clock;
using LookupDeadline = LookupClock::time_point;

// How long the worker waits for the scheduler's answers, both questions
// together.
inline constexpr std::chrono::milliseconds kLookupBudget{30000};

// Copies the value of option optionName of the destination queueName into a
// new text in *value. False when the destination or the option is missing,
// or the scheduler has not answered by deadline.
[[nodiscard]] bool findDestinationOption(const char* queueName, const char* optionName,
                                         char** value, LookupDeadline deadline);

// Asks the scheduler (CUPS-Get-Printers) for the device URI of printerName.
// *deviceUri receives a new copy when the response lists the printer's name
// directly followed by its device-uri. 0 when a response came back by
// deadline, -1 otherwise; the exchange ignores it, since a lookup that finds
// nothing and one that fails alike leave the send without a URI.
int queryDeviceUri(const char* printerName, char** deviceUri, LookupDeadline deadline);

enum class DeviceUriLookup {
    Found,
    NotADestination, // the scheduler lists no such destination, or none answered
    NoAnswer,        // CUPS-Get-Printers got no response
    NotListed,       // the response holds no device-uri for the printer
};

// The device URI of printerName as the worker finds it before it sends:
// asked for only when the scheduler knows the printer as a destination with
// a printer-state. *deviceUri receives a new copy when Found. Both questions
// end by one deadline, budget after the call.
DeviceUriLookup findQueueDeviceUri(const char* printerName, char** deviceUri,
                                   std::chrono::milliseconds budget = kLookupBudget);
