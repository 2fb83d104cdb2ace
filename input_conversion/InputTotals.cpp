#include "input_conversion/InputTotals.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "core/InputException.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "model/initialization/InitializationSolvers.hpp"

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
  // Each stage: its records and reports, whatever its model.
  double stage;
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
constexpr ItemCosts kIntegrationCosts = {32e6, 27e3, 320.0, 250.0, 20.0, 32.0, 180.0, 64.0};
constexpr ItemCosts kOptimizationCosts = {32e6, 27e3, 320.0, 250.0, 20.0, 32.0, 225.0, 64.0};

// What the model of a stage holds for the whole call, from its structure:
// per state its names, values, bounds and index lists; per nonzero of
// dF/d(x, p) the structure, the values and the positions of the colouring,
// and the stage's copies of them; per colour of its compressed Jacobian
// evaluations a seed row over the variables and a column of values over
// the equations. Every stage holds a model of its own.
struct ModelCosts {
  double state;
  double nonZero;
  double colourEntry;
};
constexpr ModelCosts kModelCosts = {600.0, 120.0, 16.0};

// What one integration holds while it runs; the stages are integrated one
// after another, so the stage that needs the most sets it.
//
// Lumo factorises the sparse iteration matrix with KLU (per nonzero of the
// model's Jacobian, with the fill of the factors and the matrices it is
// built from), keeps an extrapolation tableau of 12 columns and a few
// vectors per state, and with sensitivities a tableau of 12 columns and
// five more matrices of n x np values: 17 doubles per state and column.
struct LumoCosts {
  double nonZero;
  double state;
  double sensitivityEntry;
};
constexpr LumoCosts kLumoCosts = {200.0, 300.0, 17.0 * 8.0};
// IDAS solves with a dense n x n iteration matrix (LU in place), one for
// the states and, with its sensitivities in the error test, for every
// block of its block-diagonal system alike. Its vectors (the history and
// work vectors of its BDF method) hold the states and every sensitivity
// column.
constexpr double kIdasDenseEntry = 8.0;
constexpr double kIdasVectorEntry = 30.0 * 8.0;
// The consistent initialization solves the algebraic equations (all at
// once, or block by block) with CMinPack's hybrid method on a dense
// Jacobian of m x m values, which holds for a block of m at most two and a
// half m x m matrices of doubles at once: the Jacobian, its triangular
// factor and the LU of a Newton step.
constexpr double kInitializationDenseEntry = CMinPackSolver::kHeldJacobianEntries * 8.0;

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

Count toBytes(double bytes) {
  return bytes >= 1.8e19 ? std::numeric_limits<Count>::max() : static_cast<Count>(std::ceil(bytes));
}

// What per-point result files add to the peak of a call: while it writes
// one, the call holds the stage outputs of the point, made for the file,
// and the result converted from them beside its own records; the peak
// without them comes later, when the records have made way for the result
// and its reports, so the files add to it where the point's result is
// large beside the reports (many values at a time point, as at a
// multiple-shooting stage end): multiple shooting of a 3-state model peaks
// 13 MiB higher with them over 1000 stages (6 million sensitivity values),
// 43 MiB over 2000 (24 million) and some 800 MiB over 3863 (90 million,
// about 9 bytes a value). Fitted there, near the budget, and rounded up;
// where the reports weigh more (a path constraint) it lies above what the
// files add.
struct PointFileCosts {
  double stateValue;
  double sensitivityValue;
  double tableRow;
};
constexpr PointFileCosts kPointFileCosts = {16.0, 10.0, 64.0};

double pointFileFootprint(const UserInput::Input& input, const CallFootprint& footprint) {
  // Files are written at the points an optimizer asks for: not by a
  // simulation (but the one-shot second-order run).
  if (!input.callback.logFullOutput || !recordsSensitivities(input))
    return 0.0;
  return kPointFileCosts.stateValue * static_cast<double>(footprint.stateValues) +
         kPointFileCosts.sensitivityValue * static_cast<double>(footprint.sensitivityValues) +
         kPointFileCosts.tableRow * static_cast<double>(footprint.sensitivityTableRows);
}

// The parameters with sensitivities of one stage (each value of a control's
// grids, an initial value, a time-invariant parameter, the duration), for
// a simulation that integrates sensitivities without recording them.
Count parametersWithSensitivities(const UserInput::StageInput& stage) {
  const auto counts = [](const UserInput::ParameterInput& p) {
    return p.sensType != UserInput::ParameterInput::NO;
  };
  Count count = counts(stage.integrator.duration) ? 1 : 0;
  for (const UserInput::ParameterInput& p : stage.integrator.parameters) {
    if (!counts(p))
      continue;
    if (p.paramType != UserInput::ParameterInput::PROFILE) {
      count = add(count, 1);
      continue;
    }
    for (const UserInput::ParameterGridInput& grid : p.grids)
      count = add(count, input_checks::gridValueCount(grid));
  }
  return count;
}

