// SPDX-License-Identifier: Apache-2.0
// The driver root of the queue: the value of the first OVDriverRootPath line
// of the PPD named by the environment, for example
//   *OVDriverRootPath: "/opt/drv"
// The first character of the line (normally '*') is not examined, the
// keyword may go on after its 16 characters, and the first such line
// decides even when its value is unusable.
#pragma once

#include <cstddef>

inline constexpr size_t kDriverRootSize = 256;
inline constexpr size_t kPpdLineSize = 512;

// How a look-up in one PPD ended; the filter tells only Found from the rest.
enum class DriverRootLookup {
    Found,
    NoPpd,      // no PPD named
    Unreadable, // the PPD cannot be opened
    NoKeyword,  // no OVDriverRootPath line
    Unusable,   // the first such line has an empty or overlong value
};

// The driver root from the PPD that the environment variable PPD names;
// false when there is none or it is unusable. Read anew on every call.
bool lookupDriverRoot(char (&driverRoot)[kDriverRootSize]);
// The same look-up in the PPD at ppdPath (null: no PPD named).
DriverRootLookup lookupDriverRootIn(const char* ppdPath, char (&driverRoot)[kDriverRootSize]);
// The value of one OVDriverRootPath line (the keyword starts at line[1]).
bool driverRootFromLine(const char* line, char (&driverRoot)[kDriverRootSize]);
