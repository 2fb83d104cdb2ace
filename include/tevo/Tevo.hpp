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
// result holds what the steps before the failure produced: no stages when
// nothing was run or no integration of the run completed, and never state
// values that no integration computed (UserOutput::OptimizerOutput::
// resultFlag says which record a failure gives).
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
//
// Threads: calls on several threads may run at the same time, each with an
// Input and a Logger of its own.
//   - An Input must not be handed to two calls that run at the same time (a
//     call writes its model cache). Copies of one Input may run at once: a
//     model cached on one thread is not used by a call on another, which
//     loads a model of its own.
//   - A Logger is not locked (its channels and evaluation counters are
//     written without one): calls that run at the same time need loggers of
//     their own. The StandardLogger made by runTevo(input) belongs to its
//     call; what several of them print interleaves on standard output. No
//     call redirects standard output.
//   - What runs concurrently: the input conversion and model loading (also
//     of one model library or one FMU archive, which concurrent loads unpack
//     side by side and publish once), simulations and sensitivity
//     integrations with Lumo or IDAS, the consistent initialization, and
//     SLSQP optimizations. Each call evaluates a model through an instance
//     of its own, so a model library or FMU that calls use at the same time
//     must be re-entrant (a unit that can be instantiated only once per
//     process serves one call at a time).
//   - What is serialised: Ipopt (with the MUMPS it is built with), SNOPT,
//     NPSOL and filterSQP are not re-entrant, so one process-wide lock lets
//     one of them work at a time. Ipopt holds it for the length of a solve,
//     the others for the whole run of the optimizer, from reading its
//     options to closing its files. A call that reaches one of these solvers
//     while another thread holds the lock waits for it; the evaluations of
//     that solve (its integrations) run inside the lock.
//   - That wait has no bound and counts against none of the call's own
//     limits: Ipopt's max_cpu_time and the other solvers' limits measure the
//     solve, which starts once the lock is taken. A call whose own solve
//     takes a twentieth of a second may wait seconds behind the solve of
//     another thread, with any of the four solvers.
//   - The Logger's channels of a call are written from inside the lock as
//     well: the solver's progress, the warnings and errors of its
//     evaluations. A channel must not wait for another thread that may
//     itself be waiting in a call for the lock (for example a channel that
//     hands its messages to a thread that runs calls, and waits until that
//     thread took them): the two then wait for each other for ever.
//   - Files: per-point result files are named by a count of each call, so
//     concurrent calls need callback paths of their own; SNOPT, NPSOL and
//     filterSQP write their files in the working directory, one run at a
//     time.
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
// the optimum. The input is checked first as runTevo checks it, with its
// order SECOND_REVERSE: what runTevo refuses (an FMU, an integrator other
// than LUMO, a custom objective) is refused alike, before anything runs,
// with the same message and a result without stages. Any other input is
// refused with "Error: function was not used for 2nd order optimization."
// on channel 0 and a result without stages.
TEVO_API UserOutput::Output optimizeFirstForwardWithSecondOrderOutput(
    const UserInput::Input& input, const std::shared_ptr<Logger>& logger);
