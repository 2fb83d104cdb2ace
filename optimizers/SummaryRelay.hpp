#pragma once

// Copies what a solver library wrote to its summary file onto the logger's
// channel 2 (level 2), the way the NPSOL and filterSQP adapters relay it.

#include <istream>
#include <memory>

class Logger;

// Reads `summary` line by line from its current position until the end of
// the file or a read failure: the first line is printed, every further line
// is preceded by a newline. The read that meets the end is printed as well,
// so a file ending in a line break gives a last, empty print after a
// newline. Returns the position the last read started from (the stream is
// left in its failed state).
std::streampos relaySummaryLines(std::istream& summary, Logger& logger);
