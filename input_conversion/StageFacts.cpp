/*
 * Builds the wording of the conversion's messages about a stage, and answers a few questions about
 * what a call runs. Stages are counted from 1; a variable's kind comes from its index and the
 * model's list of differential variables, and `variableRole` turns that kind into model or FMU
 * words. `findPlace` finds a parameter in a stage's input, and both `parameterPlace` and
 * `pinnedParameterWarning` build their text on it. The remaining predicates read the running mode,
 * the optimizer type and the stages, and `requireSettableStart` throws where a model cannot take a
 * start value.
 */
#include "input_conversion/StageFacts.hpp"

#include <algorithm>
#include <vector>

#include "input_conversion/InputRuleExceptions.hpp"
#include "model/GenericEso.hpp"
#include "model/IndexLists.hpp"

namespace {

// The fixed opening of the pinned-parameter warning. `pinnedParameterWarning` puts it first and
// follows it with a sentence naming the parameter.
const char* const kEqualBoundsWarning =
    "Warning: parameterInput.lowerBound == parameterInput.upperBound\n"
    "paramInput.sensType is set to FRACTIONAL\n";

// A parameter's kind as its record declares it, with its article.
const char* parameterKind(UserInput::ParameterInput::ParameterType type) {
  // DURATION, and any value outside the enum, leaves the switch and takes the text after it.
  switch (type) {
    case UserInput::ParameterInput::INITIAL:
      return "an initial value";
    case UserInput::ParameterInput::TIME_INVARIANT:
      return "a time-invariant parameter";
    case UserInput::ParameterInput::PROFILE:
      return "a control";
    case UserInput::ParameterInput::DURATION:
      break;
  }
  return "a parameter declared DURATION";
}

// Which parameter of a stage a name is, and its field.
struct Place {
  std::string kind;   // "a control", "the duration", ...
  std::string field;  // "stages[1].integrator.parameters[0]"
};

// Only when `isDuration` is true does the stage's duration win over a parameter of the same name.
// Otherwise the first parameter with that name is taken. On false, `place` is left as it was.
bool findPlace(std::size_t index, const UserInput::StageInput& stage, const std::string& name,
               bool isDuration, Place& place) {
  const std::string prefix = "stages[" + std::to_string(index) + "].integrator.";
  if (isDuration && stage.integrator.duration.name == name) {
    place = {"the duration", prefix + "duration"};
    return true;
  }
  const std::vector<UserInput::ParameterInput>& parameters = stage.integrator.parameters;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    if (parameters[k].name == name) {
      place = {parameterKind(parameters[k].paramType),
               prefix + "parameters[" + std::to_string(k) + "]"};
      return true;
    }
  }
  return false;
}

}  // namespace