// The sensitivity columns each stage integrates: those of its own
// parameters and of every earlier stage's, which a chain carries on; none
// where the call integrates no sensitivities.
std::vector<Count> integratedColumns(const UserInput::Input& input,
                                     const std::vector<StagePoints>& points,
                                     const std::vector<SensitivityShare>& shares) {
  std::vector<Count> columns(points.size(), 0);
  if (recordsSensitivities(input)) {
    for (std::size_t i = 0; i < points.size() && i < shares.size(); ++i)
      columns[i] = add(shares[i].ownParameters, shares[i].earlierParameters);
    return columns;
  }
  if (input.integratorInput.order == UserInput::IntegratorInput::ZEROTH)
    return columns;
  Count carried = 0;
  for (std::size_t i = 0; i < points.size() && i < input.stages.size(); ++i) {
    carried = add(carried, parametersWithSensitivities(input.stages[i]));
    columns[i] = carried;
  }
  return columns;
}

// A part of the estimate that the model's structure sizes.
struct StructurePart {
  double bytes = 0.0;
  std::string what;
};

struct StructureFootprint {
  // The stages' models, each held for the whole call.
  StructurePart models;
  // The largest integration of one stage.
  StructurePart integration;
  // The largest consistent initialization of one stage.
  StructurePart initialization;
};

double modelBytes(const StagePoints& stage) {
  const double states = static_cast<double>(statesOf(stage));
  const double colours = stage.jacobianColours > 0 ? stage.jacobianColours : 0.0;
  return kModelCosts.state * states + kModelCosts.nonZero * static_cast<double>(stage.nonZeros) +
         kModelCosts.colourEntry * colours * states;
}

bool integratesWithIdas(const UserInput::Input& input) {
  return input.integratorInput.type == UserInput::IntegratorInput::IDAS;
}

double integrationBytes(const UserInput::Input& input, const StagePoints& stage, Count columns) {
  const double states = static_cast<double>(statesOf(stage));
  const double entries = states * static_cast<double>(columns);
  if (integratesWithIdas(input))
    return kIdasDenseEntry * states * states + kIdasVectorEntry * (states + entries);
  return kLumoCosts.nonZero * static_cast<double>(stage.nonZeros) + kLumoCosts.state * states +
         kLumoCosts.sensitivityEntry * entries;
}

// The algebraic unknowns the consistent initialization solves for at once:
// all of them, or the largest block of their block-triangular order.
int initializedAtOnce(const UserInput::Input& input, const StagePoints& stage) {
  switch (input.integratorInput.daeInit.daeInitializationType) {
    case UserInput::DaeInitializationInput::FULL:
      return stage.algebraicStates;
    case UserInput::DaeInitializationInput::BLOCK:
      return stage.largestAlgebraicBlock;
    default:
      return 0;  // none, or the unit's own (FMI)
  }
}

