// The totals of one call on their own: what legal grids, plot grids,
// intermediate points, model states and sensitivities add up to over the
// parameters and stages of an input, each total at its limit accepted and one above it
// refused with the total, the fields and the largest share. Whole calls
// with such inputs are in tests/driver/HostileInputTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/InputException.hpp"
#include "input_conversion/InputTotals.hpp"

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

// The stage grids of the stages of `input` as uniform grids of their first
// control's intervals (each stage() has one control u).
std::vector<input_checks::StagePoints> gridsOf(const UserInput::Input& input, int states = 3) {
  std::vector<input_checks::StagePoints> points;
  for (const UserInput::StageInput& s : input.stages)
    points.push_back(uniform(s.integrator.parameters.front().grids.front().numIntervals, states));
  return points;
}

void recorded(const UserInput::Input& input, const std::vector<input_checks::StagePoints>& points,
              int shootingStates = 3) {
  input_checks::checkRecordedTotals(input, points, shootingStates);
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

// An optimization of `stages` in single shooting: it records sensitivities.
UserInput::Input singleShootingOf(std::vector<UserInput::StageInput> stages) {
  UserInput::Input input = simulationOf(std::move(stages));
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  return input;
}

// `count` endpoint constraints: one value each at the stage end.
UserInput::StageInput withEndpoints(UserInput::StageInput s, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    s = withConstraint(std::move(s), Constraint::ENDPOINT);
  return s;
}

UserInput::StageInput withParameter(UserInput::StageInput s, Parameter::ParameterType type,
                                    Parameter::ParameterSensitivityType sensitivity) {
  Parameter p;
  p.name = "p" + std::to_string(s.integrator.parameters.size());
  p.paramType = type;
  p.sensType = sensitivity;
  s.integrator.parameters.push_back(p);
  return s;
}

void sensitivities(const UserInput::Input& input, int shootingStates = 3) {
  recorded(input, gridsOf(input), shootingStates);
}

std::string sensitivitiesRefused(const std::string& total, const std::string& share) {
  return "The recorded sensitivities of this call add up to " + total +
         " values (for each stage, the values of its constraints and objective in "
         "Input.stages[*].optimizer at their time points (a path constraint at every stage-grid "
         "point) and of its multiple-shooting constraints, times the parameters with "
         "sensitivities (sensType FULL or FRACTIONAL) in Input.stages[*].integrator of the stage "
         "and of every stage before it); at most 14000000 are allowed per call. The largest "
         "share: " +
         share + ".";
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
       input_checks::checkRecordedTotals(input, {uniform(1000000, 1)}, 0);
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

    // Sensitivity values: each stage's values at their time points times
    // the parameters with sensitivities of the stage and of every stage
    // before it. The control u of stage() has sensitivities, its duration
    // none.
    {"FourteenMillionSensitivityValues",
     [] {
       // 1399 endpoint constraints and the objective, times 10^4 values of u.
       sensitivities(singleShootingOf({withEndpoints(stage(10000), 1399)}));
     },
     ""},
    {"OneParameterMoreIsRefused",
     [] {
       sensitivities(singleShootingOf({withParameter(withEndpoints(stage(10000), 1399),
                                                     Parameter::INITIAL, Parameter::FRACTIONAL)}));
     },
     sensitivitiesRefused("14001400",
                          "14001400 in Input.stages[0]: 1400 values (0 path-constraint points, "
                          "1400 other constraint and objective values, 0 multiple-shooting "
                          "values) times 10001 parameters (10001 of the stage, 0 of the stages "
                          "before it)")},
    {"ParametersWithoutSensitivitiesCountNothing",
     [] {
       UserInput::StageInput s = withEndpoints(stage(10000), 1399);
       s = withParameter(std::move(s), Parameter::INITIAL, Parameter::NO);
       s = withParameter(std::move(s), Parameter::TIME_INVARIANT, Parameter::NO);
       s.integrator.parameters.push_back(control("v", {gridOf(1000)}));
       s.integrator.parameters.back().sensType = Parameter::NO;
       // A duration among the parameters is dropped by the conversion.
       s = withParameter(std::move(s), Parameter::DURATION, Parameter::FULL);
       sensitivities(singleShootingOf({s}));
     },
     ""},
    {"TimeInvariantParametersAndAFreeStageDurationCount",
     [] {
       UserInput::StageInput s = withEndpoints(stage(9998), 1399);
       s = withParameter(std::move(s), Parameter::TIME_INVARIANT, Parameter::FULL);
       s.integrator.duration.sensType = Parameter::FULL;
       sensitivities(singleShootingOf({s}));
     },
     ""},
    {"APiecewiseLinearGridHasAValuePerPoint",
     [] {
       UserInput::StageInput s = withEndpoints(stage(10000), 1399);
       s.integrator.parameters[0].grids[0].approximationType = Grid::PIECEWISE_LINEAR;
       sensitivities(singleShootingOf({s}));
     },
     sensitivitiesRefused("14001400",
                          "14001400 in Input.stages[0]: 1400 values (0 path-constraint points, "
                          "1400 other constraint and objective values, 0 multiple-shooting "
                          "values) times 10001 parameters (10001 of the stage, 0 of the stages "
                          "before it)")},
    {"AGridOfFreeDurationAddsItsDuration",
     [] {
       UserInput::StageInput s = withEndpoints(stage(10000), 1399);
       s.integrator.parameters[0].grids[0].hasFreeDuration = true;
       sensitivities(singleShootingOf({s}));
     },
     sensitivitiesRefused("14001400",
                          "14001400 in Input.stages[0]: 1400 values (0 path-constraint points, "
                          "1400 other constraint and objective values, 0 multiple-shooting "
                          "values) times 10001 parameters (10001 of the stage, 0 of the stages "
                          "before it)")},
    {"APathConstraintAtEveryStageGridPoint",
     [] {
       // Sub-steps and the point constraint's time are points of the stage
       // grid: 1000 intervals of u, 2 sub-steps each, and one more point.
       UserInput::StageInput s = withConstraint(stage(1000), Constraint::PATH);
       s.integrator.parameters[0].grids[0].pcresolution = 2;
       s = withConstraint(std::move(s), Constraint::POINT);
       s = withEndpoints(std::move(s), 11997);
       recorded(singleShootingOf({s}), {uniform(2000, 3, {0.3e-6})});
     },
     sensitivitiesRefused("14001000",
                          "14001000 in Input.stages[0]: 14001 values (2002 path-constraint "
                          "points, 11999 other constraint and objective values, 0 multiple-shooting "
                          "values) times 1000 parameters (1000 of the stage, 0 of the stages "
                          "before it)")},
    // A chain: the parameters of the earlier stages are columns of every
    // later stage's values.
    {"TheStagesBeforeAddTheirParameters",
     [] { sensitivities(singleShootingOf({stage(10000), withEndpoints(stage(1), 1399)})); },
     sensitivitiesRefused("14011400",
                          "14001400 in Input.stages[1]: 1400 values (0 path-constraint points, "
                          "1400 other constraint and objective values, 0 multiple-shooting "
                          "values) times 10001 parameters (1 of the stage, 10000 of the stages "
                          "before it)")},
    {"ASimulationRecordsNone",
     [] { sensitivities(simulationOf({stage(10000), withEndpoints(stage(1), 1399)})); }, ""},
    {"ASecondOrderSimulationRecordsThem",
     [] {
       UserInput::Input input = simulationOf({stage(10000), withEndpoints(stage(1), 1399)});
       input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
       sensitivities(input);
     },
     sensitivitiesRefused("14011400",
                          "14001400 in Input.stages[1]: 1400 values (0 path-constraint points, "
                          "1400 other constraint and objective values, 0 multiple-shooting "
                          "values) times 10001 parameters (1 of the stage, 10000 of the stages "
                          "before it)")},
    // Multiple shooting joins every stage boundary on each differential
    // state of the first stage's model (4500 here), recorded at the end of
    // the earlier stage, and gives every later stage an initial value with
    // sensitivities for each that the stage does not give itself.
    {"MultipleShootingAtEveryBoundary",
     [] {
       UserInput::Input input = singleShootingOf({stage(1), stage(1), stage(1), stage(1)});
       input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
       sensitivities(input, 4500);
     },
     // Stages 0 to 3: 4501 x 1, 4501 x 4502, 4501 x 9003 and 1 x 13504.
     sensitivitiesRefused("60804010",
                          "40522503 in Input.stages[2]: 4501 values (0 path-constraint points, 1 "
                          "other constraint and objective values, 4500 multiple-shooting values) "
                          "times 9003 parameters (4501 of the stage, 4502 of the stages before "
                          "it)")},
    {"TheHostsShootingConstraintsAndInitialValuesCount",
     [] {
       UserInput::Input input = singleShootingOf({stage(1), stage(1), stage(1), stage(1)});
       input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
       // Stage 2 gives 1000 initial values itself, 10 without sensitivities,
       // in place of as many that the conversion adds; one shooting
       // constraint of the host joins every boundary once more.
       for (int i = 0; i < 1000; ++i) {
         input.stages[2] = withParameter(std::move(input.stages[2]), Parameter::INITIAL,
                                         i < 10 ? Parameter::NO : Parameter::FULL);
       }
       input.optimizerInput.globalConstraints.emplace_back("x", Constraint::MULTIPLE_SHOOTING);
       sensitivities(input, 4500);
     },
     // Stages 0 to 3: 4502 x 1, 4502 x 4502, 4502 x 8993 and 1 x 13494.
     sensitivitiesRefused("60772486",
                          "40486486 in Input.stages[2]: 4502 values (0 path-constraint points, 1 "
                          "other constraint and objective values, 4501 multiple-shooting values) "
                          "times 8993 parameters (4491 of the stage, 4502 of the stages before "
                          "it)")},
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
