#include "input_conversion/InputTotals.hpp"

#include <algorithm>
#include <cmath>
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
  Count plotGridResolution = 0;
  Count explicitPlotPoints = 0;
  // The intermediate constraint check refines the gaps between the points
  // of path constraints only.
  bool pathConstrained = false;
  // The parameter with the most grid intervals, for the message.
  Count largestParameterIntervals = 0;
  std::string largestParameterField;
  std::string largestParameterName;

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

  for (const UserInput::ConstraintInput& constraint : stage.optimizer.constraints)
    counts.pathConstrained =
        counts.pathConstrained || constraint.type == UserInput::ConstraintInput::PATH;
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

// The intervals of a stage grid.
Count stageIntervals(const input_checks::StagePoints& points) {
  return points.grid.empty() ? 0 : points.grid.size() - 1;
}

// The points the intermediate constraint check adds to stage `counts`: up to
// numOfIntermPoints per interval of the stage grid, where the path
// constraints lie.
Count intermediatePoints(const UserInput::Input& input, const StageCounts& counts,
                         const input_checks::StagePoints& points) {
  if (!checksIntermediatePoints(input) || !counts.pathConstrained)
    return 0;
  return multiply(input.optimizerInput.adaptationOptions.numOfIntermPoints,
                  stageIntervals(points));
}

// The plot points of a stage that are not points of its stage grid, as the
// integration joins them: the uniform points j / plotGridResolution (0 < j
// < plotGridResolution), the explicit points and the stage end, each
// dropped when it lies closer than kPlotPointTolerance to a stage-grid
// point.
constexpr double kPlotPointTolerance = 1e-10;

Count plotPointsBesideTheGrid(const UserInput::IntegratorStageInput& stage,
                              const std::vector<double>& grid) {
  std::vector<double> plot;
  const unsigned resolution = stage.plotGridResolution;
  plot.reserve(resolution + stage.explicitPlotGrid.size());
  for (unsigned j = 1; j < resolution; ++j) plot.push_back(static_cast<double>(j) / resolution);
  plot.insert(plot.end(), stage.explicitPlotGrid.begin(), stage.explicitPlotGrid.end());
  plot.push_back(1.0);
  std::sort(plot.begin(), plot.end());
  Count beside = 0;
  double last = -1.0;
  for (double t : plot) {
    if (t - last < kPlotPointTolerance) continue;
    last = t;
    const auto next = std::lower_bound(grid.begin(), grid.end(), t);
    const bool onTheGrid = (next != grid.end() && *next - t < kPlotPointTolerance) ||
                           (next != grid.begin() && t - *(next - 1) < kPlotPointTolerance);
    if (!onTheGrid) beside = add(beside, 1);
  }
  return beside;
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

void checkIntermediateTotal(const UserInput::Input& input, const std::vector<StageCounts>& stages,
                            const std::vector<input_checks::StagePoints>& points) {
  if (!checksIntermediatePoints(input))
    return;
  const UserInput::AdaptationOptionsInput& adaptation = input.optimizerInput.adaptationOptions;
  Count total = 0;
  Count intervals = 0;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    total = add(total, intermediatePoints(input, stages[i], points[i]));
    if (stages[i].pathConstrained)
      intervals = add(intervals, stageIntervals(points[i]));
  }
  if (total <= limits::kMaxIntermediatePointsPerCall)
    return;
  std::size_t i = 0;
  for (std::size_t k = 1; k < stages.size(); ++k) {
    if (intermediatePoints(input, stages[k], points[k]) >
        intermediatePoints(input, stages[i], points[i]))
      i = k;
  }
  throw CallTotalAboveLimitException(
      "The intermediate constraint checks of this call", total, "points",
      "Input.optimizerInput.adaptationOptions.numOfIntermPoints = " +
          std::to_string(adaptation.numOfIntermPoints) + " times the " + std::to_string(intervals) +
          " stage-grid intervals of the stages with a path constraint",
      limits::kMaxIntermediatePointsPerCall,
      "The largest share: " + std::to_string(intermediatePoints(input, stages[i], points[i])) +
          " in " + stageField(i) + " (" + std::to_string(stageIntervals(points[i])) +
          " stage-grid intervals).");
}

}  // namespace

