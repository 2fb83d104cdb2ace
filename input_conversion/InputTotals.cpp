#include "input_conversion/InputTotals.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "core/InputException.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"

namespace {

namespace limits = UserInput::Limits;
using Count = unsigned long long;

// Counts from a host's record: a sum or product that would not fit stands at
// the largest count, which every limit refuses.
Count add(Count a, Count b) {
  return a > std::numeric_limits<Count>::max() - b ? std::numeric_limits<Count>::max() : a + b;
}

Count multiply(Count a, Count b) {
  return b != 0 && a > std::numeric_limits<Count>::max() / b ? std::numeric_limits<Count>::max()
                                                             : a * b;
}

std::string stageField(std::size_t stage) {
  return "Input.stages[" + std::to_string(stage) + "]";
}

// What one stage of the record asks to be computed, before anything is.
struct StageCounts {
  // Grid intervals of the duration and of every parameter, sub-steps counted.
  Count gridIntervals = 0;
  // Times of the point constraints (and a point objective): each is a further
  // point of the stage grid.
  Count pointTimes = 0;
  Count plotGridResolution = 0;
  Count explicitPlotPoints = 0;
  // The intermediate constraint check refines the gaps between the points
  // of path constraints only.
  bool pathConstrained = false;
  // What the stage records with sensitivities: each path constraint at
  // every point of the stage grid, every other constraint at its one time
  // point.
  Count pathConstraints = 0;
  Count otherConstraints = 0;
  // Sensitivity columns of the stage's own parameters (sensType FULL or
  // FRACTIONAL): one per initial value and time-invariant parameter, one per
  // grid value of a control, one for the stage duration and one per grid of
  // free duration.
  Count sensitivityParameters = 0;
  // Initial values the host gave, with or without sensitivities: in
  // multiple shooting each takes the place of one that the conversion adds.
  Count initialValues = 0;
  // The parameter with the most grid intervals, for the message.
  Count largestParameterIntervals = 0;
  std::string largestParameterField;
  std::string largestParameterName;

