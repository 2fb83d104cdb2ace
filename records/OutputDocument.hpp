// The result document: one UserOutput::Output as a JSON document under
// "debug.output", by the scheme of JsonDocument.hpp. A run logs it when it
// ends, and the per-point callback writes it to one file per optimizer point.
// Nothing is ever read back.
//
// Every field is written except each stage's model object esoPtr; a stage's
// relativeFmuTolerance only for an FMI model. The history departs from the
// vector scheme: its count is at solutionHistory.solutionHistorySize, but
// entry i is a whole result written as solutionHistory_i, beside the
// object solutionHistory. Enum fields are written as the names of their
// values; a value outside its enum raises EnumException before anything
// reaches the stream, naming the first such field in the writers' order
// (stages first, then the top-level fields, the optimizer output and the
// history).
#pragma once

#include <ostream>

#include "tevo/UserOutput.hpp"

// Writes the document of `output` to `out` (JsonDocument.hpp says how), as
// the text is made: nothing of the size of the document is held. A stream
// that fails on the way is left failed, its text broken off. The result is
// only read.
void writeOutputJson(std::ostream& out, const UserOutput::Output& output);