namespace input_checks {

void checkCallTotals(const UserInput::Input& input) {
  const std::vector<StageCounts> stages = countStages(input);
  checkIntervals(stages);
  checkPlotPoints(stages);
  if (checksIntermediatePoints(input))
    input_checks::checkIntermediatePoints(input.optimizerInput.adaptationOptions);
}

namespace {

// The points at which stage `i` records its states.
struct StatePoints {
  Count grid = 0;
  Count plot = 0;  // beside the stage grid
  Count intermediate = 0;
  Count all() const { return add(add(grid, plot), intermediate); }
};

StatePoints statePoints(const UserInput::Input& input, const StageCounts& counts,
                        const StagePoints& points, std::size_t i) {
  StatePoints state;
  state.grid = points.grid.size();
  state.plot = plotPointsBesideTheGrid(input.stages[i].integrator, points.grid);
  state.intermediate = intermediatePoints(input, counts, points);
  return state;
}

Count statesOf(const StagePoints& points) {
  return points.states > 0 ? static_cast<Count>(points.states) : 0;
}

void checkStateValues(const UserInput::Input& input, const std::vector<StageCounts>& stages,
                      const std::vector<StagePoints>& points) {
  std::vector<Count> values(stages.size());
  Count total = 0;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    values[i] = multiply(statesOf(points[i]), statePoints(input, stages[i], points[i], i).all());
    total = add(total, values[i]);
  }
  if (total <= limits::kMaxRecordedStateValues)
    return;
  const std::size_t i =
      static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
  const StatePoints state = statePoints(input, stages[i], points[i], i);
  throw CallTotalAboveLimitException(
      "The recorded states of this call", total, "values",
      "the states of each stage's model times its stage-grid, plot and intermediate points",
      limits::kMaxRecordedStateValues,
      "The largest share: " + std::to_string(values[i]) + " in " + stageField(i) + ": " +
          std::to_string(points[i].states) + " states at " + std::to_string(state.all()) +
          " points (" + std::to_string(state.grid) + " stage-grid points, " +
          std::to_string(state.plot) + " plot points beside them, " +
          std::to_string(state.intermediate) + " intermediate points).");
}

// What the items of a call cost at its peak, in bytes: fitted to the peaks
// of whole calls with their reports (benchmarks/README.md, "At the memory
// budget") and rounded up, so that the estimate lies above the peak of
// every call measured from a few hundred MB up (a call with sensitivities
// near the budget by 3 to 15 %). Those peaks were measured with the heap
// the runs freed handed back to the system; the allocator now keeps it
// resident beside the reports, which the estimate does not count. The documents are the largest
// part: a sensitivity column of a table the host gets is written with its
// parameter's index beside its values, so a table with a value per column
// (a path constraint: a row or two per time point) costs several times
// what a table of many rows (a multiple-shooting stage end) costs a value.
struct ItemCosts {
  double fixed;
  // Each stage: its model, records and reports; the model's work arrays
  // grow with the square of its states.
  double stage;
  double stageStateSquared;
  double gridPoint;
  double stateValue;
  double sensitivityValue;
  double listedValue;
  double listedColumn;
  double tableRow;
};

// A sensitivity integration, and an optimization, whose constraint
// Jacobian holds an entry per value and whose final integration merges a
// second result into the first.
constexpr ItemCosts kIntegrationCosts = {32e6, 27e3, 50.0, 320.0, 250.0, 20.0, 32.0, 180.0, 64.0};
constexpr ItemCosts kOptimizationCosts = {32e6, 27e3, 50.0, 320.0, 250.0, 20.0, 32.0, 225.0, 64.0};

// Every call with sensitivities but a sensitivity integration runs an
// optimizer (a second-order simulation the pseudo-optimizer).
bool optimizes(const UserInput::Input& input) {
  return recordsSensitivities(input) &&
         input.runningMode != UserInput::Input::SENSITIVITY_INTEGRATION;
}

std::string mebibytes(unsigned long long bytes) {
  return std::to_string(bytes / (1ull << 20) + (bytes % (1ull << 20) >= (1ull << 19) ? 1 : 0)) +
         " MiB";
}

void checkFootprint(const UserInput::Input& input, const std::vector<StagePoints>& points) {
  const CallFootprint footprint = callFootprint(input, points);
  if (footprint.bytes <= limits::kCallMemoryBudget)
    return;
  const std::vector<SensitivityShare> shares = recordedSensitivityShares(input, points);
  std::string share;
  if (!shares.empty() && footprint.sensitivityValues != 0) {
    std::size_t largest = 0;
    for (std::size_t k = 1; k < shares.size(); ++k) {
      if (shares[k].values > shares[largest].values)
        largest = k;
    }
    const SensitivityShare& s = shares[largest];
    share = "The largest share of sensitivities: " + std::to_string(s.values) + " in " +
            stageField(largest) + ": " + std::to_string(s.rows) + " values at its time points, of " +
            std::to_string(add(s.ownParameters, s.earlierParameters)) +
            " parameters with sensitivities (" + std::to_string(s.ownParameters) +
            " of the stage, " + std::to_string(s.earlierParameters) +
            " of the stages before it).";
  }
  throw CallAboveMemoryBudgetException(
      mebibytes(footprint.bytes),
      std::to_string(footprint.stateValues) + " state values and " +
          std::to_string(footprint.sensitivityValues) + " sensitivity values in " +
          std::to_string(footprint.sensitivityTables) + " tables of " +
          std::to_string(footprint.sensitivityTableRows) + " rows",
      mebibytes(limits::kCallMemoryBudget), share);
}

}  // namespace

