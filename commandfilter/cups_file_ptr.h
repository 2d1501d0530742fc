// SPDX-License-Identifier: Apache-2.0
// CupsFilePtr: the one owner of an open CUPS file, closed with cupsFileClose.
#pragma once

#include <cups/file.h>

#include <memory>

struct CupsFileCloser {
    void operator()(cups_file_t* file) const { cupsFileClose(file); }
};
using CupsFilePtr = std::unique_ptr<cups_file_t, CupsFileCloser>;
