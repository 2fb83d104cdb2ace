// The conversion of the internal result into the public one.

#include "input_conversion/IOConversions.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input_conversion/ConstraintPoints.hpp"
#include "input_conversion/InputTotals.hpp"
#include "input_conversion/StageFacts.hpp"
#include "metadata/integrator/FactoryInputParameter.hpp"

namespace {

// The sum of the objective values the stages that treat their objective
// record, negated when `input` maximises: the value an optimizer would have
// minimised.
double recordedObjectiveSum(const UserInput::Input& input,
                            const std::vector<UserOutput::StageOutput>& stages) {
  double sum = 0.0;
  for (const UserOutput::StageOutput& stage : stages) {
    const std::vector<UserOutput::ConstraintGridOutput>& grids = stage.optimizer.objective.grids;
    if (stage.treatObjective && !grids.empty() && !grids.front().values.empty())
      sum += grids.front().values.front();
  }
  // 0.0 - sum: a maximisation without a value reads 0, not -0.
  return input.optimizerInput.optimizationMode == UserInput::OptimizerInput::Maximize ? 0.0 - sum
                                                                                      : sum;
}

using Parameter = UserOutput::ParameterOutput;
using Constraint = UserOutput::ConstraintOutput;

// Bounds (and values on them) closer than this count as equal when the
// multipliers are sorted out.
constexpr double kBoundTolerance = 1e-10;

Parameter::ParameterType parameterType(UserInput::ParameterInput::ParameterType type) {
  switch (type) {
    case UserInput::ParameterInput::INITIAL:
      return Parameter::INITIAL;
    case UserInput::ParameterInput::TIME_INVARIANT:
      return Parameter::TIME_INVARIANT;
    case UserInput::ParameterInput::DURATION:
      return Parameter::DURATION;
    default:
      return Parameter::PROFILE;
  }
}

Parameter::ParameterSensitivityType sensitivityType(
    UserInput::ParameterInput::ParameterSensitivityType type) {
  switch (type) {
    case UserInput::ParameterInput::FRACTIONAL:
      return Parameter::FRACTIONAL;
    case UserInput::ParameterInput::NO:
      return Parameter::NO;
    default:
      return Parameter::FULL;
  }
}

// The public parameter before any record is looked at: what the input says
// of it (bounds and types); every other field keeps its default.
Parameter parameterFromInputBounds(const UserInput::ParameterInput& input) {
  Parameter converted;
  converted.lowerBound = input.lowerBound;
  converted.upperBound = input.upperBound;
  converted.paramType = parameterType(input.paramType);
  converted.sensType = sensitivityType(input.sensType);
  return converted;
}

// A parameter the internal result holds no record of: reported as given.
Parameter parameterFromInput(const UserInput::ParameterInput& input) {
  Parameter converted = parameterFromInputBounds(input);
  converted.name = input.name;
  converted.value = input.value;
  return converted;
}

Constraint::ConstraintType constraintType(UserInput::ConstraintInput::ConstraintType type) {
  switch (type) {
    case UserInput::ConstraintInput::PATH:
      return Constraint::PATH;
    case UserInput::ConstraintInput::POINT:
      return Constraint::POINT;
    case UserInput::ConstraintInput::ENDPOINT:
      return Constraint::ENDPOINT;
    case UserInput::ConstraintInput::MULTIPLE_SHOOTING:
      return Constraint::MULTIPLE_SHOOTING;
  }
  throw std::invalid_argument("Unknown constraint type.");
}

// Whether the internal point `point` belongs to the constraint `c` of the
// same name.
bool pointBelongsTo(const UserInput::ConstraintInput& c,
                    const TevoOutput::ConstraintOutput& point) {
  const std::optional<bool> owns = constraintOwnsPoint(c.type, c.timePoint, point.time);
  if (!owns)
    throw std::invalid_argument("unknown constraint type");
  return *owns;
}

bool differs(double a, double b) {
  return std::fabs(a - b) > kBoundTolerance;
}

// A member of a record that is converted: copied from a const record, taken
// over from one that is not.
template <class T>
const T& take(const T& member) {
  return member;
}
template <class T>
T&& take(T& member) {
  return std::move(member);
}

template <class Grid>
UserOutput::StateGridOutput convertStateGrid(Grid& grid) {
  UserOutput::StateGridOutput converted;
  converted.timePoints = take(grid.timePoints);
  converted.values = take(grid.values);
  return converted;
}

template <class State>
UserOutput::StateOutput stateOf(State& state) {
  UserOutput::StateOutput converted;
  converted.name = state.name;
  converted.esoIndex = state.esoIndex;
  converted.grid = convertStateGrid(state.grid);
  return converted;
}

template <class Sensitivity>
UserOutput::FirstSensitivityOutput sensitivityOf(Sensitivity& sensitivity) {
  UserOutput::FirstSensitivityOutput converted;
  converted.mapParamsCols = take(sensitivity.mapParamsCols);
  converted.mapConstrRows = take(sensitivity.mapConstrRows);
  converted.values = take(sensitivity.values);
  return converted;
}

}  // namespace

