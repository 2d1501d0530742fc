// SPDX-License-Identifier: Apache-2.0
// A command file read as commandfilter reads it, directive by directive,
// with each directive's fields and payload bounds and each problem named.
#pragma once

#include "report.h"

void checkCommandFile(const char* path, Report& report);
