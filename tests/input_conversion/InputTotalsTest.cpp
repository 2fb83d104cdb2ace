// The totals of one call on their own: what legal grids, plot grids,
// intermediate points, model states and sensitivities add up to over the
// parameters and stages of an input, each total at its limit accepted and one above it
// refused with the total, the fields and the largest share. Whole calls
// with such inputs are in tests/driver/HostileInputTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/InputException.hpp"
#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputTotals.hpp"
#include "tevo/Logger.hpp"

namespace {

using Grid = UserInput::ParameterGridInput;
using Parameter = UserInput::ParameterInput;
using Constraint = UserInput::ConstraintInput;
using Mode = UserInput::Input::RunningMode;

struct TotalsCase {
  const char* name;
  std::function<void()> check;
  // Empty: accepted.
  std::string message;
};

void PrintTo(const TotalsCase& c, std::ostream* os) {
  *os << c.name;
}

Grid gridOf(unsigned intervals) {
  return Grid(intervals, Grid::PIECEWISE_CONSTANT);
}

Parameter control(const std::string& name, std::vector<Grid> grids) {
  Parameter p;
  p.name = name;
  p.paramType = Parameter::PROFILE;
  p.grids = std::move(grids);
  return p;
}

// One stage with the control u on one grid of `intervals`, a plot grid of
// `plot` intervals and `explicitPoints` explicit plot points.
UserInput::StageInput stage(unsigned intervals, unsigned plot = 1, std::size_t explicitPoints = 0) {
  UserInput::StageInput s;
  s.integrator.duration.name = "tf";
  s.integrator.duration.paramType = Parameter::DURATION;
  s.integrator.parameters = {control("u", {gridOf(intervals)})};
  s.integrator.plotGridResolution = plot;
  s.integrator.explicitPlotGrid.assign(explicitPoints, 0.5);
  return s;
}

UserInput::StageInput withConstraint(UserInput::StageInput s, Constraint::ConstraintType type) {
  s.optimizer.constraints.emplace_back("x", type);
  return s;
}

UserInput::Input simulationOf(std::vector<UserInput::StageInput> stages) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = std::move(stages);
  return input;
}

// An optimization that checks its path constraints on `n` points per gap
// after every iteration; its controls have no sensitivities, so that it
// records none (which the cases of sensitivities count).
UserInput::Input adaptiveOf(std::vector<UserInput::StageInput> stages, unsigned n,
                            Mode mode = UserInput::Input::SINGLE_SHOOTING) {
  for (UserInput::StageInput& s : stages)
    for (Parameter& p : s.integrator.parameters) p.sensType = Parameter::NO;
  UserInput::Input input = simulationOf(std::move(stages));
  input.runningMode = mode;
  input.optimizerInput.adaptationOptions.adaptiveStrategy =
      UserInput::AdaptationOptionsInput::ADAPTATION;
  input.optimizerInput.adaptationOptions.numOfIntermPoints = n;
  return input;
}

void totals(const UserInput::Input& input) {
  input_checks::checkCallTotals(input);
}

// A stage grid of `intervals` uniform intervals and the `extra` points, of
// a model with `states` states.
input_checks::StagePoints uniform(unsigned intervals, int states = 3,
                                  std::vector<double> extra = {}) {
  input_checks::StagePoints points;
  points.states = states;
  for (unsigned k = 0; k <= intervals; ++k) points.grid.push_back(static_cast<double>(k) / intervals);
  points.grid.insert(points.grid.end(), extra.begin(), extra.end());
  std::sort(points.grid.begin(), points.grid.end());
  return points;
}

void recorded(const UserInput::Input& input, const std::vector<input_checks::StagePoints>& points) {
  input_checks::checkRecordedTotals(input, points);
}

std::string intervalsRefused(const std::string& total, const std::string& share) {
  return "The grids of this call add up to " + total +
         " intervals (numIntervals, or timePoints.size() - 1, times pcresolution, of every grid "
         "in Input.stages[*].integrator); at most 1000000 are allowed per call. The largest "
         "share: " +
         share + ".";
}

