// SPDX-License-Identifier: Apache-2.0
// Item operation codes: one numbering for the writer command and the reader
// command, as they travel on the wire. A scoped enumeration, so that every
// switch over it names each operation and the compiler points out one it
// leaves out.
#pragma once

#include <cstdint>
#include <optional>

enum class ItemOp {
    Long = 1,
    Double = 2,
    String = 3,
    Binary = 4,
    ArrayLong = 5,
    ArrayDouble = 6,
    ArrayString = 7,
    ArrayBinary = 8,
    OpenArray = 9,
    CloseArray = 10,
    ArrayCount = 11,
    OpenDict = 12,
    CloseDict = 13,
    DictCount = 14,
};

// The operation a request's op field names; none for any other number.
inline std::optional<ItemOp> itemOpFrom(int64_t op) {
    if (op < static_cast<int64_t>(ItemOp::Long) || op > static_cast<int64_t>(ItemOp::DictCount)) {
        return std::nullopt;
    }
    return static_cast<ItemOp>(op);
}