StructureFootprint structureFootprint(const UserInput::Input& input,
                                      const std::vector<StagePoints>& points,
                                      const std::vector<SensitivityShare>& shares,
                                      double stageCost) {
  StructureFootprint footprint;
  const std::vector<Count> columns = integratedColumns(input, points, shares);
  std::size_t largestModel = 0;
  double largestModelBytes = -1.0;
  std::size_t largestIntegration = 0;
  std::size_t largestInitialization = 0;
  double initializationBytes = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double model = stageCost + modelBytes(points[i]);
    footprint.models.bytes += model;
    if (model > largestModelBytes) {
      largestModelBytes = model;
      largestModel = i;
    }
    const double integration = integrationBytes(input, points[i], columns[i]);
    if (integration > footprint.integration.bytes) {
      footprint.integration.bytes = integration;
      largestIntegration = i;
    }
    const double unknowns = initializedAtOnce(input, points[i]);
    const double initialization = kInitializationDenseEntry * unknowns * unknowns;
    if (initialization > initializationBytes) {
      initializationBytes = initialization;
      largestInitialization = i;
    }
  }
  footprint.initialization.bytes = initializationBytes;
  if (points.empty())
    return footprint;

  const StagePoints& model = points[largestModel];
  footprint.models.what =
      "the models of the " + std::to_string(points.size()) + " stages, each a model of its own (" +
      stageField(largestModel) + " has " + std::to_string(model.states) + " states and " +
      std::to_string(model.nonZeros) + " nonzeros in its Jacobian)";

  const StagePoints& integrated = points[largestIntegration];
  const std::string states = std::to_string(integrated.states);
  const std::string sensitivityColumns =
      columns[largestIntegration] == 0
          ? std::string()
          : ", with " + std::to_string(columns[largestIntegration]) + " sensitivity columns";
  if (integratesWithIdas(input)) {
    footprint.integration.what =
        "IDAS's integration of " + stageField(largestIntegration) +
        ": a dense iteration matrix of " + states + " x " + states + " values" +
        sensitivityColumns +
        " (IDAS solves with dense matrices, Lumo with sparse ones)";
  } else {
    footprint.integration.what =
        "Lumo's integration of " + stageField(largestIntegration) + ": " + states + " states, " +
        std::to_string(integrated.nonZeros) + " Jacobian nonzeros" + sensitivityColumns;
  }

  const int unknowns = initializedAtOnce(input, points[largestInitialization]);
  footprint.initialization.what =
      "the consistent initialization of " + stageField(largestInitialization) +
      ": a dense Jacobian of " + std::to_string(unknowns) + " x " + std::to_string(unknowns) +
      " values over the algebraic states it solves for at once";
  return footprint;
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
  const CallFootprint::Part& largest = footprint.largestPart();
  const std::string part =
      "Its largest part: about " + mebibytes(largest.bytes) + " for " + largest.what + ".";
  throw CallAboveMemoryBudgetException(
      mebibytes(footprint.bytes),
      std::to_string(footprint.stateValues) + " state values and " +
          std::to_string(footprint.sensitivityValues) + " sensitivity values in " +
          std::to_string(footprint.sensitivityTables) + " tables of " +
          std::to_string(footprint.sensitivityTableRows) + " rows",
      mebibytes(limits::kCallMemoryBudget), share.empty() ? part : part + " " + share);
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
  const std::vector<SensitivityShare> shares = recordedSensitivityShares(input, points);
  for (const SensitivityShare& share : shares) {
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
  double gridPoints = 0.0;
  for (const StagePoints& stage : points)
    gridPoints += static_cast<double>(stage.grid.size());
  const double stateBytes = cost.stateValue * static_cast<double>(footprint.stateValues) +
                            cost.gridPoint * gridPoints;
  const double sensitivityBytes =
      cost.sensitivityValue * static_cast<double>(footprint.sensitivityValues) +
      cost.listedValue * static_cast<double>(footprint.listedSensitivityValues) +
      cost.listedColumn * static_cast<double>(footprint.listedSensitivityColumns) +
      cost.tableRow * static_cast<double>(footprint.sensitivityTableRows);
  const StructureFootprint structure = structureFootprint(input, points, shares, cost.stage);
  const double pointFileBytes = pointFileFootprint(input, footprint);
  const double bytes = cost.fixed + stateBytes + sensitivityBytes + structure.models.bytes +
                       structure.integration.bytes + structure.initialization.bytes +
                       pointFileBytes;
  footprint.bytes = toBytes(bytes);

  footprint.parts.push_back(
      {toBytes(stateBytes), "the " + std::to_string(footprint.stateValues) +
                                " recorded state values, with the result text, the trajectory "
                                "tables and the documents"});
  footprint.parts.push_back(
      {toBytes(sensitivityBytes),
       "the " + std::to_string(footprint.sensitivityValues) +
           " recorded sensitivity values in their tables, with the result text and the "
           "documents"});
  for (const StructurePart* part : {&structure.models, &structure.integration,
                                    &structure.initialization})
    footprint.parts.push_back({toBytes(part->bytes), part->what});
  footprint.parts.push_back(
      {toBytes(pointFileBytes),
       "the per-point result files (Input.callback.logFullOutput): the result of a point, "
       "converted once more while its file is written"});
  return footprint;
}

const CallFootprint::Part& CallFootprint::largestPart() const {
  static const Part kNone;
  if (parts.empty())
    return kNone;
  return *std::max_element(parts.begin(), parts.end(),
                           [](const Part& a, const Part& b) { return a.bytes < b.bytes; });
}

void checkDeclaredStructure(const UserInput::Input& input, std::size_t stage,
                            const DeclaredStructure& declared) {
  // A lower bound of the call's estimate: the parts that the model's own
  // structure sizes (the model and one integration of its stage, with no
  // sensitivity columns), colours at least the widest row's entries. What
  // this refuses, the estimate of the loaded model would refuse too.
  constexpr long long kLargestInt = std::numeric_limits<int>::max();
  StagePoints points;
  points.states = static_cast<int>(std::min(std::max(declared.states, 0LL), kLargestInt));
  points.nonZeros = declared.nonZeros;
  points.jacobianColours =
      static_cast<int>(std::min(std::max(declared.widestRow, 0LL), kLargestInt));
  const ItemCosts& cost = optimizes(input) ? kOptimizationCosts : kIntegrationCosts;
  const double model = cost.stage + modelBytes(points);
  const double integration = integrationBytes(input, points, 0);
  const Count bytes = toBytes(cost.fixed + model + integration);
  if (bytes <= limits::kCallMemoryBudget)
    return;
  const std::string states = std::to_string(points.states);
  const std::string solver =
      integratesWithIdas(input)
          ? "IDAS's dense iteration matrix of " + states + " x " + states +
                " values (IDAS solves with dense matrices, Lumo with sparse ones)"
          : "Lumo's integration with its sparse factors";
  throw ModelAboveMemoryBudgetException(stageField(stage), mebibytes(bytes),
                                        "about " + mebibytes(toBytes(model)) +
                                            " for its structure and " +
                                            mebibytes(toBytes(integration)) + " for " + solver,
                                        declared, mebibytes(limits::kCallMemoryBudget));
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
