// The conversion entry: the course for each running mode, and what multiple
// shooting adds.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "input_conversion/OutputLogger.hpp"
#include "input_conversion/ShootingJoins.hpp"
#include "input_conversion/StageFacts.hpp"
#include "input_conversion/UnknownVariableFacts.hpp"
#include "model/GenericEso.hpp"
#include "model/IndexLists.hpp"
#include "records/EnumException.hpp"

namespace {

using Mode = UserInput::Input::RunningMode;

void requireKnownRunningMode(Mode mode) {
  switch (mode) {
    case UserInput::Input::SIMULATION:
    case UserInput::Input::SINGLE_SHOOTING:
    case UserInput::Input::MULTIPLE_SHOOTING:
    case UserInput::Input::SENSITIVITY_INTEGRATION:
      return;
  }
  throw EnumException(std::to_string(static_cast<int>(mode)), "RunningMode");
}

// The sum of the stage durations is bounded when either bound is finite
// (a bound of magnitude 1e300 or more is none: the optimizers leave that
// side open); the durations that no decision variable changes are a
// constant part of that sum.
void setTotalEndTime(const UserInput::Input& input,
                     FactoryInput::OptimizerMetaDataInput& metaData) {
  input_checks::checkTotalEndTime(input);
  constexpr double kNoBound = 1e300;
  if (!(input.totalEndTimeLowerBound > -kNoBound || input.totalEndTimeUpperBound < kNoBound)) {
    metaData.hasTotalEndTimeConstraint = false;
    return;
  }
  metaData.hasTotalEndTimeConstraint = true;
  metaData.totalEndTimeLowerBound = input.totalEndTimeLowerBound;
  metaData.totalEndTimeUpperBound = input.totalEndTimeUpperBound;
  for (const UserInput::StageInput& stage : input.stages) {
    if (stage.integrator.duration.sensType == UserInput::ParameterInput::NO)
      metaData.fixedDurationSum += stage.integrator.duration.value;
  }
}

// Multiple shooting: a fully sensitive initial value of variable `index` of
// stages[`s`] (`stage`), its start value the model's, its bounds the
// model's (`lower`, `upper`: all of the model's variables).
void addShootingInitialValue(FactoryInput::IntegratorMetaDataInput& stage, std::size_t s, int index,
                             const std::vector<double>& lower, const std::vector<double>& upper) {
  GenericEso& model = *stage.eso;
  stage_facts::requireSettableStart(
      model, index, "multiple shooting, at the start of " + stage_facts::stageName(s) + ",",
      stage_facts::shootingStartRemedy());
  FactoryInput::ParameterInput initial;
  initial.type = FactoryInput::PARAMETER_INITIAL_VALUE;
  initial.sensType = FactoryInput::SENSITIVITY_FULL;
  initial.esoIndex = index;
  initial.lowerBound = lower[static_cast<std::size_t>(index)];
  initial.upperBound = upper[static_cast<std::size_t>(index)];
  model.getVariableValues(1, &initial.value, &index);
  stage.initialValues.push_back(std::move(initial));
}

// The lower and upper bounds of all of `model`'s variables.
void modelBounds(GenericEso& model, std::vector<double>& lower, std::vector<double>& upper) {
  const int n = model.getNumVariables();
  lower.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
  upper.assign(lower.size(), 0.0);
  if (n > 0)
    model.getAllBounds(n, lower.data(), upper.data());
}

// Multiple shooting: the joins each mapping makes besides the joins by name
// on `everyBoundary` (shooting_joins::handedOver), found before multiple
// shooting adds its initial values (`stages` holds the host's own), one list
// per boundary.
std::vector<std::vector<shooting_joins::HandedOver>> mappingJoins(
    const std::vector<UserInput::StageInput>& userStages,
    const std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
    const std::vector<std::string>& everyBoundary) {
  std::vector<std::vector<shooting_joins::HandedOver>> joins;
  for (std::size_t k = 0; k + 1 < stages.size() && k < userStages.size(); ++k)
    joins.push_back(shooting_joins::handedOver(userStages[k].mapping, *stages[k].eso,
                                               *stages[k + 1].eso, everyBoundary,
                                               stages[k + 1].initialValues));
  return joins;
}

// Each of `joins` (per boundary) joined at its boundary. The stage after the
// boundary gains a fully sensitive initial value of a state that the joins by
// name leave out, which the first simulation's value starts; a join that
// takes the place of a join by name uses the initial value that join has.
std::vector<FactoryInput::BoundaryJoin> joinAtBoundaries(
    const std::vector<std::vector<shooting_joins::HandedOver>>& joins,
    std::vector<FactoryInput::IntegratorMetaDataInput>& stages) {
  std::vector<FactoryInput::BoundaryJoin> result;
  std::vector<double> lower, upper;
  for (std::size_t k = 0; k < joins.size() && k + 1 < stages.size(); ++k) {
    FactoryInput::IntegratorMetaDataInput& next = stages[k + 1];
    bool bounds = false;
    for (const shooting_joins::HandedOver& join : joins[k]) {
      if (!join.replacesNameJoin) {
        if (!bounds)
          modelBounds(*next.eso, lower, upper);
        bounds = true;
        addShootingInitialValue(next, k + 1, join.startIndex, lower, upper);
      }
      result.push_back({static_cast<unsigned>(k), join.endIndex, join.startIndex});
    }
  }
  return result;
}

}  // namespace

