// The input document: one UserInput::Input as a JSON document under
// "debug.input", by the scheme of JsonDocument.hpp. A run logs it before it
// converts the input. Nothing is ever read back.
//
// Every field is written except each stage's model cache esoPtr; a stage's
// relativeFmuTolerance only for an FMI model. Enum fields are written as the
// names of their values; a value outside its enum raises EnumException
// before anything reaches the stream, naming the first such field in the
// writers' order (stages first, then the top-level fields, the integrator
// input and the optimizer input).
#pragma once

#include <ostream>

#include "tevo/UserInput.hpp"

// Writes the document of `input` to `out` (JsonDocument.hpp says how), as
// the text is made: nothing of the size of the document is held. A stream
// that fails on the way is left failed, its text broken off. The input is
// only read.
void writeInputJson(std::ostream& out, const UserInput::Input& input);
