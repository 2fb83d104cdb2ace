// In-place string helpers of the option readers.
#pragma once

#include <string>

// Lower-cases ASCII letters; every other byte stays.
void toLowerCase(std::string& s);

// Removes the leading and trailing runs of space, tab, line feed, vertical
// tab, form feed and carriage return.
void trimWhitespace(std::string& s);