  // The intervals of the stage grid.
  Count stageIntervals() const { return add(gridIntervals, pointTimes); }
  Count plotPoints() const { return add(plotGridResolution, explicitPlotPoints); }
};

// The intervals of one parameter's grids, each grid within its own limit
// (refused as the grid's conversion refuses it, naming the parameter).
Count parameterIntervals(const UserInput::ParameterInput& parameter) {
  Count intervals = 0;
  for (const UserInput::ParameterGridInput& grid : parameter.grids) {
    try {
      input_checks::checkGridSize(grid);
    } catch (const InputException& e) {
      throw parameterRuleBroken(parameter.name, e.what());
    }
    intervals = add(intervals, input_checks::gridIntervalCount(grid));
  }
  return intervals;
}

// The sensitivity columns of one parameter of a stage's list, as the stage
// numbers its sensitivity parameters: none without sensitivities, one for an
// initial value or a time-invariant parameter, one per value of each grid of
// a control (per interval when piecewise constant, per point when piecewise
// linear) and one per grid whose duration is free. A DURATION parameter in
// the list is dropped by the conversion.
Count sensitivityColumns(const UserInput::ParameterInput& parameter) {
  if (parameter.sensType == UserInput::ParameterInput::NO)
    return 0;
  switch (parameter.paramType) {
    case UserInput::ParameterInput::INITIAL:
    case UserInput::ParameterInput::TIME_INVARIANT:
      return 1;
    case UserInput::ParameterInput::PROFILE:
      break;
    default:
      return 0;
  }
  Count columns = 0;
  for (const UserInput::ParameterGridInput& grid : parameter.grids)
    columns = add(columns, add(input_checks::gridValueCount(grid), grid.hasFreeDuration ? 1 : 0));
  return columns;
}

StageCounts countStage(const UserInput::StageInput& stage, std::size_t index) {
  StageCounts counts;
  const UserInput::IntegratorStageInput& integrator = stage.integrator;
  const auto addParameter = [&](const UserInput::ParameterInput& parameter,
                                const std::string& field) {
    const Count intervals = parameterIntervals(parameter);
    counts.gridIntervals = add(counts.gridIntervals, intervals);
    if (intervals > counts.largestParameterIntervals) {
      counts.largestParameterIntervals = intervals;
      counts.largestParameterField = field;
      counts.largestParameterName = parameter.name;
    }
  };
  const std::string prefix = stageField(index) + ".integrator";
  addParameter(integrator.duration, prefix + ".duration");
  for (std::size_t p = 0; p < integrator.parameters.size(); ++p)
    addParameter(integrator.parameters[p], prefix + ".parameters[" + std::to_string(p) + "]");

  input_checks::checkPlotGridResolution(integrator.plotGridResolution);
  counts.plotGridResolution = integrator.plotGridResolution;
  counts.explicitPlotPoints = integrator.explicitPlotGrid.size();

  const UserInput::OptimizerStageInput& optimizer = stage.optimizer;
  if (optimizer.objective.type == UserInput::ConstraintInput::POINT)
    counts.pointTimes = add(counts.pointTimes, 1);
  for (const UserInput::ConstraintInput& constraint : optimizer.constraints) {
    if (constraint.type == UserInput::ConstraintInput::POINT)
      counts.pointTimes = add(counts.pointTimes, 1);
    const bool path = constraint.type == UserInput::ConstraintInput::PATH;
    counts.pathConstrained = counts.pathConstrained || path;
    if (path)
      counts.pathConstraints = add(counts.pathConstraints, 1);
    else
      counts.otherConstraints = add(counts.otherConstraints, 1);
  }

  if (integrator.duration.sensType != UserInput::ParameterInput::NO)
    counts.sensitivityParameters = add(counts.sensitivityParameters, 1);
  for (const UserInput::ParameterInput& parameter : integrator.parameters) {
    counts.sensitivityParameters = add(counts.sensitivityParameters, sensitivityColumns(parameter));
    if (parameter.paramType == UserInput::ParameterInput::INITIAL)
      counts.initialValues = add(counts.initialValues, 1);
  }
  return counts;
}

std::vector<StageCounts> countStages(const UserInput::Input& input) {
  std::vector<StageCounts> stages;
  stages.reserve(input.stages.size());
  for (std::size_t i = 0; i < input.stages.size(); ++i)
    stages.push_back(countStage(input.stages[i], i));
  return stages;
}

// An optimization whose adaptive strategy repeats it checks its path
// constraints on a finer grid after every iteration. A simulation with
// second-order sensitivities runs as an optimization of the pseudo-optimizer.
bool checksIntermediatePoints(const UserInput::Input& input) {
  const bool optimization =
      input.runningMode != UserInput::Input::SIMULATION ||
      input.integratorInput.order == UserInput::IntegratorInput::SECOND_REVERSE;
  return optimization && input.optimizerInput.adaptationOptions.adaptiveStrategy !=
                             UserInput::AdaptationOptionsInput::NOADAPTATION;
}

// The points the intermediate constraint check adds to stage `counts`: up to
// numOfIntermPoints per interval of the stage grid, where the path
// constraints lie.
Count intermediatePoints(const UserInput::Input& input, const StageCounts& counts) {
  if (!checksIntermediatePoints(input) || !counts.pathConstrained)
    return 0;
  return multiply(input.optimizerInput.adaptationOptions.numOfIntermPoints,
                  counts.stageIntervals());
}

// The index of the stage with the largest `count`, the first of equals.
template <class Measure>
std::size_t largestStage(const std::vector<StageCounts>& stages, Measure&& count) {
  std::size_t largest = 0;
  for (std::size_t i = 1; i < stages.size(); ++i) {
    if (count(stages[i]) > count(stages[largest]))
      largest = i;
  }
  return largest;
}

void checkIntervals(const std::vector<StageCounts>& stages) {
  Count total = 0;
  for (const StageCounts& stage : stages)
    total = add(total, stage.gridIntervals);
  if (total <= limits::kMaxIntervalsPerCall)
    return;
  // The parameter with the most intervals in the whole call.
  const StageCounts& largest = stages[largestStage(
      stages, [](const StageCounts& s) { return s.largestParameterIntervals; })];
  throw CallTotalAboveLimitException(
      "The grids of this call", total, "intervals",
      "numIntervals, or timePoints.size() - 1, times pcresolution, of every grid in "
      "Input.stages[*].integrator",
      limits::kMaxIntervalsPerCall,
      "The largest share: " + std::to_string(largest.largestParameterIntervals) + " in " +
          largest.largestParameterField + ".grids ('" + largest.largestParameterName + "').");
}

void checkPlotPoints(const std::vector<StageCounts>& stages) {
  Count total = 0;
  for (const StageCounts& stage : stages)
    total = add(total, stage.plotPoints());
  if (total <= limits::kMaxPlotPointsPerCall)
    return;
  const std::size_t i = largestStage(stages, [](const StageCounts& s) { return s.plotPoints(); });
  throw CallTotalAboveLimitException(
      "The plot grids of this call", total, "points",
      "plotGridResolution plus explicitPlotGrid.size() of every stage in "
      "Input.stages[*].integrator",
      limits::kMaxPlotPointsPerCall,
      "The largest share: " + std::to_string(stages[i].plotPoints()) + " in " + stageField(i) +
          ".integrator (plotGridResolution " + std::to_string(stages[i].plotGridResolution) +
          ", explicitPlotGrid.size() " + std::to_string(stages[i].explicitPlotPoints) + ").");
}

void checkIntermediatePoints(const UserInput::Input& input,
                             const std::vector<StageCounts>& stages) {
  if (!checksIntermediatePoints(input))
    return;
  const UserInput::AdaptationOptionsInput& adaptation = input.optimizerInput.adaptationOptions;
  input_checks::checkIntermediatePoints(adaptation);
  Count total = 0;
  Count intervals = 0;
  for (const StageCounts& stage : stages) {
    total = add(total, intermediatePoints(input, stage));
    if (stage.pathConstrained)
      intervals = add(intervals, stage.stageIntervals());
  }
  if (total <= limits::kMaxIntermediatePointsPerCall)
    return;
  const std::size_t i =
      largestStage(stages, [&input](const StageCounts& s) { return intermediatePoints(input, s); });
  throw CallTotalAboveLimitException(
      "The intermediate constraint checks of this call", total, "points",
      "Input.optimizerInput.adaptationOptions.numOfIntermPoints = " +
          std::to_string(adaptation.numOfIntermPoints) + " times the " + std::to_string(intervals) +
          " grid intervals of the stages with a path constraint",
      limits::kMaxIntermediatePointsPerCall,
      "The largest share: " + std::to_string(intermediatePoints(input, stages[i])) + " in " +
          stageField(i) + " (" + std::to_string(stages[i].stageIntervals()) + " grid intervals).");
}

// Every optimization and sensitivity integration computes sensitivities
// (the conversion raises the order ZEROTH to FIRST_FORWARD), and a
// simulation only with second-order ones, which runs as one integration of
// the pseudo-optimizer; a plain simulation records none.
bool recordsSensitivities(const UserInput::Input& input) {
  return input.runningMode != UserInput::Input::SIMULATION ||
         input.integratorInput.order == UserInput::IntegratorInput::SECOND_REVERSE;
}

// What stage k of a call with sensitivities records: `rows` values (its
// constraints, objective and shooting continuity at their time points),
// each with `ownColumns` sensitivities to the stage's own parameters and
// `earlierColumns` to those of the stages before it.
struct SensitivityShare {
  Count pathPoints = 0;   // path constraints times the stage-grid points
  Count pointValues = 0;  // every other constraint and the objective, one each
  Count shootingValues = 0;
  Count ownColumns = 0;
  Count earlierColumns = 0;

