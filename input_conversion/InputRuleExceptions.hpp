// One exception class per rule that the input conversion enforces, so a host
// can tell the broken rule from the exception's type. Each message is fixed
// (hosts may match on it, so its wording, typos included, stays as it is)
// and built once in the constructor from the constructor's arguments.
//
// The twenty-third rule, a model record without a model name, raises the
// model factory's MissingModelNameException, included here.
#pragma once

#include <cstddef>
#include <string>

#include "core/InputException.hpp"
#include "model/DeclaredStructure.hpp"
#include "model/factory/MissingModelNameException.hpp"

// `value`: the adaptationThreshold of the optimizer input, negative or not
// finite.
class AdaptationThresholdNotValidException : public InputException {
 public:
  explicit AdaptationThresholdNotValidException(double value);
};

// "Constraint defined that is already an objective", then, where the
// conversion knows them, ": " and `facts`: the stage, the variable and what
// works instead.
class DefinedConstraintForObjectiveException : public InputException {
 public:
  DefinedConstraintForObjectiveException();
  explicit DefinedConstraintForObjectiveException(const std::string& facts);
};

// `index`: the position of the constrained variable.
class DefinedConstraintForParameterException : public InputException {
 public:
  explicit DefinedConstraintForParameterException(int index);
};

class DefinedParameterTwiceException : public InputException {
 public:
  explicit DefinedParameterTwiceException(const std::string& name);
};

class EndpointConstraintDirectlyDependsOnControlException : public InputException {
 public:
  EndpointConstraintDirectlyDependsOnControlException();
};

class ExplicitPlotGridNotInBoundsException : public InputException {
 public:
  ExplicitPlotGridNotInBoundsException();
};

class ExplicitPlotGridNotOrderedException : public InputException {
 public:
  ExplicitPlotGridNotOrderedException();
};

// `what`: "Numbers of states" or "Numbers of equations"; `earlier` and
// `later`: the counts of the two stages' models.
class IncompatibleStagesForFullStateMappingException : public InputException {
 public:
  IncompatibleStagesForFullStateMappingException(const std::string& what, int earlier, int later);
};

class LagrangeMultiplierVectorForNonPathConstraintDefinedException : public InputException {
 public:
  LagrangeMultiplierVectorForNonPathConstraintDefinedException();
};

class LastStageHasMappingDefinedException : public InputException {
 public:
  LastStageHasMappingDefinedException();
};

// "A variable name was expected, but none was given.", then, where the
// conversion knows them, `facts` after a blank: which field names nothing.
class MissingVariableNameException : public InputException {
 public:
  MissingVariableNameException();
  explicit MissingVariableNameException(const std::string& facts);
};

// The fixed text, then, where the conversion knows them, `facts` after a
// blank: why a run that starts no optimizer needs a constraint as well.
class NoConstraintDefinedException : public InputException {
 public:
  NoConstraintDefinedException();
  explicit NoConstraintDefinedException(const std::string& facts);
};

class NoGridDefinedException : public InputException {
 public:
  NoGridDefinedException();
};

class NoGridsDefinedOnControlException : public InputException {
 public:
  NoGridsDefinedOnControlException();
};

class NoObjectiveDefinedException : public InputException {
 public:
  NoObjectiveDefinedException();
};

class SetZeroForPlotGridResolutionException : public InputException {
 public:
  SetZeroForPlotGridResolutionException();
};

class TimePointNotAllowedException : public InputException {
 public:
  TimePointNotAllowedException();
};

// The class name ends in "Exeption"; hosts catch it by that name.
class TypeOfDurationParameterNotSetToDURATIONExeption : public InputException {
 public:
  TypeOfDurationParameterNotSetToDURATIONExeption();
};

// "The variable name '<name>' could not be found in the ESO.", then, where
// the conversion knows them, `facts` after a blank: what the input uses the
// name for and which names the model has (UnknownVariableFacts.hpp).
class VariableNotFoundException : public InputException {
 public:
  explicit VariableNotFoundException(const std::string& name);
  VariableNotFoundException(const std::string& name, const std::string& facts);