namespace stage_facts {

std::string stageName(std::size_t index) {
  return "stage " + std::to_string(index + 1);
}

VariableKind kindOf(GenericEso& model, int index) {
  // Negative indices and indices from getNumStates() up are parameters. So states must hold the
  // lowest indices of the model.
  if (index < 0 || index >= model.getNumStates())
    return VariableKind::PARAMETER;
  // Any state missing from the differential list counts as algebraic. The list is rebuilt on every
  // call.
  const std::vector<int> differential = model_lists::differentialVariables(model);
  return std::find(differential.begin(), differential.end(), index) != differential.end()
             ? VariableKind::DIFFERENTIAL_STATE
             : VariableKind::ALGEBRAIC_STATE;
}

std::string variableRole(GenericEso& model, int index, const std::string& whose) {
  // FMI models get FMU words: with `whose` "the ", an algebraic state reads "an output of the
  // FMU".
  const bool unit = model.getType() == FMI;
  const std::string of = " of " + whose + (unit ? "FMU" : "model");
  switch (kindOf(model, index)) {
    case VariableKind::PARAMETER:
      return (unit ? "an input" : "a parameter") + of;
    case VariableKind::DIFFERENTIAL_STATE:
      return (unit ? "a continuous state" : "a differential state") + of;
    case VariableKind::ALGEBRAIC_STATE:
      break;
  }
  return (unit ? "an output" : "an algebraic state") + of;
}

std::string parameterPlace(std::size_t index, const UserInput::StageInput& stage,
                           const std::string& name, bool isDuration) {
  Place place;
  // The empty result is how callers tell that the stage holds no parameter of that name.
  if (!findPlace(index, stage, name, isDuration, place))
    return "";
  return "It is " + place.kind + " of " + stageName(index) + " (" + place.field + ").";
}

bool isPinned(const UserInput::ParameterInput& parameter) {
  return parameter.lowerBound == parameter.upperBound &&
         parameter.sensType == UserInput::ParameterInput::FULL;
}

std::string pinnedParameterWarning(std::size_t index, const UserInput::StageInput& stage,
                                   const UserInput::ParameterInput& parameter) {
  const bool isDuration = parameter.paramType == UserInput::ParameterInput::DURATION;
  Place place;
  // A parameter found nowhere in the stage is worded generically, at the stage's integrator field.
  if (!findPlace(index, stage, parameter.name, isDuration, place))
    place = {"a parameter", "stages[" + std::to_string(index) + "].integrator"};
  const bool control = parameter.paramType == UserInput::ParameterInput::PROFILE;
  // "the duration" starts with neither article, so it passes through unchanged.
  std::string kind = place.kind;
  // "a control" -> "the control 'u'": the sentence names the one parameter.
  if (kind.rfind("a ", 0) == 0)
    kind = "the " + kind.substr(2);
  else if (kind.rfind("an ", 0) == 0)
    kind = "the " + kind.substr(3);
  // An unnamed parameter is named by its kind alone, such as "the control".
  const std::string named = parameter.name.empty() ? kind : kind + " '" + parameter.name + "'";
  return std::string(kEqualBoundsWarning) + "It is " + named + " of " + stageName(index) + " (" +
         place.field + "), whose bounds are both " + numberText(parameter.lowerBound) +
         ": it is no decision variable and is held at " +
         (control ? "the values its grids give (the bound where a grid gives none)" : "its value") +
         ", but its sensitivities are still computed" + (control ? ", one per grid value," : "") +
         " wherever the call computes sensitivities. Set its sensType to NO to hold it without "
         "them, or give it two different bounds to let the optimizer move it.\n";
}

const char* const kUnitThatTakesStates = "or export the unit again with fmi2SetContinuousStates.";

std::string mappedStartRemedy(const std::string& state, const std::string& mapping) {
  return "Leave " + state + " out of " + mapping +
         " (with fullStateMapping, name the other states in stateNameMapping instead), so that "
         "the unit calculates it, " +
         kUnitThatTakesStates;
}

namespace {

// A sensitivity integration, or a call of the final-integration
// pseudo-optimizer: one integration with sensitivities and no objective.
bool integratesOnce(const UserInput::Input& input) {
  // A sensitivity integration in either the running mode or the optimizer type is enough.
  return input.runningMode == UserInput::Input::SENSITIVITY_INTEGRATION ||
         input.optimizerInput.type == UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
}

}  // namespace

bool objectiveCounts(const UserInput::Input& input, const UserInput::StageInput& stage) {
  return !integratesOnce(input) && stage.treatObjective;
}

bool runsAnOptimizer(const UserInput::Input& input) {
  // A simulation runs no optimizer, and neither does a call that integrates once.
  return input.runningMode != UserInput::Input::SIMULATION && !integratesOnce(input);
}

bool runsOnAUnit(const UserInput::StageInput& stage) {
  return stage.eso.type == UserInput::EsoInput::FMI;
}

bool hasSurrogateFunctions(const UserInput::StageInput& stage) {
  const UserInput::CustomObjectiveInput& custom = stage.optimizer.customObjectiveInformation;
  return !custom.surrogatePenaltyFunctionList.empty() ||
         !custom.surrogateStatePenaltyFunctionList.empty();
}

std::string secondOrderObstacle(const UserInput::Input& input) {
  // Units are searched before surrogate functions. In a chain where stage 1 has surrogate
  // functions and stage 2 runs on an FMU, the result is "the FMU of stage 2".
  const auto unit = std::find_if(input.stages.begin(), input.stages.end(), runsOnAUnit);
  if (unit != input.stages.end())
    return "the FMU of " + stageName(static_cast<std::size_t>(unit - input.stages.begin()));
  const auto custom = std::find_if(input.stages.begin(), input.stages.end(), hasSurrogateFunctions);
  if (custom != input.stages.end())
    return "the custom objective of " +
           stageName(static_cast<std::size_t>(custom - input.stages.begin()));
  return "";
}

int uncountedObjectiveVariable(GenericEso& model, const std::string& objectiveName) {
  const int index = objectiveName.empty() ? -1 : model.getVariableIndex(objectiveName);
  // An empty name, an unknown name or a name that is no state all give 0, the model's first
  // variable.
  return index >= 0 && index < model.getNumStates() ? index : 0;
}

void requireSettableStart(GenericEso& model, int index, const std::string& givenBy,
                          const std::string& remedy) {
  // Indices outside the state range return without a check. `takesStartValueOf` is given the
  // state's position, not its variable index.
  if (index < 0 || index >= model.getNumStates() ||
      model.takesStartValueOf(model.getStatePosition(index)))
    return;
  throw StartValueNotSettableException(model.getModelName(), model.getVariableName(index), givenBy,
                                       remedy);
}

}  // namespace stage_facts