std::string plotRefused(const std::string& total, const std::string& share) {
  return "The plot grids of this call add up to " + total +
         " points (plotGridResolution plus explicitPlotGrid.size() of every stage in "
         "Input.stages[*].integrator); at most 1000000 are allowed per call. The largest share: " +
         share + ".";
}

std::string intermediateRefused(const std::string& total, const std::string& n,
                                const std::string& intervals, const std::string& share) {
  return "The intermediate constraint checks of this call add up to " + total +
         " points (Input.optimizerInput.adaptationOptions.numOfIntermPoints = " + n +
         " times the " + intervals +
         " stage-grid intervals of the stages with a path constraint); at most 1000000 are "
         "allowed per call. The largest share: " +
         share + ".";
}

// A model of `states` states x0, x1, ... and the parameters u, v, w, d
// behind the model interface, for the sensitivity totals: they are counted
// from the stages as the conversion converts them, with the model's names.
std::shared_ptr<GenericEso> fakeModel(int states) {
  std::vector<std::string> names;
  for (int i = 0; i < states; ++i)
    names.push_back("x" + std::to_string(i));
  const std::vector<std::string> parameters = {"u", "v", "w", "d"};
  return std::make_shared<FakeLinearEso>(
      names, parameters, std::vector<double>(static_cast<std::size_t>(states * states), 0.0),
      std::vector<double>(static_cast<std::size_t>(states) * parameters.size(), 0.0));
}

// Runs `use` on the stage points the conversion counts `input` from, every
// stage on a fake model of `states` states.
template <class Use>
auto withStagePoints(UserInput::Input input, int states, Use&& use) {
  const std::shared_ptr<GenericEso> model = fakeModel(states);
  InputConverter converter;
  converter.setLogger(std::make_shared<Logger>());
  std::vector<FactoryInput::IntegratorMetaDataInput> stages;
  for (UserInput::StageInput& stage : input.stages) {
    stage.integrator.duration.value = 1.0;
    stage.esoPtr = model;
    stages.push_back(converter.createIntegratorStageInput(stage.integrator, model));
  }
  const std::vector<input_checks::StagePoints> points = recordedStagePoints(input, stages);
  return use(input, points);
}

// The sensitivity values the conversion counts for `input`, every stage on
// a fake model of `states` states; `check` holds them against the limits
// and the budget too.
unsigned long long sensitivities(const UserInput::Input& input, bool check = false,
                                 int states = 1) {
  return withStagePoints(input, states, [&](const UserInput::Input& counted,
                                            const std::vector<input_checks::StagePoints>& points) {
    if (check)
      input_checks::checkRecordedTotals(counted, points);
    return input_checks::recordedSensitivityValues(counted, points);
  });
}

input_checks::CallFootprint footprintOf(const UserInput::Input& input, int states = 1) {
  return withStagePoints(input, states, [](const UserInput::Input& counted,
                                           const std::vector<input_checks::StagePoints>& points) {
    return input_checks::callFootprint(counted, points);
  });
}

// The stage that records the most sensitivities, as a refusal names it.
std::string largestShare(const UserInput::Input& input, int states) {
  return withStagePoints(input, states, [](const UserInput::Input& counted,
                                           const std::vector<input_checks::StagePoints>& points) {
    const std::vector<input_checks::SensitivityShare> shares =
        input_checks::recordedSensitivityShares(counted, points);
    std::size_t k = 0;
    for (std::size_t i = 1; i < shares.size(); ++i)
      if (shares[i].values > shares[k].values) k = i;
    const input_checks::SensitivityShare& s = shares[k];
    return std::to_string(s.values) + " in Input.stages[" + std::to_string(k) + "]: " +
           std::to_string(s.rows) + " values at its time points, of " +
           std::to_string(s.ownParameters + s.earlierParameters) +
           " parameters with sensitivities (" + std::to_string(s.ownParameters) +
           " of the stage, " + std::to_string(s.earlierParameters) + " of the stages before it)";
  });
}

