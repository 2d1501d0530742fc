// The two questions the worker asks the CUPS scheduler before it sends: is
// the printer a destination with a given option, and what is its device URI.
#pragma once

// Copies the value of option optionName of the destination queueName into a
// new text in *value. False when the destination or the option is missing.
[[nodiscard]] bool findDestinationOption(const char* queueName, const char* optionName,
                                         char** value);

// Asks the scheduler (CUPS-Get-Printers) for the device URI of printerName.
// *deviceUri receives a new copy when the response lists the printer's name
// directly followed by its device-uri. 0 when a response came back, -1
// otherwise; the exchange ignores it, since a lookup that finds nothing
// and one that fails alike leave the send without a URI.
int queryDeviceUri(const char* printerName, char** deviceUri);

enum class DeviceUriLookup {
    Found,
    NotADestination, // the scheduler lists no such destination, or none answered
    NoAnswer,        // CUPS-Get-Printers got no response
    NotListed,       // the response holds no device-uri for the printer
};

// The device URI of printerName as the worker finds it before it sends:
// asked for only when the scheduler knows the printer as a destination with
// a printer-state. *deviceUri receives a new copy when Found.
DeviceUriLookup findQueueDeviceUri(const char* printerName, char** deviceUri);
