// In-place string helpers of the option readers.
#pragma once

#include <optional>
#include <string>

// Lower-cases ASCII letters; every other byte stays.
void toLowerCase(std::string& s);

// Removes the leading and trailing runs of space, tab, line feed, vertical
// tab, form feed and carriage return.
void trimWhitespace(std::string& s);

// The number that a whole option text gives, as the classic locale writes
// it: blanks around it and one leading '+' are allowed, nothing else. Empty
// when the text is no such number (a decimal comma, a hexadecimal number,
// anything after the number), when the number is beyond the range of a
// double (1e400, and 1e-400, which would otherwise be read as 0), or when it
// is not finite ("nan", "inf").
std::optional<double> parseFiniteNumber(std::string text);