// Bytes in MiB as a refusal writes them, rounded to the nearest.
std::string mebibytes(unsigned long long bytes) {
  const unsigned long long mebibyte = 1ull << 20;
  return std::to_string(bytes / mebibyte + (bytes % mebibyte >= mebibyte / 2 ? 1 : 0)) + " MiB";
}

// The refusal of a call above the memory budget, from its footprint.
std::string budgetRefused(const input_checks::CallFootprint& footprint, const std::string& share) {
  const input_checks::CallFootprint::Part& largest = footprint.largestPart();
  return "This call would hold about " + mebibytes(footprint.bytes) + " at its peak (" +
         std::to_string(footprint.stateValues) + " state values and " +
         std::to_string(footprint.sensitivityValues) + " sensitivity values in " +
         std::to_string(footprint.sensitivityTables) + " tables of " +
         std::to_string(footprint.sensitivityTableRows) +
         " rows, with the result text, the trajectory tables and the documents); the memory "
         "budget of a call is 4096 MiB (UserInput::Limits::kCallMemoryBudget). Its largest "
         "part: about " +
         mebibytes(largest.bytes) + " for " + largest.what +
         ". The largest share of sensitivities: " + share + ".";
}

// Holds `input` against the limits and the budget: refused with the
// budget's message and `share`, the stage that records the most.
void expectAboveTheBudget(const UserInput::Input& input, const std::string& share,
                          int states = 1) {
  const input_checks::CallFootprint footprint = footprintOf(input, states);
  EXPECT_GT(footprint.bytes, UserInput::Limits::kCallMemoryBudget);
  EXPECT_EQ(largestShare(input, states), share);
  try {
    sensitivities(input, true, states);
    ADD_FAILURE() << "accepted";
  } catch (const InputException& e) {
    EXPECT_EQ(std::string(e.what()), budgetRefused(footprint, share));
  }
}

void sensitivitiesChecked(const UserInput::Input& input) {
  sensitivities(input, true);
}

// A sensitivity integration of `stages`.
UserInput::Input sensitivityIntegrationOf(std::vector<UserInput::StageInput> stages) {
  UserInput::Input input = simulationOf(std::move(stages));
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  return input;
}

// `count` point constraints on x0 in the last of `intervals` intervals of
// u, where every value of u has entered: with the objective at the end,
// `count` + 1 values recorded with all of them.
UserInput::StageInput withLatePoints(UserInput::StageInput s, unsigned intervals, int count) {
  for (int j = 1; j <= count; ++j) {
    Constraint point("x0", Constraint::POINT);
    point.timePoint = 1.0 - j / (intervals * 100.0);
    s.optimizer.constraints.push_back(point);
  }
  return s;
}

UserInput::StageInput withParameter(UserInput::StageInput s, const std::string& name,
                                    Parameter::ParameterType type,
                                    Parameter::ParameterSensitivityType sensitivity) {
  Parameter p;
  p.name = name;
  p.paramType = type;
  p.sensType = sensitivity;
  p.lowerBound = -1.0;
  p.upperBound = 1.0;
  s.integrator.parameters.push_back(p);
  return s;
}

// The intervals of u in the cases that count sensitivities without
// holding them against the budget.
constexpr unsigned kIntervals = 145000;

// `count` late point constraints on x0 (each a table of one row at a time
// point of its own) and the objective on u over `n` intervals.
UserInput::Input latePoints(unsigned n, int count = 99) {
  return sensitivityIntegrationOf({withLatePoints(stage(n), n, count)});
}