// ------------------------------------------------------------ the result

bool forwardSensitivitiesForReverseOrder(const UserInput::IntegratorInput& integrator) {
  return integrator.type == UserInput::IntegratorInput::IDAS &&
         integrator.order == UserInput::IntegratorInput::FIRST_REVERSE;
}

UserOutput::Output IOConversions::convertOutput(const UserInput::Input& input,
                                                const TevoOutput::Output& output) const {
  return convertAll(input, output);
}

UserOutput::Output IOConversions::convertOutput(const UserInput::Input& input,
                                                TevoOutput::Output&& output) const {
  return convertAll(input, output);
}

template <class Output>
UserOutput::Output IOConversions::convertAll(const UserInput::Input& input,
                                             Output& output) const {
  const UserInput::Input completed = completeStageParameters(input);
  UserOutput::Output converted = convertOneOutput(input, completed, output);
  // 6. The history entries are whole results without a history of their own.
  converted.solutionHistory.reserve(output.outputHistory.size());
  for (auto& entry : output.outputHistory)
    converted.solutionHistory.push_back(convertOneOutput(input, completed, entry));
  return converted;
}

template <class Output>
UserOutput::Output IOConversions::convertOneOutput(const UserInput::Input& input,
                                                   const UserInput::Input& completed,
                                                   Output& output) const {
  UserOutput::Output converted;
  // 1. The integrator as the input chose it.
  switch (input.integratorInput.order) {
    case UserInput::IntegratorInput::FIRST_FORWARD:
      converted.integratorOutput.order = UserOutput::IntegratorOutput::FIRST_FORWARD;
      break;
    case UserInput::IntegratorInput::FIRST_REVERSE:
      converted.integratorOutput.order = UserOutput::IntegratorOutput::FIRST_REVERSE;
      break;
    case UserInput::IntegratorInput::SECOND_REVERSE:
      converted.integratorOutput.order = UserOutput::IntegratorOutput::SECOND_REVERSE;
      break;
    default:
      converted.integratorOutput.order = UserOutput::IntegratorOutput::ZEROTH;
      break;
  }
  switch (input.integratorInput.type) {
    case UserInput::IntegratorInput::LIMEX:
      converted.integratorOutput.type = UserOutput::IntegratorOutput::LIMEX;
      break;
    case UserInput::IntegratorInput::IDAS:
      converted.integratorOutput.type = UserOutput::IntegratorOutput::IDAS;
      break;
    default:
      converted.integratorOutput.type = UserOutput::IntegratorOutput::LUMO;
      break;
  }

  // 2.-3.
  converted.optimizerOutput = convertOptimizerOutput(input.optimizerInput, output);
  converted.runningMode = convertRunningMode(input);

  // 4.-5. One public stage per internal one; the input names what each is.
  if (output.stages.size() > completed.stages.size()) {
    throw std::invalid_argument("The result holds " + std::to_string(output.stages.size()) +
                                " stages, but its input only " +
                                std::to_string(completed.stages.size()) +
                                "; a result converts only with the input it was computed from.");
  }
  converted.stages.reserve(output.stages.size());
  const bool adjointsComputed = !forwardSensitivitiesForReverseOrder(input.integratorInput);
  for (std::size_t i = 0; i < output.stages.size(); ++i) {
    converted.stages.push_back(convertStage(completed.stages[i], output.stages[i]));
    converted.stages.back().esoPtr = input.stages[i].esoPtr;
    // The objective of a stage that leaves it out of the problem
    // (treatObjective false) is recorded for its row in the stage's
    // sensitivity records only: its record names it, without a value that
    // would read as part of the problem's objective. A call that runs no
    // optimizer (a sensitivity integration, a second-order simulation)
    // counts no objective either, but its stages record the value of the
    // objective they name, beside its sensitivities. (A plain simulation has
    // no optimizer side and keeps its default record.)
    if (input_checks::recordsSensitivities(input) && !completed.stages[i].treatObjective) {
      const UserInput::ConstraintInput& objective = completed.stages[i].optimizer.objective;
      converted.stages.back().optimizer.objective = convertConstraintOutput(objective, {});
    }
    // The records of an integrator that computed no adjoints would be
    // zeros that read as adjoints.
    if (!adjointsComputed)
      converted.stages.back().integrator.adjoints.clear();
  }

  // A call that runs no optimizer has no optimizer's value: its objective
  // is the sum of the values its stages record, with the sign an optimizer
  // would have minimised (0 for a plain simulation, whose records hold none).
  if (!stage_facts::runsAnOptimizer(input))
    converted.optimizerOutput.objVal = recordedObjectiveSum(input, converted.stages);

  // 7.
  converted.totalEndTimeLowerBound = input.totalEndTimeLowerBound;
  converted.totalEndTimeUpperBound = input.totalEndTimeUpperBound;
  converted.finalIntegration = input.finalIntegration;
  converted.solutionTime = output.solutionTime;
  return converted;
}