  const std::string& variableName() const { return name; }
  // Whether the text carries facts after the fixed sentence.
  bool hasFacts() const { return withFacts; }

 private:
  std::string name;
  bool withFacts = false;
};

// `text` names the broken ordering, e.g. "parameterGridInput.timePoints.front() != 0.0".
class WrongGridStructureException : public InputException {
 public:
  explicit WrongGridStructureException(const std::string& text);
};

class WrongNumberOfLagrangeMultipliersException : public InputException {
 public:
  WrongNumberOfLagrangeMultipliersException();
};

// `approximation`: "PIECEWISE_CONSTANT" or "PIECEWISE_LINEAR"; the two lists
// compared and their lengths ("lowerBounds" against "upperBounds", or
// "upperBounds" against "neededSize").
class WrongNumberOfParameterBoundValuesDefinedException : public InputException {
 public:
  WrongNumberOfParameterBoundValuesDefinedException(const std::string& approximation,
                                                    const std::string& first, int firstSize,
                                                    const std::string& second, int secondSize);
};

// `approximation` as above; `size`: the number of values given. With the
// grid's number of intervals, the text goes on in plain words: how many
// values the grid has and how many it needs.
class WrongNumberOfParameterValuesDefinedException : public InputException {
 public:
  WrongNumberOfParameterValuesDefinedException(const std::string& approximation, int size);
  WrongNumberOfParameterValuesDefinedException(const std::string& approximation, int size,
                                               std::size_t intervals);
};

// A value its field does not allow: a value or tolerance that is not a
// finite number, a bound that is not a number, a size beyond its limit
// (UserInput::Limits). The message names the field as the host writes it,
// the value and what the field allows: "<field> = <value>: <requirement>.",
// for example "IntegratorStageInput.plotGridResolution = 100000000: it must
// not exceed 1000000.".
class InputValueOutOfRangeException : public InputException {
 public:
  InputValueOutOfRangeException(const std::string& field, const std::string& value,
                                const std::string& requirement);
};

// Legal values that add up, over the grids, parameters or stages of one
// call, beyond a total of UserInput::Limits: "<subject> add up to <total>
// <noun> (<fields>); at most <limit> are allowed per call." and, when
// `share` is not empty, a blank and `share`, which names the largest
// contribution. For example "The grids of this call add up to 3000000
// intervals (...); at most 1000000 are allowed per call. The largest
// share: ...".
class CallTotalAboveLimitException : public InputException {
 public:
  CallTotalAboveLimitException(const std::string& subject, unsigned long long total,
                               const std::string& noun, const std::string& fields,
                               unsigned long long limit, const std::string& share);
};

// A call that would hold more than the memory budget of a call
// (UserInput::Limits::kCallMemoryBudget): "This call would hold about
// <estimate> at its peak (<items>, with the result text, the trajectory
// tables and the documents); the memory budget of a call is <budget>."
// and, when `share` is not empty, a blank and `share`.
class CallAboveMemoryBudgetException : public InputException {
 public:
  CallAboveMemoryBudgetException(const std::string& estimate, const std::string& items,
                                 const std::string& budget, const std::string& share);
};

// A model whose declared structure alone would hold more than the memory
// budget of a call, refused before it is built: "The model of <stage> would
// hold about <estimate> before anything is recorded (<parts>): <model> has
// <states> states, <parameters> parameters and <nonzeros> nonzeros in its
// Jacobian[, since <dense>]; the memory budget of a call is <budget>
// (UserInput::Limits::kCallMemoryBudget).[ <remedy>]".
class ModelAboveMemoryBudgetException : public InputException {
 public:
  ModelAboveMemoryBudgetException(const std::string& stage, const std::string& estimate,
                                  const std::string& parts, const DeclaredStructure& declared,
                                  const std::string& budget);
};

// A path, file or library name, or library key of the input that holds a
// NUL character: the system reads such a text only up to the NUL (a library
// path "X\0tail" would load X), and a key with one names no library.
// "<subject> holds a NUL character (shown here as \0); <consequence>. A path,
// name or key of the input must hold none.", the NUL of the subject shown
// as \0 as in every input error.
class NulCharacterException : public InputException {
 public:
  NulCharacterException(const std::string& subject, const std::string& consequence);
};

