// The entry points of the library: hand one problem in, receive its result.
//
//   UserInput::Input input;            // stages, models, parameters, ...
//   UserOutput::Output result = runTevo(input);
//
// A call converts and checks the input, runs it (a simulation, a sensitivity
// integration, or a single- or multiple-shooting optimization, optionally
// followed by one integration at the optimum) and converts what it computed
// into the result record. No failure leaves an entry point: a rejected input
// or a failed run is reported on the logger (channel 0, level 3) and the
// result holds what the steps before the failure produced (no stages when
// nothing was run).
//
// What a call writes on the logger's channels:
//   0  banner, progress, errors, the evaluation counters after each run, the
//      solution time and a one-line overview per iteration
//   4  the result as indented text
//   5  the input as a JSON document
//   7  the result as a JSON document
//   9  the column list of the trajectory table, 10 the trajectory table
// A StandardLogger has channels 0, 1 and 2 only; register channels of your
// own (Logger::setChannel) to receive the others.
//
// A call runs on the caller's thread and starts none. The input's
// solverLibraryPaths apply to the calling thread for the duration of the
// call. The input is read only, except that each stage's model is cached in
// StageInput::esoPtr.
#pragma once

#include <memory>

#include "tevo/Export.hpp"
#include "tevo/Logger.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

// Runs one problem with a StandardLogger made for the call.
TEVO_API UserOutput::Output runTevo(const UserInput::Input& input);

// Runs one problem, reporting on `logger`, whose evaluation counters keep
// counting across calls.
TEVO_API UserOutput::Output runTevo(const UserInput::Input& input,
                                    const std::shared_ptr<Logger>& logger);

// For an input with integration order SECOND_REVERSE and a running mode other
// than SIMULATION: optimizes with first-order forward sensitivities, which
// are cheaper, then integrates once at the optimum with second-order reverse
// sensitivities, so that the result carries the second-order information of
// the optimum. Any other input is refused with "Error: function was not used
// for 2nd order optimization." on channel 0 and a result without stages.
TEVO_API UserOutput::Output optimizeFirstForwardWithSecondOrderOutput(
    const UserInput::Input& input, const std::shared_ptr<Logger>& logger);