UserOutput::OptimizerOutput IOConversions::convertOptimizerOutput(
    const UserInput::OptimizerInput& optimizerInput, const TevoOutput::Output& output) const {
  const TevoOutput::OptimizerOutput& o = output.optimizerOutput;
  UserOutput::OptimizerOutput converted;
  converted.resultFlag = convertResultFlag(o.resultFlag);
  converted.type = convertOptimizerType(optimizerInput.type);
  converted.intermConstrVio = o.intermConstrVio;
  converted.secondOrder.indicesHessian = o.hessianIndices;
  converted.secondOrder.values = o.hessian;
  converted.secondOrder.constParamHessian = o.constParamHessian;
  converted.secondOrder.compositeAdjoints = o.compositeAdjoints;
  converted.objVal = o.objectiveValue;
  return converted;
}

UserOutput::Output::RunningMode IOConversions::convertRunningMode(
    const UserInput::Input& input) const {
  switch (input.runningMode) {
    case UserInput::Input::SIMULATION:
      return UserOutput::Output::SIMULATION;
    case UserInput::Input::MULTIPLE_SHOOTING:
      return UserOutput::Output::MULTIPLE_SHOOTING;
    case UserInput::Input::SENSITIVITY_INTEGRATION:
      return UserOutput::Output::SENSITIVITY_INTEGRATION;
    default:
      return UserOutput::Output::SINGLE_SHOOTING;
  }
}

UserOutput::OptimizerOutput::ResultFlag IOConversions::convertResultFlag(
    TevoOutput::ResultFlag flag) const {
  using Flag = UserOutput::OptimizerOutput::ResultFlag;
  switch (flag) {
    case Flag::OK:
    case Flag::TOO_MANY_ITERATIONS:
    case Flag::INFEASIBLE:
    case Flag::WRONG_GRADIENTS:
    case Flag::NOT_OPTIMAL:
    case Flag::FAILED:
      return flag;
  }
  return Flag::FAILED;
}

UserOutput::OptimizerOutput::OptimizerType IOConversions::convertOptimizerType(
    UserInput::OptimizerInput::OptimizerType type) const {
  const int value = static_cast<int>(type);
  if (value < UserOutput::OptimizerOutput::SNOPT || value > UserOutput::OptimizerOutput::SLSQP)
    return UserOutput::OptimizerOutput::SNOPT;
  return static_cast<UserOutput::OptimizerOutput::OptimizerType>(value);
}