// A lower bound above its upper bound, where the two bound one value: "<lowerField>
// = <lower> is greater than <upperField> = <upper>.".
class LowerBoundAboveUpperBoundException : public InputException {
 public:
  LowerBoundAboveUpperBoundException(const std::string& lowerField, double lower,
                                     const std::string& upperField, double upper);
};

// A parameter's bounds in the wrong order, where they bound a decision
// variable (the parameter's own or those of a grid point): the text of
// parameterRuleBroken over the LowerBoundAboveUpperBoundException's message,
// then, where the stage loop of the conversion knows it, `place` after a
// blank: which parameter of which stage it is. The name lookup of a
// parameter knows neither the stage nor the parameter's place in it.
class ParameterBoundsReversedException : public InputException {
 public:
  ParameterBoundsReversedException(const std::string& name, bool isDuration,
                                   const std::string& rule);
  ParameterBoundsReversedException(const ParameterBoundsReversedException& bare,
                                   const std::string& place);

  const std::string& parameterName() const { return name; }
  // Whether the parameter is a stage duration (declared DURATION).
  bool isDuration() const { return duration; }

 private:
  std::string name;
  bool duration = false;
};

// A number as the input rules write it into their messages: up to 15
// significant digits, "nan", "inf" and "-inf" for the values that are none.
std::string numberText(double value);

// A PROFILE or TIME_INVARIANT parameter (`type`) whose name is a state of
// the model: the model computes that variable, so a control on it would
// overwrite it at every interval. `role` says what the variable is, e.g.
// "a differential state of the model" or "an output of the FMU".
class ControlNamesAStateException : public InputException {
 public:
  ControlNamesAStateException(const std::string& name, const std::string& type,
                              const std::string& role);
};

// A stateNameMapping entry `from` -> `to` one of whose names (`name`) is not
// a state of its stage's model; `role` says what it is instead, e.g.
// "a parameter of the later stage's model".
class MappedVariableIsNoStateException : public InputException {
 public:
  MappedVariableIsNoStateException(const std::string& from, const std::string& to,
                                   const std::string& name, const std::string& role);
};

// A start value given to state `state` of the FMU at `model` that the unit
// calculates itself and cannot be given one afterwards (it does not export
// fmi2SetContinuousStates). `givenBy` says where the value comes from
// ("the INITIAL parameter ..."), `remedy` what works instead.
class StartValueNotSettableException : public InputException {
 public:
  StartValueNotSettableException(const std::string& model, const std::string& state,
                                 const std::string& givenBy, const std::string& remedy);
};

// Two MULTIPLE_SHOOTING constraints of the host, at the fields `first` and
// `second` ("optimizerInput.globalConstraints[0]"), on the same variable
// `state`: each join is made once.
class DuplicateShootingJoinException : public InputException {
 public:
  DuplicateShootingJoinException(const std::string& state, const std::string& first,
                                 const std::string& second);
};

// A MULTIPLE_SHOOTING constraint of the host on `state`, at `field`, that
// asks for a join at the start of stages[`stage`] where that stage is
// joined on nothing: `startsFrom` says why ("stage 3 starts x from its
// INITIAL parameter (...), as in single shooting"), `orElse` what else would
// join it (", or ..."; may be empty).
class ShootingJoinNotHandedOverException : public InputException {
 public:
  ShootingJoinNotHandedOverException(const std::string& state, const std::string& field,
                                     std::size_t stage, const std::string& startsFrom,
                                     const std::string& orElse);
};

// A MULTIPLE_SHOOTING constraint of the host at `field`
// ("optimizerInput.globalConstraints[0]") on `state` (may be empty: it names
// none) in a call whose running mode `mode` ("SINGLE_SHOOTING") is not
// multiple shooting, over `stages` stages: only multiple shooting joins the
// start of a later stage to the end of the stage before; elsewhere the
// later stages start from what the mappings hand over and from their
// INITIAL parameters, and its rows would change the problem; a plain
// simulation (`withRows` false) has no rows, and the constraint would do
// nothing there.
class ShootingJoinOutsideMultipleShootingException : public InputException {
 public:
  ShootingJoinOutsideMultipleShootingException(const std::string& field, const std::string& state,
                                               const std::string& mode, std::size_t stages,
                                               bool withRows = true);
};

