// SPDX-License-Identifier: Apache-2.0
// The device URI as the printer-information library is to see it: the
// queue's DEVICE_URI with its first three characters (the scheme "usb")
// replaced by "multi_usb_nvlk". Built once per run: the environment does not
// change while the filter runs.
#pragma once

#include "malloc_ptr.h"

struct DeviceUri {
    const char* given = nullptr; // DEVICE_URI; null when it is not set
    MallocPtr<char> rewritten;   // null when DEVICE_URI is shorter than a
                                 // scheme or there was no memory for it
};

DeviceUri deviceUriFromEnvironment();

// The rewritten form of deviceUri, or null (see above).
MallocPtr<char> rewriteDeviceUri(const char* deviceUri);
