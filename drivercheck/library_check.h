// SPDX-License-Identifier: Apache-2.0
// Loading of the driver libraries and of JBIG-KIT exactly as the programs
// load them (their own loaders, paths, flags and name tables), reporting
// what each load found.
#pragma once

#include "report.h"

// The three driver libraries under driverRoot.
void checkDriverRoot(const char* driverRoot, Report& report);

// The one library under driverRoot that commandfilter loads.
void checkFilterLibrary(const char* driverRoot, Report& report);

// The JBIG-KIT library that jbigenc would load, and from where.
void checkJbigKit(Report& report);
