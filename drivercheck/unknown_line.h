// SPDX-License-Identifier: Apache-2.0
// Guesses about a command-file line that names no keyword. The filter skips
// such a line without a word, so a misspelt directive or the remnant of a
// payload whose length is wrong goes unnoticed there; these say what the
// line most likely was meant to be.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when the directive word is SendXmlData written in another case, or
// its part before the first full stop is within two edits (a letter added,
// dropped, changed, or two swapped) of it.
bool looksLikeSendXmlData(std::string_view directive);

// Edits between two words, case ignored: insertions, deletions,
// substitutions and swaps of neighbours each count one.
size_t editDistance(std::string_view a, std::string_view b);

// When the directive word's part before the first full stop is the tail of
// a keyword (at least four characters of it, not all), that keyword;
// otherwise empty. A payload taken too long swallows the head of the
// directive after it and leaves such a tail.
std::string keywordWithTail(std::string_view directive);
