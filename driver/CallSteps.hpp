#pragma once

// The steps that carry one call of the entry points (include/tevo/Tevo.hpp)
// from the public input to the public result, and the two courses built from
// them. Internal: the shared library exports only the entry points.
//
// The course of runTevo:
//    1. install the input's library overrides for the call;
//    2. the banner on channel 0;
//    3. the input document on channel 5;
//    4. the current result: empty, solution time 0;
//    5.-10. guarded: a failure ends these steps, the current result stays
//       the last one a step completed:
//    6. convert the input;
//    7. multiple shooting: build the run of step 8 and release it (what
//       building refuses is refused before anything runs), convert a copy
//       (SIMULATION, ZEROTH) without repeating the warnings of step 6,
//       simulate it and take its states as the start values of the later
//       stages. The simulation is no result of the call: where the
//       optimization does not complete, the call returns what single
//       shooting returns (no stages), and where the simulation's
//       integration fails, the record of a failed integration at the start
//       (no stages, flag FAILED);
//    8. run the problem: the main result;
//    9. after an iterative run, continue from the input of its last
//       iteration;
//   10. final integration (an optimization that asks for it and computed a
//       point): integrate once at the optimum and merge with the main
//       result;
//   12. convert the result (a default result if that fails);
//   13. a history's solution times summed;
//   14. the solution-time line on channel 0;
//   15. the five formatters on channels 4, 9, 10, 7 and 0.
// Steps 2, 3 and 12 to 15 are guarded one by one: a failure is logged on
// channel 0 at level 3 and the call goes on, so nothing leaves the call.

#include <memory>
#include <string>

#include "driver/TevoFactory.hpp"
#include "input_conversion/FactoryInput.hpp"
#include "input_conversion/TevoOutput.hpp"
#include "tevo/Logger.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

// What the runs of a call are built with; by default the integrator factory
// and the optimizer factory (a test may script either).
struct RunBuilders {
  TevoFactory::IntegratorBuilder integrators = &TevoFactory::buildIntegrator;
  TevoFactory::OptimizerBuilder optimizers = &TevoFactory::buildOptimizer;
};

// ---- The courses behind the exported entry points. `logger` must not be
// empty. Nothing raises.

UserOutput::Output runTevoCourse(const UserInput::Input& input,
                                 const std::shared_ptr<Logger>& logger,
                                 const RunBuilders& builders);
UserOutput::Output secondOrderOutputCourse(const UserInput::Input& input,
                                           const std::shared_ptr<Logger>& logger,
                                           const RunBuilders& builders);

// ---- The steps.

// The converted input, from a converter with `logger`. A failure is logged
// (an input error after "exception thrown in input section\n") and raised
// again. A `repeated` conversion (the start-value simulation of multiple
// shooting, a second conversion of the call's input) gives no warnings: the
// first one gave them, and what the mappings hand over there only places
// start guesses. Its failure is still logged.
FactoryInput::Input toFactoryInput(const UserInput::Input& input,
                                   const std::shared_ptr<Logger>& logger, bool repeated = false);

// Builds the run object of `input` as runProblem builds it, with a logger
// that keeps nothing, and releases it: what building refuses is refused
// before anything runs. A failure is logged on `logger` and raised again.
void requireBuildable(const FactoryInput::Input& input, const std::shared_ptr<Logger>& logger,
                      const RunBuilders& builders = {});

// One run of `input` with a run object of a TevoFactory with `logger`; after
// a run that completed, the logger's four cumulative evaluation counters on
// channel 0. A failure is logged and raised again; it logs no counters.
TevoOutput::Output runProblem(const FactoryInput::Input& input,
                              const std::shared_ptr<Logger>& logger,
                              const RunBuilders& builders = {});

// `second` (the later run) with the result flag, the violation
// (intermConstrVio), histories and multipliers of `first` and the sum of
// both solution times. A parameter's or grid's
// multipliers are taken from `first` only where both results have that stage,
// parameter and grid; the others keep those of `second`. The histories are
// taken over from `first`, not copied (they hold every iteration's result);
// a merge that fails leaves `first` as it was. Nothing else of `first` is
// copied: its sensitivities are not.
TevoOutput::Output mergeOutputs(TevoOutput::Output& first, TevoOutput::Output second);

// The public result of `output` (IOConversions with `logger`); from an
// rvalue, its tables and trajectories are taken over, not copied.
UserOutput::Output toUserOutput(const UserInput::Input& input, const TevoOutput::Output& output,
                                const std::shared_ptr<Logger>& logger);
UserOutput::Output toUserOutput(const UserInput::Input& input, TevoOutput::Output&& output,
                                const std::shared_ptr<Logger>& logger);

// A newline on channel 0, then the result as text (4), the column list (9),
// the trajectory table (10), the result document (7) and the overview (0),
// then every channel flushed. Each reads `output` where it is and makes its
// text once, whole or not at all. A formatter that fails, or whose text
// cannot be held, is logged on channel 0 at level 3 as "<the report> was not
// written: <why>", writes nothing, and the others still write. Nothing
// raises.
void logOutputs(const UserOutput::Output& output, const std::shared_ptr<Logger>& logger);

// The banner: product, citation request, the commit the library was built
// from.
std::string banner();
