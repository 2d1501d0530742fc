// SPDX-License-Identifier: Apache-2.0
// The two questions the worker asks the CUPS scheduler before it sends: is
// the printer a destination with a given option, and what is its device URI.
//
// Both questions together have one deadline, which the caller's own clock
// enforces: a scheduler that never answers, or answers a byte at a time,
// holds the worker no longer than that. Neither question ever asks anyone
// for a password: a scheduler that demands one gets none, and the question
// fails.
#pragma once

#include "deadline_child.h"

#include <chrono>

using LookupClock = DeadlineClock;
using LookupDeadline = LookupClock::time_point;

// How long the worker waits for the scheduler's answers, both questions
// together.
inline constexpr std::chrono::milliseconds kLookupBudget{30000};

// Makes libcups answer every password request of this thread with none,
// instead of prompting on the controlling terminal.
void refusePasswordRequests();

// Copies the value of option optionName of the destination queueName into a
// new text in *value. False when the destination or the option is missing,
// or the scheduler has not answered by deadline. *passwordDemanded, when
// given, tells whether the scheduler refused the question for want of a
// password.
[[nodiscard]] bool findDestinationOption(const char* queueName, const char* optionName,
                                         char** value, LookupDeadline deadline,
                                         bool* passwordDemanded = nullptr);

// Asks the scheduler (CUPS-Get-Printers) for the device URI of printerName.
// *deviceUri receives a new copy when the response lists the printer's name
// directly followed by its device-uri. 0 when a response came back by
// deadline, -1 otherwise; the exchange ignores it, since a lookup that finds
// nothing and one that fails alike leave the send without a URI.
int queryDeviceUri(const char* printerName, char** deviceUri, LookupDeadline deadline,
                   bool* passwordDemanded = nullptr);

enum class DeviceUriLookup {
    Found,
    NotADestination, // the scheduler lists no such destination, or none answered
    NoAnswer,        // CUPS-Get-Printers got no response
    NotListed,       // the response holds no device-uri for the printer
};

// The device URI of printerName as the worker finds it before it sends:
// asked for only when the scheduler knows the printer as a destination with
// a printer-state. *deviceUri receives a new copy when Found. Both questions
// end by one deadline, budget after the call. *passwordDemanded, when given,
// tells whether the question that failed was refused for want of a password.
DeviceUriLookup findQueueDeviceUri(const char* printerName, char** deviceUri,
                                   std::chrono::milliseconds budget = kLookupBudget,
                                   bool* passwordDemanded = nullptr);
