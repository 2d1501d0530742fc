// SPDX-License-Identifier: Apache-2.0
// The simulated printer's answer to a POSTed XML request, written with the
// XML dictionary library. The root dictionary holds, in this order:
//
//   long    "status"          0
//   string  "printer-state"   "idle"                  (type "text")
//   string  "model"           "DeviceSim Laser 100"   (type "text")
//   long    "request-size"    bytes in the request body
//   long    "request-number"  1 for the first POST since start, counting
//                             every POST (busy answers too)
//   binary  "request"         the request body, byte for byte
//   string  "resource"        the request's path, without the query
//   string  "X-Device-<name>" one per request field, in the order sent, the
//                             value decoded (type "text")
//   double  "drum-life"       0.875
//   array   "levels"          longs 100, 75, 50, 25
//   dict    "tray" index 0    long "capacity" 250
//   dict    "tray" index 1    long "capacity" 500
#pragma once

#include "request_target.h"

#include <cstdlib>
#include <memory>
#include <span>

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

struct SimReply {
    MallocBytes bytes;
    size_t size = 0;
};

// False when the XML dictionary library fails (memory, for one).
bool buildSimReply(std::span<const unsigned char> request, long requestNumber,
                   const RequestTarget& target, SimReply& reply);