UserInput::Input IOConversions::completeStageParameters(const UserInput::Input& input) const {
  // A parameter is known by its name and whether it is an initial value.
  const auto keyOf = [](const UserInput::ParameterInput& p) {
    return (p.paramType == UserInput::ParameterInput::INITIAL ? "I:" : "P:") + p.name;
  };
  UserInput::Input completed = input;
  // The parameters with sensitivities of the stages before the current one,
  // each name (and kind) at its first appearance, in stage order: what a
  // stage is completed with is this list less what it lists itself, so a
  // chain is completed in time proportional to what it is given, not to the
  // square of its stages.
  std::vector<const UserInput::ParameterInput*> carried;
  std::unordered_set<std::string> carriedKeys;
  for (std::size_t k = 0; k < input.stages.size(); ++k) {
    std::vector<UserInput::ParameterInput>& list = completed.stages[k].integrator.parameters;
    if (!carried.empty()) {
      std::unordered_set<std::string> own;
      for (const UserInput::ParameterInput& q : input.stages[k].integrator.parameters)
        own.insert(keyOf(q));
      for (const UserInput::ParameterInput* p : carried) {
        if (own.count(keyOf(*p)) == 0)
          list.push_back(*p);
      }
    }
    for (const UserInput::ParameterInput& p : input.stages[k].integrator.parameters) {
      if (p.sensType != UserInput::ParameterInput::NO && carriedKeys.insert(keyOf(p)).second)
        carried.push_back(&p);
    }
  }
  return completed;
}

// ------------------------------------------------------------ one stage

UserOutput::StageOutput IOConversions::convertStageOutput(
    const UserInput::StageInput& stage, const TevoOutput::StageOutput& stageOutput) const {
  return convertStage(stage, stageOutput);
}

template <class Stage>
UserOutput::StageOutput IOConversions::convertStage(const UserInput::StageInput& stage,
                                                    Stage& stageOutput) const {
  UserOutput::StageOutput converted;
  converted.eso.model = stage.eso.model;
  switch (stage.eso.type) {
    case UserInput::EsoInput::MAVO2:
      converted.eso.type = UserOutput::EsoOutput::MAVO2;
      break;
    case UserInput::EsoInput::FMI:
      converted.eso.type = UserOutput::EsoOutput::FMI;
      converted.eso.relativeFmuTolerance = stage.eso.relativeFmuTolerance;
      break;
    default:
      converted.eso.type = UserOutput::EsoOutput::MAVO;
      break;
  }
  converted.integrator = convertIntegratorStage(stage.integrator, stageOutput.integrator);
  converted.mapping = convertMappingOutput(stage.mapping);
  converted.treatObjective = stage.treatObjective;
  converted.optimizer = convertOptimizerStageOutput(stage.optimizer, stageOutput.optimizer);
  return converted;
}

UserOutput::MappingOutput IOConversions::convertMappingOutput(
    const UserInput::MappingInput& mapping) const {
  UserOutput::MappingOutput converted;
  converted.fullStateMapping = mapping.fullStateMapping;
  converted.stateNameMapping = mapping.stateNameMapping;
  return converted;
}

UserOutput::IntegratorStageOutput IOConversions::convertIntegratorStageOutput(
    const UserInput::IntegratorStageInput& stageInput,
    const TevoOutput::IntegratorStageOutput& stageOutput) const {
  return convertIntegratorStage(stageInput, stageOutput);
}