// The largest n in [low, high] whose input `make(n)` the budget lets
// through (what it holds grows with n).
template <class Make>
unsigned largestWithinTheBudget(unsigned low, unsigned high, Make&& make, int states = 1) {
  while (low < high) {
    const unsigned middle = low + (high - low + 1) / 2;
    if (footprintOf(make(middle), states).bytes <= UserInput::Limits::kCallMemoryBudget)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// A path constraint on x0 over u on `n` intervals records 1 value at the
// start, i at the end of interval i (the values of u that have entered),
// and n more for the objective at the end.
unsigned long long pathValues(unsigned long long n) {
  return 1 + n * (n + 1) / 2 + n;
}

UserInput::Input pathOver(unsigned n) {
  return sensitivityIntegrationOf({withConstraint(stage(n), Constraint::PATH)});
}

// Multiple shooting over `stages` one-interval stages of a 100-state model,
// each handing every state on: each stage end records 101 values (the
// shooting constraints and the objective) with every parameter of the
// stages before it, 101 a stage.
constexpr int kWideStates = 100;

UserInput::Input handingEveryStateOn(UserInput::Input input) {
  for (std::size_t k = 0; k + 1 < input.stages.size(); ++k)
    input.stages[k].mapping.fullStateMapping = true;
  return input;
}

UserInput::Input wideShooting(unsigned stages) {
  UserInput::Input input = handingEveryStateOn(
      sensitivityIntegrationOf(std::vector<UserInput::StageInput>(stages, stage(1))));
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  return input;
}

std::string statesRefused(const std::string& total, const std::string& share) {
  return "The recorded states of this call add up to " + total +
         " values (the states of each stage's model times its stage-grid, plot and intermediate "
         "points); at most 10000000 are allowed per call. The largest share: " +
         share + ".";
}

const TotalsCase kCases[] = {
    // Grid intervals over grids, parameters and stages, sub-steps counted.
    {"AMillionIntervalsOverTwoStages",
     [] {
       totals(simulationOf({stage(500000), stage(500000)}));
     },
     ""},
    {"AMillionAndOneOverTwoStages",
     [] {
       totals(simulationOf({stage(500000), stage(500001)}));
     },
     intervalsRefused("1000001", "500001 in Input.stages[1].integrator.parameters[0].grids ('u')")},
    {"SubStepsAndGivenTimePointsCount",
     [] {
       UserInput::Input input = simulationOf({stage(1)});
       Grid fine = gridOf(1);
       fine.timePoints = {0.0, 0.25, 0.5, 0.75, 1.0};
       fine.pcresolution = 250000;
       input.stages[0].integrator.parameters.push_back(control("v", {fine}));
       totals(input);
     },
     intervalsRefused("1000001",
                      "1000000 in Input.stages[0].integrator.parameters[1].grids ('v')")},
    {"GridsOfOneControlAddUp",
     [] {
       UserInput::Input input = simulationOf({stage(400000)});
       input.stages[0].integrator.parameters[0].grids.push_back(gridOf(600001));
       totals(input);
     },
     intervalsRefused("1000001",
                      "1000001 in Input.stages[0].integrator.parameters[0].grids ('u')")},
    {"TheDurationsGridsCount",
     [] {
       UserInput::Input input = simulationOf({stage(1)});
       input.stages[0].integrator.duration.grids = {gridOf(1000000)};
       totals(input);
     },
     intervalsRefused("1000001", "1000000 in Input.stages[0].integrator.duration.grids ('tf')")},
    // A grid beyond its own limit is refused as its conversion refuses it,
    // before it is added to anything.
    {"AGridBeyondItsLimitIsNamedFirst",
     [] {
       totals(simulationOf({stage(4), stage(2000000)}));
     },
     "For parameter: u\nParameterGridInput.numIntervals = 2000000: it must not exceed 1000000."},

    // Plot points: the resolution and the explicit points of every stage.
    {"PlotPointsUpToAMillion", [] { totals(simulationOf({stage(4, 999990, 10)})); }, ""},
    {"PlotPointsOfAMillionAndOne", [] { totals(simulationOf({stage(4, 999991, 10)})); },
     plotRefused("1000001",
                 "1000001 in Input.stages[0].integrator (plotGridResolution 999991, "
                 "explicitPlotGrid.size() 10)")},
    {"PlotPointsOverStages",
     [] {
       totals(simulationOf({stage(4, 600000), stage(4, 600000)}));
     },
     plotRefused("1200000",
                 "600000 in Input.stages[0].integrator (plotGridResolution 600000, "
                 "explicitPlotGrid.size() 0)")},

    // Intermediate points: only an iterative run checks them, and only on
    // the stages with a path constraint, at every interval of the stage
    // grid, which point-constraint times split too and which controls on
    // one grid share.
    {"IntermediatePointsUpToAMillion",
     [] {
       recorded(adaptiveOf({withConstraint(stage(250000), Constraint::PATH)}, 4),
                {uniform(250000)});
     },
     ""},
    {"PointConstraintTimesSplitIntervals",
     [] {
       recorded(adaptiveOf({withConstraint(withConstraint(stage(250000), Constraint::PATH),
                                           Constraint::POINT)},
                           4),
                {uniform(250000, 3, {0.3e-6})});
     },
     intermediateRefused("1000004", "4", "250001",
                         "1000004 in Input.stages[0] (250001 stage-grid intervals)")},
    {"ControlsOnOneGridShareItsIntervals",
     [] {
       UserInput::StageInput s = withConstraint(stage(50000), Constraint::PATH);
       for (int k = 1; k < 20; ++k)
         s.integrator.parameters.push_back(control("u" + std::to_string(k), {gridOf(50000)}));
       recorded(adaptiveOf({s}, 20), {uniform(50000)});
     },
     ""},
    {"IntermediatePointsOverStages",
     [] {
       recorded(adaptiveOf({stage(600000), withConstraint(stage(300000), Constraint::PATH),
                            withConstraint(stage(100000), Constraint::PATH)},
                           3),
                {uniform(600000), uniform(300000), uniform(100000)});
     },
     intermediateRefused("1200000", "3", "400000",
                         "900000 in Input.stages[1] (300000 stage-grid intervals)")},
    {"NoIntermediatePointsWithoutAPathConstraint",
     [] {
       recorded(adaptiveOf({withConstraint(stage(1000000), Constraint::ENDPOINT)}, 1000),
                {uniform(1000000, 1)});
     },
     ""},
    {"NoIntermediatePointsWithoutAdaptation",
     [] {
       UserInput::Input input =
           adaptiveOf({withConstraint(stage(1000000), Constraint::PATH)}, 1000);
       input.optimizerInput.adaptationOptions.adaptiveStrategy =
           UserInput::AdaptationOptionsInput::NOADAPTATION;
       input_checks::checkRecordedTotals(input, {uniform(1000000, 1)});
     },
     ""},
    {"NoIntermediatePointsInASimulation",
     [] {
       recorded(adaptiveOf({withConstraint(stage(1000000), Constraint::PATH)}, 1000,
                           UserInput::Input::SIMULATION),
                {uniform(1000000, 1)});
     },
     ""},
    // A second-order simulation runs as an optimization of the
    // pseudo-optimizer, iterations included.
    {"IntermediatePointsOfASecondOrderSimulation",
     [] {
       UserInput::Input input = adaptiveOf({withConstraint(stage(500000), Constraint::PATH)}, 3,
                                           UserInput::Input::SIMULATION);
       input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
       recorded(input, {uniform(500000, 1)});
     },
     intermediateRefused("1500000", "3", "500000",
                         "1500000 in Input.stages[0] (500000 stage-grid intervals)")},
    {"PointsPerGapBeyondTheirLimitAreNamedFirst",
     [] { totals(adaptiveOf({withConstraint(stage(4), Constraint::PATH)}, 1001)); },
     "AdaptationOptionsInput.numOfIntermPoints = 1001: it must not exceed 1000."},

    // State values: each stage's states times its stage-grid points, its
    // plot points beside them and its intermediate points.
    {"TenMillionStateValues",
     [] { recorded(simulationOf({stage(999999)}), {uniform(999999, 10)}); }, ""},
    {"TenMillionAndTenStateValues",
     [] { recorded(simulationOf({stage(1000000)}), {uniform(1000000, 10)}); },
     statesRefused("10000010",
                   "10000010 in Input.stages[0]: 10 states at 1000001 points (1000001 stage-grid "
                   "points, 0 plot points beside them, 0 intermediate points)")},
    {"StateValuesOverStages",
     [] {
       // Every third plot point of the first stage lies on its grid; the
       // second stage's plot points all do.
       recorded(simulationOf({stage(100000, 30000), stage(10, 10, 10)}),
                {uniform(100000, 40), uniform(10, 1000000)});
     },
     statesRefused("15800040",
                   "11000000 in Input.stages[1]: 1000000 states at 11 points (11 stage-grid "
                   "points, 0 plot points beside them, 0 intermediate points)")},
    {"IntermediatePointsRecordStates",
     [] {
       recorded(adaptiveOf({withConstraint(stage(200000), Constraint::PATH)}, 4),
                {uniform(200000, 10)});
     },
     statesRefused("10000010",
                   "10000010 in Input.stages[0]: 10 states at 1000001 points (200001 stage-grid "
                   "points, 0 plot points beside them, 800000 intermediate points)")},

    // Sensitivity values: the values each stage records at its time points,
    // each times the parameters with sensitivities that have entered by
    // then, of the stage and of the stages before it.
    // What a call holds, against the memory budget: a value costs the
    // most where each table has a row or two and a column per value.
    {"OneValuePerColumnAtTheBudget",
     [] {
       const unsigned n =
           largestWithinTheBudget(1000, 1000000, [](unsigned k) { return latePoints(k); });
       sensitivitiesChecked(latePoints(n));
       expectAboveTheBudget(latePoints(n + 1),
                            std::to_string(100ull * (n + 1)) +
                                " in Input.stages[0]: 100 values at its time points, of " +
                                std::to_string(n + 1) + " parameters with sensitivities (" +
                                std::to_string(n + 1) +
                                " of the stage, 0 of the stages before it)");
     },
     ""},
    {"ParametersWithoutSensitivitiesCountNothing",
     [] {
       UserInput::StageInput s = withLatePoints(stage(kIntervals), kIntervals, 99);
       const unsigned long long without = sensitivities(sensitivityIntegrationOf({s}));
       s = withParameter(std::move(s), "x0", Parameter::INITIAL, Parameter::NO);
       s = withParameter(std::move(s), "v", Parameter::TIME_INVARIANT, Parameter::NO);
       s.integrator.parameters.push_back(control("w", {gridOf(1000)}));
       s.integrator.parameters.back().sensType = Parameter::NO;
       // A duration among the parameters is dropped by the conversion.
       s = withParameter(std::move(s), "d", Parameter::DURATION, Parameter::FULL);
       EXPECT_EQ(sensitivities(sensitivityIntegrationOf({s})), without);
       EXPECT_EQ(without, 100ull * kIntervals);
     },
     ""},
    {"APathConstraintRecordsTheValuesThatHaveEntered",
     [] {
       EXPECT_EQ(sensitivities(pathOver(1000)), pathValues(1000));
       const unsigned n = largestWithinTheBudget(1000, 100000, pathOver);
       sensitivitiesChecked(pathOver(n));
       expectAboveTheBudget(pathOver(n + 1),
                            std::to_string(pathValues(n + 1)) + " in Input.stages[0]: " +
                                std::to_string(n + 3) + " values at its time points, of " +
                                std::to_string(n + 1) + " parameters with sensitivities (" +
                                std::to_string(n + 1) +
                                " of the stage, 0 of the stages before it)");
     },
     ""},
    // Many values at one time point share their tables' columns: multiple
    // shooting over 98 stages of a 100-state model records more than twice
    // the values of the path constraint at the budget in a third of the
    // memory.
    {"ManyRowsPerTableCostAValueLittle",
     [] {
       const UserInput::Input wide = wideShooting(98);
       const unsigned n = largestWithinTheBudget(1000, 100000, pathOver);
       EXPECT_GT(sensitivities(wide, false, kWideStates), 2 * pathValues(n));
       EXPECT_LT(footprintOf(wide, kWideStates).bytes, UserInput::Limits::kCallMemoryBudget / 3);
       sensitivities(wide, true, kWideStates);
       const unsigned stages = largestWithinTheBudget(98, 400, wideShooting, kWideStates);
       sensitivities(wideShooting(stages), true, kWideStates);
       const UserInput::Input past = wideShooting(stages + 1);
       expectAboveTheBudget(past, largestShare(past, kWideStates), kWideStates);
     },
     ""},
    // A chain: stage 1 records the values of u of stage 0 beside its own.
    {"TheStagesBeforeAddTheirParameters",
     [] {
       EXPECT_EQ(sensitivities(sensitivityIntegrationOf(
                     {stage(kIntervals), withLatePoints(stage(1), 1, 99)})),
                 101ull * kIntervals + 100);
     },
     ""},
    {"ASimulationRecordsNone",
     [] {
       UserInput::Input input =
           sensitivityIntegrationOf({stage(kIntervals), withLatePoints(stage(1), 1, 99)});
       input.runningMode = UserInput::Input::SIMULATION;
       EXPECT_EQ(sensitivities(input, true), 0u);
     },
     ""},
    {"ASecondOrderSimulationRecordsThem",
     [] {
       UserInput::Input input =
           sensitivityIntegrationOf({stage(kIntervals), withLatePoints(stage(1), 1, 99)});
       input.runningMode = UserInput::Input::SIMULATION;
       input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
       EXPECT_EQ(sensitivities(input), 101ull * kIntervals + 100);
     },
     ""},
    // Multiple shooting joins every stage boundary on each differential
    // state the mapping hands over (all 100 here), recorded at the end of the
    // earlier stage, and gives every later stage an initial value with
    // sensitivities of each, which the stage records as columns as its own
    // and as earlier ones in the stages after it. Four one-interval stages
    // of u: stage 0 records 101 values at its end (100 shooting constraints,
    // the objective) of u; stage 1 the same of u and its 100 initial values,
    // and u of stage 0 in the rows of its 100 variables: 101 + 10100 + 100;
    // stage 2 also the initial values of stage 1 and u of both stages
    // before: 101 + 10100 + 200 + 100 * 100; stage 3 records only its
    // objective: 1 + 100 + 3 + 200.
    {"MultipleShootingCountsTheInitialValuesItAdds",
     [] {
       UserInput::Input input =
           handingEveryStateOn(sensitivityIntegrationOf({stage(1), stage(1), stage(1), stage(1)}));
       input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
       // The objectives count nowhere: each is recorded at x0.
       for (UserInput::StageInput& s : input.stages)
         s.treatObjective = false;
       EXPECT_EQ(sensitivities(input, false, 100), 101u + 10301u + 20401u + 304u);
       // The host's own initial value of x0 on stage 2 takes the place of the
       // one the conversion adds, and is joined to nothing: stage 1 records
       // one shooting constraint less at its end, 100 rows of u and of its
       // initial values (its objective's x0 among them).
       input.stages[2] =
           withParameter(std::move(input.stages[2]), "x0", Parameter::INITIAL, Parameter::FULL);
       EXPECT_EQ(sensitivities(input, false, 100), 101u + 10200u + 20401u + 304u);
       // One without sensitivities on the first stage records nothing, and a
       // shooting constraint of the host's takes the place of the one the
       // conversion adds on its state: no value more.
       input.stages[0] =
           withParameter(std::move(input.stages[0]), "x1", Parameter::INITIAL, Parameter::NO);
       input.optimizerInput.globalConstraints.emplace_back("x5", Constraint::MULTIPLE_SHOOTING);
       EXPECT_EQ(sensitivities(input, false, 100), 101u + 10200u + 20401u + 304u);
     },
     ""},
};

class CallTotals : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(CallTotals, AcceptsOrRefusesWithTheTotalTheFieldsAndTheLargestShare) {
  const TotalsCase& c = GetParam();
  try {
    c.check();
    EXPECT_EQ(c.message, "") << "accepted";
  } catch (const InputException& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallTotals, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TotalsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