bool recordsSensitivities(const UserInput::Input& input) {
  // Every optimization and sensitivity integration computes sensitivities
  // (the conversion raises the order ZEROTH to FIRST_FORWARD), and a
  // simulation only with second-order ones, which runs as one integration
  // of the pseudo-optimizer; a plain simulation records none.
  return input.runningMode != UserInput::Input::SIMULATION ||
         input.integratorInput.order == UserInput::IntegratorInput::SECOND_REVERSE;
}

void checkRecordedTotals(const UserInput::Input& input, const std::vector<StagePoints>& points) {
  const std::vector<StageCounts> stages = countStages(input);
  checkIntermediateTotal(input, stages, points);
  checkStateValues(input, stages, points);
  checkFootprint(input, points);
}

CallFootprint callFootprint(const UserInput::Input& input, const std::vector<StagePoints>& points) {
  CallFootprint footprint;
  footprint.stateValues = recordedStateValues(input, points);
  for (const SensitivityShare& share : recordedSensitivityShares(input, points)) {
    footprint.sensitivityValues = add(footprint.sensitivityValues, share.values);
    footprint.sensitivityTables = add(footprint.sensitivityTables, share.tables);
    footprint.sensitivityTableRows = add(footprint.sensitivityTableRows, share.tableRows);
    footprint.listedSensitivityValues = add(footprint.listedSensitivityValues, share.listedValues);
    footprint.listedSensitivityColumns =
        add(footprint.listedSensitivityColumns, share.listedColumns);
  }
  const ItemCosts& cost = optimizes(input) ? kOptimizationCosts : kIntegrationCosts;
  // In doubles: a count that stands at the largest stands above every
  // budget all the same.
  double bytes = cost.fixed + cost.stateValue * footprint.stateValues +
                 cost.sensitivityValue * footprint.sensitivityValues +
                 cost.listedValue * footprint.listedSensitivityValues +
                 cost.listedColumn * footprint.listedSensitivityColumns +
                 cost.tableRow * footprint.sensitivityTableRows;
  for (const StagePoints& stage : points) {
    const double states = static_cast<double>(statesOf(stage));
    bytes += cost.stage + cost.stageStateSquared * states * states +
             cost.gridPoint * static_cast<double>(stage.grid.size());
  }
  footprint.bytes = bytes >= 1.8e19 ? std::numeric_limits<Count>::max()
                                    : static_cast<Count>(std::ceil(bytes));
  return footprint;
}

unsigned long long recordedStateValues(const UserInput::Input& input,
                                       const std::vector<StagePoints>& points) {
  const std::vector<StageCounts> stages = countStages(input);
  Count total = 0;
  for (std::size_t i = 0; i < stages.size(); ++i)
    total = add(total,
                multiply(statesOf(points[i]), statePoints(input, stages[i], points[i], i).all()));
  return total;
}

unsigned long long recordedSensitivityValues(const UserInput::Input& input,
                                             const std::vector<StagePoints>& points) {
  Count total = 0;
  for (const SensitivityShare& share : recordedSensitivityShares(input, points))
    total = add(total, share.values);
  return total;
}

}  // namespace input_checks
