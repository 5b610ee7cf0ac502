// Reading numbers and words out of option and requirement texts the way the
// C scanf formats "%d" and "%s" read them, without their undefined corners.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether `c` is white space as the scanf formats skip it: space, tab, line
// feed, vertical tab, form feed or carriage return.
bool IsScanSpace(char c);

// Reads a signed decimal integer from `text` starting at `from`: white space
// skipped, an optional sign, then the digits. Returns false, leaving `value`
// alone, when no digit follows (or `from` is past the end). A number beyond
// the range of int gives the nearest end of the range.
bool ScanDecimal(std::string_view text, std::size_t from, int& value);

// Reads one word from `text` starting at `from`: white space skipped, then
// everything up to the next white space or the end. Returns an empty text when
// nothing but white space follows.
std::string ScanWord(std::string_view text, std::size_t from);
