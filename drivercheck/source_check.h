// SPDX-License-Identifier: Apache-2.0
// Where the programs get their driver root and device URI from: the queue's
// PPD (commandfilter) and the scheduler (procwrap).
#pragma once

#include "report.h"

// Reads OVDriverRootPath from the PPD as the filter does and checks the
// driver root it names.
void checkPpd(const char* ppdPath, Report& report);

// Looks up the queue's device URI as procwrap does before it sends.
void checkQueue(const char* queueName, Report& report);
