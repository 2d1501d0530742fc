// formatInto: printf-style formatting into a caller's buffer through a
// growing scratch buffer. Both filter programs carry this routine.
//
// The caller is not asked for its destination's size: every caller knows
// the size of its own destination and keeps the formatted text within it.
// That is why the routine formats into scratch space first and only copies
// once the whole text is known.
#pragma once

#include <cstdarg>

// Returns the length of the formatted text (without its terminator) after
// copying the text and its terminator into dest. Returns -1 and leaves dest
// untouched when dest is null, when memory runs out, or when the formatting
// itself reports an error.
int formatInto(char* dest, const char* format, ...) __attribute__((format(printf, 2, 3)));
int formatIntoV(char* dest, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Length the formatted text would have, or -1 on a formatting error. Lets a
// caller with a fixed-size destination refuse a text that would not fit
// before it calls formatInto.
int formattedLength(const char* format, ...) __attribute__((format(printf, 1, 2)));