template <class Stage>
UserOutput::IntegratorStageOutput IOConversions::convertIntegratorStage(
    const UserInput::IntegratorStageInput& stageInput, Stage& stageOutput) const {
  UserOutput::IntegratorStageOutput converted;
  // 1.-4. Durations, states and adjoints, one public record per internal one.
  for (auto& duration : stageOutput.durations)
    converted.durations.push_back(convertParameter(stageInput.duration, duration));
  for (auto& state : stageOutput.states)
    converted.states.push_back(stateOf(state));
  for (auto& adjoint : stageOutput.adjoints)
    converted.adjoints.push_back(convertStateGrid(adjoint));
  converted.adjoints2ndOrder = convertStateGrid(stageOutput.adjoints2ndOrder);

  // 5. The input's parameters, each with the record of its name. Not every
  // parameter has one (a duration listed among the parameters is dropped by
  // the input conversion), so matching by position would shift every later
  // parameter onto its neighbour's record. A control record serves one
  // parameter at most.
  // A record taken over serves one parameter only: an initial value's by
  // the name that no other initial value of the stage has, a control's as
  // the one it has been taken for.
  std::vector<bool> taken(stageOutput.parameters.size(), false);
  for (const UserInput::ParameterInput& parameter : stageInput.parameters) {
    auto* record = static_cast<decltype(&stageOutput.parameters.front())>(nullptr);
    if (parameter.paramType == UserInput::ParameterInput::INITIAL) {
      const auto found = std::find_if(
          stageOutput.initialValues.begin(), stageOutput.initialValues.end(),
          [&](const TevoOutput::ParameterOutput& r) { return r.name == parameter.name; });
      if (found != stageOutput.initialValues.end())
        record = &*found;
    } else {
      for (std::size_t k = 0; k < stageOutput.parameters.size(); ++k) {
        if (!taken[k] && stageOutput.parameters[k].name == parameter.name) {
          taken[k] = true;
          record = &stageOutput.parameters[k];
          break;
        }
      }
    }
    converted.parameters.push_back(record != nullptr ? convertParameter(parameter, *record)
                                                     : parameterFromInput(parameter));
  }
  return converted;
}

UserOutput::ParameterOutput IOConversions::convertParameterOutput(
    const UserInput::ParameterInput& parameterInput,
    const TevoOutput::ParameterOutput& record) const {
  return convertParameter(parameterInput, record);
}

