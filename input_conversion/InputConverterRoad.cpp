// The conversion entry: the course for each running mode, and what multiple
// shooting adds.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "input_conversion/OutputLogger.hpp"
#include "input_conversion/ShootingJoins.hpp"
#include "input_conversion/StageFacts.hpp"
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
// stages[`s`] (`stage`, s > 0), which the mapping of the stage before hands
// a value onto; its start value the model's, its bounds the model's
// (`lower`, `upper`: all of the model's variables).
void addShootingInitialValue(FactoryInput::IntegratorMetaDataInput& stage, std::size_t s, int index,
                             const std::vector<double>& lower, const std::vector<double>& upper) {
  GenericEso& model = *stage.eso;
  stage_facts::requireSettableStart(
      model, index, "multiple shooting, at the start of " + stage_facts::stageName(s) + ",",
      stage_facts::mappedStartRemedy(model.getVariableName(index),
                                     "stages[" + std::to_string(s - 1) + "].mapping"));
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

// Multiple shooting: the joins at every boundary (shooting_joins::
// joinsAtBoundary), found before multiple shooting adds its initial values
// (`stages` holds the host's own), one list per boundary.
std::vector<std::vector<shooting_joins::Join>> joinsAtBoundaries(
    const std::vector<UserInput::StageInput>& userStages,
    const std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
    const std::vector<shooting_joins::NameRecord>& records) {
  std::vector<std::vector<shooting_joins::Join>> joins;
  for (std::size_t k = 0; k + 1 < stages.size() && k < userStages.size(); ++k)
    joins.push_back(shooting_joins::joinsAtBoundary(userStages[k].mapping, *stages[k].eso,
                                                    *stages[k + 1].eso, stages[k + 1].initialValues,
                                                    records));
  return joins;
}

// What the optimizer metadata makes of `joins` (per boundary) beside the
// MULTIPLE_SHOOTING records of `records`: each join that is no record's
// join by name is a join of its boundary, and each record whose join by
// name is none of a boundary's joins joins nothing there. A join that takes
// the place of a record's join by name (the mapping hands another state
// onto the record's variable) starts with the multiplier the host gave that
// record for its boundary (`globalConstraints`).
void joinsForTheOptimizer(const std::vector<std::vector<shooting_joins::Join>>& joins,
                          const std::vector<shooting_joins::NameRecord>& records,
                          const std::vector<UserInput::ConstraintInput>& globalConstraints,
                          const std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
                          FactoryInput::OptimizerMetaDataInput& container) {
  const auto hostMultiplier = [&](const std::string& name, std::size_t k) {
    for (const UserInput::ConstraintInput& host : globalConstraints)
      if (host.type == UserInput::ConstraintInput::MULTIPLE_SHOOTING && host.name == name)
        return k < host.lagrangeMultiplierVector.size() ? host.lagrangeMultiplierVector[k] : 0.0;
    return 0.0;
  };
  for (std::size_t k = 0; k < joins.size(); ++k) {
    std::vector<bool> joinedByName(records.size(), false);
    for (const shooting_joins::Join& join : joins[k]) {
      if (join.record >= 0) {
        joinedByName[static_cast<std::size_t>(join.record)] = true;
        continue;
      }
      FactoryInput::BoundaryJoin boundaryJoin{static_cast<unsigned>(k), join.endIndex,
                                              join.startIndex, 0.0};
      const std::string name = stages[k + 1].eso->getVariableName(join.startIndex);
      boundaryJoin.lagrangeMultiplier = hostMultiplier(name, k);
      container.boundaryJoins.push_back(boundaryJoin);
    }
    for (std::size_t r = 0; r < records.size(); ++r)
      if (!joinedByName[r])
        container.unjoinedRecords.push_back({static_cast<unsigned>(k), records[r].esoIndex});
  }
}

}  // namespace

FactoryInput::Input InputConverter::createFactoryInput(const UserInput::Input& input) {
  // Without a problem type the run factory would build nothing.
  const Mode mode = input.runningMode;
  requireKnownRunningMode(mode);
  // A path or library key with a NUL would reach the system cut short.
  input_checks::checkNoNulCharacters(input);
  // Only multiple shooting joins stages by MULTIPLE_SHOOTING constraints; in
  // another call that converts its optimizer side they would change the
  // problem, and a plain simulation would ignore them. Refused alike, before
  // a model is loaded.
  if (mode != UserInput::Input::MULTIPLE_SHOOTING)
    shooting_joins::refuseJoinsOutsideMultipleShooting(input);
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

  std::vector<std::vector<shooting_joins::Join>> joins;
  std::vector<shooting_joins::NameRecord> records;
  if (mode == UserInput::Input::MULTIPLE_SHOOTING) {
    std::vector<FactoryInput::IntegratorMetaDataInput>& stages = integ.integratorMetaData.stages;
    const std::vector<std::string> names = getDifferentialStateNames(stages);
    // What single shooting hands over, refused where the host's own joins
    // ask for more, before anything runs.
    records =
        shooting_joins::nameRecords(*stages.front().eso, input.optimizerInput.globalConstraints);
    joins = joinsAtBoundaries(input.stages, stages, records);
    shooting_joins::requireHostJoinsMade(input.optimizerInput.globalConstraints, input.stages,
                                         records, joins);
    // The records of the joins, where there are any: a call that joins
    // nothing has no constraint of them, as in single shooting.
    const bool joinsAny = std::any_of(joins.begin(), joins.end(),
                                      [](const auto& boundary) { return !boundary.empty(); });
    if (joinsAny)
      addMultipleShootingConstraints(copy, names);
    addMultipleShootingInitialValues(stages, joins);
  }
  result.optimizerInput = createOptimizerInput(copy.optimizerInput, integ, copy);
  if (mode == UserInput::Input::MULTIPLE_SHOOTING)
    joinsForTheOptimizer(joins, records, input.optimizerInput.globalConstraints,
                         integ.integratorMetaData.stages, result.optimizerInput.optimizerMetaData);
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
  std::vector<UserInput::ConstraintInput>& global = workingCopy.optimizerInput.globalConstraints;
  // A record the host gave on a state already joins it, with the host's
  // start multipliers: a second would join it twice. (A set: the host's
  // records are looked at once, however many there are.)
  std::unordered_set<std::string> given;
  for (const UserInput::ConstraintInput& c : global)
    if (c.type == UserInput::ConstraintInput::MULTIPLE_SHOOTING)
      given.insert(c.name);
  for (const std::string& name : names) {
    if (given.insert(name).second)
      global.emplace_back(name, UserInput::ConstraintInput::MULTIPLE_SHOOTING);
  }
}

void InputConverter::addMultipleShootingInitialValues(
    std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
    const std::vector<std::vector<shooting_joins::Join>>& joins) {
  for (std::size_t k = 0; k < joins.size() && k + 1 < stages.size(); ++k) {
    if (joins[k].empty())
      continue;
    FactoryInput::IntegratorMetaDataInput& stage = stages[k + 1];
    std::vector<double> lower, upper;
    modelBounds(*stage.eso, lower, upper);
    for (const shooting_joins::Join& join : joins[k])
      addShootingInitialValue(stage, k + 1, join.startIndex, lower, upper);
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