  Count rows() const { return add(add(pathPoints, pointValues), shootingValues); }
  Count columns() const { return add(ownColumns, earlierColumns); }
  Count values() const { return multiply(rows(), columns()); }
};

std::vector<SensitivityShare> sensitivityShares(const UserInput::Input& input,
                                                const std::vector<StageCounts>& stages,
                                                int shootingStates) {
  const bool shooting = input.runningMode == UserInput::Input::MULTIPLE_SHOOTING;
  const Count differential = shootingStates > 0 ? static_cast<Count>(shootingStates) : 0;
  // Every stage boundary joins the states of multiple shooting and the
  // host's own shooting constraints; the end of the earlier stage records
  // them.
  Count perBoundary = shooting ? differential : 0;
  for (const UserInput::ConstraintInput& constraint : input.optimizerInput.globalConstraints) {
    if (constraint.type == UserInput::ConstraintInput::MULTIPLE_SHOOTING)
      perBoundary = add(perBoundary, 1);
  }
  std::vector<SensitivityShare> shares(stages.size());
  Count earlier = 0;
  for (std::size_t k = 0; k < stages.size(); ++k) {
    const StageCounts& stage = stages[k];
    SensitivityShare& share = shares[k];
    share.pathPoints = multiply(stage.pathConstraints, add(stage.stageIntervals(), 1));
    // The objective is recorded at the stage end whether it counts or not.
    share.pointValues = add(stage.otherConstraints, 1);
    share.shootingValues = k + 1 < stages.size() ? perBoundary : 0;
    share.ownColumns = stage.sensitivityParameters;
    // Multiple shooting gives every later stage an initial value with
    // sensitivities for each differential state that the host left open.
    if (shooting && k > 0 && differential > stage.initialValues)
      share.ownColumns = add(share.ownColumns, differential - stage.initialValues);
    share.earlierColumns = earlier;
    earlier = add(earlier, share.ownColumns);
  }
  return shares;
}

}  // namespace