template <class Record>
UserOutput::ParameterOutput IOConversions::convertParameter(
    const UserInput::ParameterInput& parameterInput, Record& record) const {
  UserOutput::ParameterOutput converted = parameterFromInputBounds(parameterInput);
  // 1. The grids, with no interval count or bounds of the input's: after a
  // grid adaptation the input's grids no longer describe the record's.
  const UserInput::ParameterGridInput plainGrid(1,
                                                UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  if (parameterInput.grids.empty() && !record.grids.empty()) {
    converted.grids.push_back(convertParameterGrid(plainGrid, record.grids.front()));
  } else {
    for (auto& grid : record.grids) {
      // Counted before the grid's points may be taken over.
      const unsigned intervals =
          grid.timePoints.empty() ? 0u : static_cast<unsigned>(grid.timePoints.size() - 1);
      converted.grids.push_back(convertParameterGrid(plainGrid, grid));
      converted.grids.back().numIntervals = intervals;
    }
  }
  // 2.
  converted.name = record.name;
  converted.lagrangeMultiplier = record.lagrangeMultiplier;
  converted.value = record.value;
  return converted;
}

UserOutput::ParameterGridOutput IOConversions::convertParameterGridOutput(
    const UserInput::ParameterGridInput& gridInput,
    const TevoOutput::ParameterGridOutput& grid) const {
  return convertParameterGrid(gridInput, grid);
}

template <class Grid>
UserOutput::ParameterGridOutput IOConversions::convertParameterGrid(
    const UserInput::ParameterGridInput& gridInput, Grid& grid) const {
  UserOutput::ParameterGridOutput converted;
  converted.approximationType = grid.approximation == FactoryInput::APPROXIMATION_PIECEWISE_LINEAR
                                    ? UserOutput::ParameterGridOutput::PIECEWISE_LINEAR
                                    : UserOutput::ParameterGridOutput::PIECEWISE_CONSTANT;
  converted.firstSensitivities.reserve(grid.firstSensitivities.size());
  for (auto& sensitivity : grid.firstSensitivities)
    converted.firstSensitivities.push_back(sensitivityOf(sensitivity));
  converted.duration = grid.duration;
  converted.timePoints = take(grid.timePoints);
  converted.lagrangeMultiplier = take(grid.lagrangeMultipliers);
  converted.hasFreeDuration = grid.hasFreeDuration;
  converted.isFixed = grid.isFixed;
  converted.values = take(grid.values);
  converted.numIntervals = gridInput.numIntervals;
  converted.lowerBounds = gridInput.lowerBounds;
  converted.upperBounds = gridInput.upperBounds;
  return converted;
}

const TevoOutput::ParameterOutput* IOConversions::findParameterOutput(
    const std::vector<TevoOutput::ParameterOutput>& records, const std::string& name) const {
  const auto found =
      std::find_if(records.begin(), records.end(),
                   [&](const TevoOutput::ParameterOutput& record) { return record.name == name; });
  return found == records.end() ? nullptr : &*found;
}

UserOutput::StateOutput IOConversions::convertStateOutput(
    const TevoOutput::StateOutput& state) const {
  return stateOf(state);
}

UserOutput::FirstSensitivityOutput IOConversions::convertFirstSensitivityOutput(
    const TevoOutput::FirstSensitivityOutput& sensitivity) const {
  return sensitivityOf(sensitivity);
}

// ------------------------------------------------------------ constraints

UserOutput::OptimizerStageOutput IOConversions::convertOptimizerStageOutput(
    const UserInput::OptimizerStageInput& stageInput,
    const TevoOutput::OptimizerStageOutput& stageOutput) const {
  UserOutput::OptimizerStageOutput converted;
  // 1.-2. A stage whose objective does not count (treatObjective false, or
  // a sensitivity integration) records it at the model's first variable when
  // it names no state: that record must not be reported under the name the
  // input gives.
  std::vector<TevoOutput::ConstraintOutput> objectivePoints;
  if (stageOutput.objective.name == stageInput.objective.name)
    objectivePoints.push_back(stageOutput.objective);
  converted.objective = convertConstraintOutput(stageInput.objective, objectivePoints);
  for (const TevoOutput::CustomObjectiveOutput& custom : stageOutput.customObjectives) {
    UserOutput::CustomObjectiveOutput entry;
    entry.name = custom.name;
    entry.value = custom.value;
    entry.firstSensitivity = convertFirstSensitivityOutput(custom.firstSensitivity);
    converted.customObjectives.push_back(std::move(entry));
  }
  // 3. One entry per constraint of the input, from the points of its name
  // and type: one variable may be constrained several times.
  for (const UserInput::ConstraintInput& c : stageInput.constraints) {
    std::vector<TevoOutput::ConstraintOutput> points;
    for (const TevoOutput::ConstraintOutput& point : stageOutput.nonlinearConstraints) {
      if (point.name == c.name && pointBelongsTo(c, point))
        points.push_back(point);
    }
    converted.nonlinearConstraints.push_back(convertConstraintOutput(c, std::move(points)));
  }
  return converted;
}

UserOutput::ConstraintOutput IOConversions::convertConstraintOutput(
    const UserInput::ConstraintInput& constraintInput,
    std::vector<TevoOutput::ConstraintOutput> points) const {
  // 1.
  std::stable_sort(points.begin(), points.end(),
                   [](const TevoOutput::ConstraintOutput& a,
                      const TevoOutput::ConstraintOutput& b) { return a.time < b.time; });
  // 2.
  UserOutput::ConstraintOutput converted;
  converted.lowerBound = constraintInput.lowerBound;
  converted.upperBound = constraintInput.upperBound;
  converted.lowerScaling = constraintInput.lowerScaling;
  converted.upperScaling = constraintInput.upperScaling;
  converted.name = constraintInput.name;
  converted.type = constraintType(constraintInput.type);

  // 3.-4. One grid of all points. A multiplier belongs to a bound of the
  // user's constraint only where the optimizer used that bound, or where the
  // value sits on the other one.
  const double lo = converted.lowerBound;
  const double up = converted.upperBound;
  UserOutput::ConstraintGridOutput grid;
  grid.timePoints.reserve(points.size());
  grid.values.reserve(points.size());
  grid.lagrangeMultiplier.reserve(points.size());
  for (const TevoOutput::ConstraintOutput& point : points) {
    grid.timePoints.push_back(point.time);
    grid.values.push_back(point.value);
    const bool foreignLower = differs(point.lowerBound, lo) && differs(point.value, up);
    const bool foreignUpper = differs(point.upperBound, up) && differs(point.value, lo);
    grid.lagrangeMultiplier.push_back(foreignLower || foreignUpper ? 0.0
                                                                   : point.lagrangeMultiplier);
  }
  converted.grids.push_back(std::move(grid));
  return converted;
}
