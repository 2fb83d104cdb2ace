// What the conversion's messages say about a stage of a chain: what a model
// variable is (in the words of the model's user), where a parameter sits in
// the input, and the warning about a parameter pinned by equal bounds.
//
// Stages are named as a user counts them, "stage 2", followed by the field
// as the host writes it, "stages[1].integrator.parameters[0]".
#pragma once

#include <cstddef>
#include <string>

#include "tevo/UserInput.hpp"

class GenericEso;

namespace stage_facts {

// "stage <index + 1>".
std::string stageName(std::size_t index);

// What variable `index` of `model` is: a differential state (an FMU's
// continuous state), an algebraic state (an FMU's output, which the unit
// computes), or a parameter (an FMU's input).
enum class VariableKind { DIFFERENTIAL_STATE, ALGEBRAIC_STATE, PARAMETER };
VariableKind kindOf(GenericEso& model, int index);

// The same in words, e.g. "an algebraic state of the model" or "an output of
// the FMU"; `whose` stands between "of " and "model"/"FMU" ("the ", "the
// later stage's ").
std::string variableRole(GenericEso& model, int index, const std::string& whose);

// Where the parameter `name` of stages[`index`] sits: "It is a control of
// stage 2 (stages[1].integrator.parameters[0])." `isDuration` picks the
// stage's duration ("It is the duration of stage 2
// (stages[1].integrator.duration).") when its name is `name` too. Empty when
// the stage holds no parameter of that name.
std::string parameterPlace(std::size_t index, const UserInput::StageInput& stage,
                           const std::string& name, bool isDuration);

// Whether `parameter` is pinned by its bounds: equal bounds with FULL
// sensitivities, which the conversion turns into FRACTIONAL ones.
bool isPinned(const UserInput::ParameterInput& parameter);

// The warning for a pinned parameter of stages[`index`]: the fixed text
// "Warning: parameterInput.lowerBound == parameterInput.upperBound\n"
// "paramInput.sensType is set to FRACTIONAL\n", then which parameter of
// which stage it is, what that means (no decision variable, held at its
// value or its grids' values, its sensitivities still computed) and what
// to do instead, ended by a newline.
std::string pinnedParameterWarning(std::size_t index, const UserInput::StageInput& stage,
                                   const UserInput::ParameterInput& parameter);

// Raises StartValueNotSettableException when `model` cannot take a start
// value of its variable `index` (GenericEso::takesStartValueOf), with
// `givenBy` and `remedy` as that exception takes them; returns otherwise
// (also for a variable that is no state).
void requireSettableStart(GenericEso& model, int index, const std::string& givenBy,
                          const std::string& remedy);

// Whether the objective of `stage` counts in the call `input`: not on a
// stage whose treatObjective is false, nor in a sensitivity integration or
// a call of the optimizer type SENSITIVITY_INTEGRATION (the
// final-integration pseudo-optimizer), which have no objective.
bool objectiveCounts(const UserInput::Input& input, const UserInput::StageInput& stage);

// Whether the call `input` runs an optimizer that judges an objective:
// single or multiple shooting with a solver, not a simulation (a
// second-order one included), a sensitivity integration or a call of the
// optimizer type SENSITIVITY_INTEGRATION.
bool runsAnOptimizer(const UserInput::Input& input);

// The model variable at which a stage records an objective that does not
// count (treatObjective false, or any stage of a sensitivity integration),
// for the row it adds to the stage's sensitivity records: the state
// `objectiveName` names, so that the row is that state's; the model's first
// variable when it names none (nobody reads that row under another name).
int uncountedObjectiveVariable(GenericEso& model, const std::string& objectiveName);

// What in the stages of `input` gives no second-order sensitivities, so
// that the conversion refuses integratorInput.order SECOND_REVERSE whatever
// the integrator: a stage that runs on an FMU (a unit gives first
// derivatives only), or a stage with a custom objective's surrogate
// functions (their tapes are first order). The conversion refuses each
// where it meets it; the advice after a first-order solve names the exact
// Hessian only where none of them stands in its way.
bool runsOnAUnit(const UserInput::StageInput& stage);
bool hasSurrogateFunctions(const UserInput::StageInput& stage);
// What keeps the exact Hessian from the call, in words that follow "does
// not run with" ("the FMU of stage 2", "the custom objective of stage 1"):
// the first stage on a unit, else the first with surrogate functions;
// empty where SECOND_REVERSE runs with Lumo.
std::string secondOrderObstacle(const UserInput::Input& input);

// What a unit that cannot be given a start value offers instead: the end of
// every remedy of StartValueNotSettableException.
extern const char* const kUnitThatTakesStates;

// The remedy for a start value that the mapping at `mapping`
// ("stages[0].mapping") hands over onto the unit's state `state`, in single
// and in multiple shooting alike (multiple shooting gives a later stage a
// start value of its own of each state the mapping hands over): leave the
// state out of the mapping, or a unit that takes states.
std::string mappedStartRemedy(const std::string& state, const std::string& mapping);

}  // namespace stage_facts