// A constraint of type MULTIPLE_SHOOTING among the constraints of
// stages[`stage`] (from 0), at `position` of that list, on `name`: a join
// belongs to no one stage.
class ShootingJoinAmongStageConstraintsException : public InputException {
 public:
  ShootingJoinAmongStageConstraintsException(std::size_t stage, std::size_t position,
                                             const std::string& name);
};

// A MULTIPLE_SHOOTING constraint of the host at `field` on `state` with the
// bounds [`lower`, `upper`]: a join is an equality, which no bounds relax.
class ShootingJoinBoundsException : public InputException {
 public:
  ShootingJoinBoundsException(const std::string& field, const std::string& state, double lower,
                              double upper);
};

// A MULTIPLE_SHOOTING constraint of the host at `field` on `state` with
// `given` start multipliers (its lagrangeMultiplierVector) for a call of
// `boundaries` stage boundaries: one per boundary, or none.
class ShootingJoinMultipliersException : public InputException {
 public:
  ShootingJoinMultipliersException(const std::string& field, const std::string& state,
                                   std::size_t given, std::size_t boundaries);
};

// The INITIAL parameter at `field` ("stages[1].integrator.parameters[0]")
// of stage `stage` (from 0) names `name`, which is no differential state of
// its model: `role` says what it is ("an algebraic state of the model");
// `parameter` whether it is a parameter of the model (an input of an FMU)
// rather than a state the stage derives.
class InitialValueOfNoDifferentialStateException : public InputException {
 public:
  InitialValueOfNoDifferentialStateException(std::size_t stage, const std::string& field,
                                             const std::string& name, const std::string& role,
                                             bool parameter);
};

// integratorInput.order SECOND_REVERSE with an integrator other than LUMO,
// `integrator` its name ("IDAS"): only Lumo integrates second-order
// sensitivities.
class SecondOrderWithoutLumoException : public InputException {
 public:
  explicit SecondOrderWithoutLumoException(const std::string& integrator);
};

// Lumo's sensitivity strategy NO_SENSITIVITIES in a call that integrates
// with sensitivities, of the order `order` ("FIRST_FORWARD"); `raised`: the
// input's order was ZEROTH, which an optimization or a sensitivity
// integration raises to FIRST_FORWARD.
class SensitivitiesWithoutStrategyException : public InputException {
 public:
  SensitivitiesWithoutStrategyException(const std::string& order, bool raised);
};

// Under multiple shooting, the model `model` of stage `stage` (from 1)
// reads the time, which moves with the duration of the earlier stage
// `durationStage` (from 1), a duration with sensitivities; a stage's records
// carry no derivatives with respect to an earlier stage's parameters.
class TimeMovedByEarlierDurationException : public InputException {
 public:
  TimeMovedByEarlierDurationException(const std::string& model, std::size_t stage,
                                      std::size_t durationStage);
};

// integratorInput.order SECOND_REVERSE on a call whose stage `stage` (from
// 0) runs on the FMU at `unit`: a unit gives first derivatives only, and the
// second-order integration would fail only after the work, so the call is
// refused before any model is loaded.
class SecondOrderWithFmuException : public InputException {
 public:
  SecondOrderWithFmuException(std::size_t stage, const std::string& unit);
};

// A rule on a parameter, broken: a plain InputException whose text names the
// parameter first, "For parameter: " + name + "\n" + message (so the class of
// a wrapped rule stays behind and only its message reaches the caller). A
// parameter without a name (a stage duration nobody named) gives the message
// alone: an empty "For parameter: " line would name nothing.
InputException parameterRuleBroken(const std::string& name, const std::string& message);

// A rule on a constraint, broken: a plain InputException "For constraint: "
// + name + "\n" + message, as for a parameter.
InputException constraintRuleBroken(const std::string& name, const std::string& message);

// An input without stages: a plain InputException, raised before anything
// else is converted (every part of the conversion reads a stage).
InputException inputWithoutStages();
