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
    counts.pathConstrained =
        counts.pathConstrained || constraint.type == UserInput::ConstraintInput::PATH;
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

}  // namespace input_checks