FactoryInput::Input InputConverter::createFactoryInput(const UserInput::Input& input) {
  // Without a problem type the run factory would build nothing.
  const Mode mode = input.runningMode;
  requireKnownRunningMode(mode);
  // A path or library key with a NUL would reach the system cut short.
  input_checks::checkNoNulCharacters(input);
  FactoryInput::Input result;

  // 1.-4. The integrator side loads every stage's model into the input's
  // esoPtr. The working copy, taken after the loading, shares the models; the
  // additions of multiple shooting and of a sensitivity integration go into
  // it only.
  FactoryInput::IntegratorInput integ = createIntegratorInput(mode, input.integratorInput, input);
  UserInput::Input copy = input;
  result.integratorInput.integratorMetaData = integ.integratorMetaData;

  // 5. An optimization or sensitivity integration needs sensitivities.
  const bool raiseOrder = mode != UserInput::Input::SIMULATION &&
                          input.integratorInput.order == UserInput::IntegratorInput::ZEROTH;
  if (raiseOrder)
    integ.order = FIRST_FORWARD;

  // 6. A sensitivity integration is one integration of the pseudo-optimizer,
  // without objective.
  if (mode == UserInput::Input::SENSITIVITY_INTEGRATION) {
    copy.optimizerInput.type = UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
    for (UserInput::StageInput& stage : copy.stages)
      stage.treatObjective = false;
  }

  // 7.-8. By the running mode.
  if (mode == UserInput::Input::SIMULATION) {
    if (integ.order != SECOND_REVERSE) {
      result.integratorInput = integ;
      result.problemType = FactoryInput::PROBLEM_SIMULATION;
      return result;
    }
    // Second-order sensitivities come from a reverse sweep over the
    // objective and the constraints, which only the optimizer side sets up:
    // the simulation becomes one run of the pseudo-optimizer.
    result.optimizerInput = createOptimizerInput(input.optimizerInput, integ, input);
    result.optimizerInput.outputCallback = createOutputLogger(input.callback, input, logger);
    result.optimizerInput.type = UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
    setTotalEndTime(input, result.optimizerInput.optimizerMetaData);
    result.problemType = FactoryInput::PROBLEM_OPTIMIZATION;
    return result;
  }

  std::vector<FactoryInput::BoundaryJoin> boundaryJoins;
  if (mode == UserInput::Input::MULTIPLE_SHOOTING) {
    std::vector<FactoryInput::IntegratorMetaDataInput>& stages = integ.integratorMetaData.stages;
    const std::vector<std::string> names = getDifferentialStateNames(stages);
    // A later model that has one of them, but not as a differential state,
    // cannot be joined on it: refused before anything runs.
    shooting_joins::requireDifferentialStates(input.stages, names);
    const std::vector<std::string> everyBoundary = shooting_joins::everyBoundaryNames(
        *stages.front().eso, input.optimizerInput.globalConstraints);
    const std::vector<std::vector<shooting_joins::HandedOver>> joins =
        mappingJoins(input.stages, stages, everyBoundary);
    addMultipleShootingConstraints(copy, names);
    try {
      addMultipleShootingInitialValues(stages, names);
    } catch (const VariableNotFoundException& e) {
      // Name the first later stage whose model lacks the state.
      for (std::size_t i = 1; i < stages.size() && i < input.stages.size(); ++i) {
        if (stages[i].eso && stages[i].eso->getVariableIndex(e.variableName()) < 0)
          throw unknown_variable::inMultipleShooting(e, i, input.stages[i], *stages[i].eso);
      }
      throw;
    }
    boundaryJoins = joinAtBoundaries(joins, stages);
  }
  result.optimizerInput = createOptimizerInput(copy.optimizerInput, integ, copy);
  result.optimizerInput.optimizerMetaData.boundaryJoins = std::move(boundaryJoins);
  result.optimizerInput.outputCallback = createOutputLogger(copy.callback, copy, logger);
  setTotalEndTime(input, result.optimizerInput.optimizerMetaData);
  result.problemType = FactoryInput::PROBLEM_OPTIMIZATION;

  // 9.
  if (raiseOrder)
    result.integratorInput.order = FIRST_FORWARD;
  return result;
}

void InputConverter::addMultipleShootingConstraints(UserInput::Input& workingCopy,
                                                    const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    workingCopy.optimizerInput.globalConstraints.emplace_back(
        name, UserInput::ConstraintInput::MULTIPLE_SHOOTING);
  }
}

void InputConverter::addMultipleShootingInitialValues(
    std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
    const std::vector<std::string>& names) {
  for (std::size_t s = 1; s < stages.size(); ++s) {
    FactoryInput::IntegratorMetaDataInput& stage = stages[s];
    // Each stage's own model: two models may order their variables
    // differently, and the index must be that of the model integrated.
    const std::shared_ptr<GenericEso>& model = stage.eso;
    std::vector<std::string> variableNames;
    getVariableNames(variableNames, model);
    const int n = model->getNumVariables();
    std::vector<double> lower, upper;
    modelBounds(*model, lower, upper);

    for (const std::string& name : names) {
      const int index = getVariableIndex(variableNames, name);
      if (index >= n)
        throw VariableNotFoundException(name);
      const bool given = std::any_of(
          stage.initialValues.begin(), stage.initialValues.end(),
          [index](const FactoryInput::ParameterInput& p) { return p.esoIndex == index; });
      if (!given)
        addShootingInitialValue(stage, s, index, lower, upper);
    }
  }
}

std::vector<std::string> InputConverter::getDifferentialStateNames(
    const std::vector<FactoryInput::IntegratorMetaDataInput>& stages) {
  if (stages.empty())
    throw inputWithoutStages();
  const std::shared_ptr<GenericEso>& model = stages.front().eso;
  const std::vector<int> indices = model_lists::differentialVariables(*model);
  std::vector<std::string> names;
  names.reserve(indices.size());
  for (int index : indices)
    names.push_back(model->getVariableName(index));
  return names;
}
