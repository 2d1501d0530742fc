// Item operation codes: one numbering for the writer command and the reader
// command, as they travel on the wire.
#pragma once

#include <cstdint>

enum ItemOp : int64_t {
    ITEM_LONG = 1,
    ITEM_DOUBLE = 2,
    ITEM_STRING = 3,
    ITEM_BINARY = 4,
    ITEM_ARRAY_LONG = 5,
    ITEM_ARRAY_DOUBLE = 6,
    ITEM_ARRAY_STRING = 7,
    ITEM_ARRAY_BINARY = 8,
    ITEM_OPEN_ARRAY = 9,
    ITEM_CLOSE_ARRAY = 10,
    ITEM_ARRAY_COUNT = 11,
    ITEM_OPEN_DICT = 12,
    ITEM_CLOSE_DICT = 13,
    ITEM_DICT_COUNT = 14,
};