namespace input_checks {

void checkCallTotals(const UserInput::Input& input) {
  const std::vector<StageCounts> stages = countStages(input);
  checkIntervals(stages);
  checkPlotPoints(stages);
  checkIntermediatePoints(input, stages);
}

void checkRecordedStateValues(const UserInput::Input& input,
                              const std::vector<int>& statesPerStage) {
  const std::vector<StageCounts> stages = countStages(input);
  // Points at which stage i records its states: the stage grid, the plot
  // grid and the intermediate points, each with its start point.
  const auto gridPoints = [](const StageCounts& s) { return add(s.stageIntervals(), 1); };
  const auto plotPoints = [](const StageCounts& s) { return add(s.plotPoints(), 1); };
  const auto points = [&](const StageCounts& s) {
    return add(add(gridPoints(s), plotPoints(s)), intermediatePoints(input, s));
  };
  std::vector<Count> values(stages.size());
  Count total = 0;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const Count states = statesPerStage[i] > 0 ? static_cast<Count>(statesPerStage[i]) : 0;
    values[i] = multiply(states, points(stages[i]));
    total = add(total, values[i]);
  }
  if (total <= limits::kMaxRecordedStateValues)
    return;
  const std::size_t i =
      static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
  const StageCounts& stage = stages[i];
  throw CallTotalAboveLimitException(
      "The recorded states of this call", total, "values",
      "the states of each stage's model times its grid, plot and intermediate points",
      limits::kMaxRecordedStateValues,
      "The largest share: " + std::to_string(values[i]) + " in " + stageField(i) + ": " +
          std::to_string(statesPerStage[i]) + " states at " + std::to_string(points(stage)) +
          " points (" + std::to_string(gridPoints(stage)) + " grid points, " +
          std::to_string(plotPoints(stage)) + " plot points, " +
          std::to_string(intermediatePoints(input, stage)) + " intermediate points).");
}

unsigned long long recordedSensitivityValues(const UserInput::Input& input, int shootingStates) {
  if (!recordsSensitivities(input))
    return 0;
  Count total = 0;
  for (const SensitivityShare& share : sensitivityShares(input, countStages(input), shootingStates))
    total = add(total, share.values());
  return total;
}

void checkRecordedSensitivityValues(const UserInput::Input& input, int shootingStates) {
  const Count total = recordedSensitivityValues(input, shootingStates);
  if (total <= limits::kMaxRecordedSensitivityValues)
    return;
  const std::vector<SensitivityShare> shares =
      sensitivityShares(input, countStages(input), shootingStates);
  std::size_t largest = 0;
  for (std::size_t k = 1; k < shares.size(); ++k) {
    if (shares[k].values() > shares[largest].values())
      largest = k;
  }
  const SensitivityShare& share = shares[largest];
  throw CallTotalAboveLimitException(
      "The recorded sensitivities of this call", total, "values",
      "for each stage, the values of its constraints and objective in Input.stages[*].optimizer "
      "at their time points (a path constraint at every stage-grid point) and of its "
      "multiple-shooting constraints, times the parameters with sensitivities (sensType FULL or "
      "FRACTIONAL) in Input.stages[*].integrator of the stage and of every stage before it",
      limits::kMaxRecordedSensitivityValues,
      "The largest share: " + std::to_string(share.values()) + " in " + stageField(largest) +
          ": " + std::to_string(share.rows()) + " values (" + std::to_string(share.pathPoints) +
          " path-constraint points, " + std::to_string(share.pointValues) +
          " other constraint and objective values, " + std::to_string(share.shootingValues) +
          " multiple-shooting values) times " + std::to_string(share.columns()) +
          " parameters (" + std::to_string(share.ownColumns) + " of the stage, " +
          std::to_string(share.earlierColumns) + " of the stages before it).");
}

}  // namespace input_checks
