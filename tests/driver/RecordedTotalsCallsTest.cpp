// The totals that a call's conversion holds against the per-call limits
// (input_conversion/InputTotals.hpp), against what calls that run record:
// the state values and the sensitivity values found in the UserOutput::Output
// that runTevo returns, stage by stage. Both are counted exactly.
//
// The shapes: controls on one grid and grids that share some points (the
// stage grid is their union), sub-steps, point-constraint times on the
// grid, plot points beside it; piecewise-constant and piecewise-linear
// grids, several grids per control (the stage's intervals cut every control,
// and a value whose interval is cut is a column of both parts), free grid
// and stage durations, initial values and time-invariant parameters with and
// without sensitivities, path constraints that leave out the start or share
// a variable with a point constraint; a path constraint records at each
// point only the parameters that have entered by then. Chains whose later
// stages get the columns of the earlier stages' parameters (in the rows of
// distinct variables), carry an earlier stage's parameter they do not
// parameterize, or have no control at all; multiple shooting with the
// initial values and constraints it adds; optimizations with a final
// integration, both integrators.
//
// The count is what the call records in its result; the result the host
// gets lists all of it but the initial values that multiple shooting adds
// and, of a time-invariant parameter or an initial value given without a
// grid, the grids beyond the first that the stage's intervals cut it into.
// Those calls are held against a twin in which the host lists them.
//
// Models: controls_sum (x' = the mean of its controls u0..u999, one state)
// and energy_xyz (x' = u, y' = u^2, z' = x).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "StageChain.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputTotals.hpp"
#include "tevo/Tevo.hpp"

namespace {

using UserInput::ConstraintInput;
using UserInput::ParameterGridInput;
using UserInput::ParameterInput;
using Mode = UserInput::Input::RunningMode;

constexpr double kStageDuration = 2.0;

ParameterInput controlOn(const std::string& name, std::vector<ParameterGridInput> grids) {
  ParameterInput u;
  u.name = name;
  u.lowerBound = 0.0;
  u.upperBound = 2.0;
  u.value = 1.0;
  u.grids = std::move(grids);
  return u;
}

ParameterGridInput constantGrid(unsigned intervals, double duration = 0.0) {
  ParameterGridInput grid(intervals, ParameterGridInput::PIECEWISE_CONSTANT);
  grid.duration = duration;
  return grid;
}

ParameterGridInput linearGrid(unsigned intervals, double duration = 0.0) {
  ParameterGridInput grid(intervals, ParameterGridInput::PIECEWISE_LINEAR);
  grid.duration = duration;
  return grid;
}

ParameterInput control(const std::string& name, unsigned intervals) {
  return controlOn(name, {constantGrid(intervals)});
}

ParameterInput parameterOf(const std::string& name, ParameterInput::ParameterType type,
                           ParameterInput::ParameterSensitivityType sensitivity) {
  ParameterInput p;
  p.name = name;
  p.paramType = type;
  p.sensType = sensitivity;
  p.lowerBound = -10.0;
  p.upperBound = 10.0;
  p.value = 0.5;
  return p;
}

ConstraintInput constraintOn(const std::string& variable, ConstraintInput::ConstraintType type,
                             double time = 0.0) {
  ConstraintInput constraint(variable, type);
  constraint.lowerBound = -100.0;
  constraint.upperBound = 100.0;
  constraint.timePoint = time;
  return constraint;
}

UserInput::StageInput stageOf(const char* model, std::vector<ParameterInput> parameters,
                              std::vector<ConstraintInput> constraints) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath(model);
  stage.integrator.duration.value = kStageDuration;
  stage.integrator.parameters = std::move(parameters);
  stage.treatObjective = false;
  stage.optimizer.constraints = std::move(constraints);
  return stage;
}

// One stage of controls_sum with `parameters` and constraints on x.
UserInput::Input sumCall(std::vector<ParameterInput> parameters,
                         std::vector<ConstraintInput> constraints,
                         Mode mode = UserInput::Input::SENSITIVITY_INTEGRATION) {
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {stageOf("controls_sum", std::move(parameters), std::move(constraints))};
  input.finalIntegration = false;
  return input;
}

UserInput::Input chainOf(std::vector<UserInput::StageInput> stages,
                         Mode mode = UserInput::Input::SENSITIVITY_INTEGRATION) {
  for (std::size_t k = 0; k + 1 < stages.size(); ++k)
    stages[k].mapping.fullStateMapping = true;
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = std::move(stages);
  input.finalIntegration = false;
  return input;
}

// An optimization of SLSQP that stops after one evaluation, its objective
// x(end) on the last stage.
UserInput::Input optimized(UserInput::Input input, bool finalIntegration) {
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
  input.optimizerInput.optimizerOptions = {{"maxeval", "1"}};
  input.stages.back().treatObjective = true;
  input.stages.back().optimizer.objective = ConstraintInput("z", ConstraintInput::ENDPOINT);
  input.finalIntegration = finalIntegration;
  return input;
}

// A call, and where its result leaves out tables the call records all the
// same, its visible twin: the same call with the host listing what the
// result would leave out (a grid on a time-invariant parameter or an
// initial value, whose result then lists every grid the stage cuts it into;
// the initial values that multiple shooting adds). The twin records what
// the call records.
struct TotalsCase {
  TotalsCase(const char* name, UserInput::Input input,
             std::optional<UserInput::Input> visible = std::nullopt)
      : name(name), input(std::move(input)), visible(std::move(visible)) {}
  const char* name;
  UserInput::Input input;
  std::optional<UserInput::Input> visible;
};

// A grid on a time-invariant parameter or an initial value: the conversion
// drops it, the result lists every grid the parameter has.
ParameterInput withGrid(ParameterInput p) {
  p.grids = {constantGrid(1)};
  return p;
}

// Multiple shooting with every later stage giving the initial values the
// conversion would add, for the states among `states` that the mapping
// hands over onto it and it does not give itself. A start the stage gives is
// joined to nothing, so the stage before records at its end what each such
// start was joined to by an endpoint constraint without bounds in its place,
// and the host's own MULTIPLE_SHOOTING constraints go: the twin records what
// the call records.
UserInput::Input withShootingInitialValues(UserInput::Input input,
                                           const std::vector<std::string>& states) {
  for (std::size_t k = 1; k < input.stages.size(); ++k) {
    const UserInput::MappingInput& mapping = input.stages[k - 1].mapping;
    std::vector<ParameterInput>& parameters = input.stages[k].integrator.parameters;
    for (const std::string& state : states) {
      std::string source = mapping.fullStateMapping ? state : "";
      for (const auto& [from, onto] : mapping.stateNameMapping)
        if (!mapping.fullStateMapping && onto == state)
          source = from;
      const bool given =
          std::any_of(parameters.begin(), parameters.end(), [&](const ParameterInput& p) {
            return p.paramType == ParameterInput::INITIAL && p.name == state;
          });
      if (given || source.empty())
        continue;
      parameters.push_back(parameterOf(state, ParameterInput::INITIAL, ParameterInput::FULL));
      input.stages[k - 1].optimizer.constraints.push_back(
          constraintOn(source, ConstraintInput::ENDPOINT));
    }
  }
  std::vector<ConstraintInput>& global = input.optimizerInput.globalConstraints;
  global.erase(std::remove_if(global.begin(), global.end(),
                              [](const ConstraintInput& c) {
                                return c.type == ConstraintInput::MULTIPLE_SHOOTING;
                              }),
               global.end());
  return input;
}

void PrintTo(const TotalsCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<TotalsCase> cases() {
  const auto path = [] { return constraintOn("x", ConstraintInput::PATH); };
  const auto endpoint = [] { return constraintOn("x", ConstraintInput::ENDPOINT); };
  const auto pointAt = [](double t) { return constraintOn("x", ConstraintInput::POINT, t); };
  std::vector<ParameterInput> fiveOnOneGrid;
  for (int k = 0; k < 5; ++k)
    fiveOnOneGrid.push_back(control("u" + std::to_string(k), 8));
  const std::vector<ParameterInput> sharing = {control("u0", 4), control("u1", 6),
                                               control("u2", 4)};
  // u0 on two grids (0.5 and 1.5 long) and u1 on one: the stage has two
  // intervals, cut inside an interval of u1.
  const auto twoGrids = [](ParameterGridInput second) {
    return controlOn("u0", {constantGrid(2, 0.5), second});
  };
  std::vector<TotalsCase> all = {
      {"SeveralControlsOnOneGridAPathConstraint", sumCall(fiveOnOneGrid, {path()})},
      {"GridsThatShareSomePointsAPathAndAPointConstraint",
       sumCall(sharing, {path(), pointAt(0.3)})},
      {"GridsThatShareSomePointsAnEndpointConstraint", sumCall(sharing, {endpoint()})},
      {"SubStepsAndAPointConstraint",
       [&] {
         UserInput::Input input = sumCall(sharing, {path(), pointAt(0.45)});
         input.stages[0].integrator.parameters[1].grids[0].pcresolution = 3;
         return input;
       }()},
      {"ASimulationWithPlotPointsBesideTheGrid",
       [&] {
         UserInput::Input input = sumCall(sharing, {path()}, UserInput::Input::SIMULATION);
         input.stages[0].integrator.plotGridResolution = 7;
         return input;
       }()},
      {"PiecewiseLinearGridsAPathConstraint",
       sumCall({controlOn("u0", {linearGrid(4)}), controlOn("u1", {linearGrid(3)})}, {path()})},
      {"SeveralGridsPerControlCutInsideAnInterval",
       sumCall({twoGrids(constantGrid(2)), control("u1", 3)}, {path()})},
      {"SeveralGridsPerControlACutPiecewiseLinearGrid",
       sumCall({twoGrids(linearGrid(3)), controlOn("u1", {linearGrid(3)})}, {path()})},
      {"SeveralGridsPerControlCutOnAPoint",
       // u1's point 0.5 of its 4 intervals is u0's boundary.
       sumCall({twoGrids(linearGrid(2)), controlOn("u1", {linearGrid(4)})},
               {path(), pointAt(0.6)})},
      {"FreeGridDurations",
       [&] {
         ParameterGridInput first = constantGrid(2, 0.5);
         first.hasFreeDuration = true;
         ParameterGridInput second = linearGrid(2);
         second.hasFreeDuration = true;
         return sumCall({controlOn("u0", {first, second}), control("u1", 3)}, {path()});
       }()},
      {"AFreeStageDurationInitialValuesAndTimeInvariantParameters",
       [&] {
         UserInput::Input input = sumCall(
             {control("u0", 3), parameterOf("x", ParameterInput::INITIAL, ParameterInput::FULL),
              parameterOf("u1", ParameterInput::TIME_INVARIANT, ParameterInput::FRACTIONAL),
              parameterOf("u2", ParameterInput::TIME_INVARIANT, ParameterInput::NO)},
             {path(), pointAt(0.5)});
         input.stages[0].integrator.duration.sensType = ParameterInput::FULL;
         input.stages[0].integrator.duration.lowerBound = 1.0;
         input.stages[0].integrator.duration.upperBound = 3.0;
         return input;
       }()},
      {"ATimeInvariantParameterOnAStageOfSeveralIntervals",
       sumCall({twoGrids(constantGrid(3)),
                parameterOf("u1", ParameterInput::TIME_INVARIANT, ParameterInput::FULL)},
               {path()}),
       sumCall({twoGrids(constantGrid(3)),
                withGrid(parameterOf("u1", ParameterInput::TIME_INVARIANT, ParameterInput::FULL))},
               {path()})},
      {"ParametersWithoutSensitivities",
       [&] {
         ParameterInput fixed = control("u1", 5);
         fixed.sensType = ParameterInput::NO;
         return sumCall({control("u0", 2), fixed,
                         parameterOf("x", ParameterInput::INITIAL, ParameterInput::NO)},
                        {path()});
       }()},
      {"APathConstraintWithoutItsStartAndAPointOnIt",
       [&] {
         ConstraintInput later = path();
         later.excludeZero = true;
         // 0.5 is a grid point: the point constraint is one record with the
         // path constraint there.
         return sumCall({control("u0", 4)}, {later, pointAt(0.5), pointAt(0.3), endpoint()});
       }()},
      {"ConstraintsOnSeveralStates",
       [&] {
         UserInput::Input input;
         input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
         input.finalIntegration = false;
         input.stages = {stageOf(
             "energy_xyz", {control("u", 5)},
             {constraintOn("x", ConstraintInput::PATH), constraintOn("y", ConstraintInput::PATH),
              constraintOn("z", ConstraintInput::POINT, 0.35),
              constraintOn("x", ConstraintInput::ENDPOINT)})};
         return input;
       }()},
      {"AnOptimizationWithItsFinalIntegration",
       optimized(chainOf({stageOf("energy_xyz", {control("u", 4)},
                                  {constraintOn("x", ConstraintInput::PATH)})},
                         UserInput::Input::SINGLE_SHOOTING),
                 true)},
      {"AnOptimizationWithAdjoints",
       [&] {
         UserInput::Input input = optimized(
             chainOf({stageOf("energy_xyz",
                              {control("u", 4),
                               parameterOf("x", ParameterInput::INITIAL, ParameterInput::FULL)},
                              {constraintOn("y", ConstraintInput::PATH)})},
                     UserInput::Input::SINGLE_SHOOTING),
             true);
         input.integratorInput.order = UserInput::IntegratorInput::FIRST_REVERSE;
         return input;
       }()},
      {"ASecondOrderSimulation",
       [&] {
         UserInput::Input input = chainOf(
             {stageOf("energy_xyz", {control("u", 3)}, {constraintOn("x", ConstraintInput::PATH)})},
             UserInput::Input::SIMULATION);
         input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
         input.stages[0].treatObjective = true;
         input.stages[0].optimizer.objective = ConstraintInput("z", ConstraintInput::ENDPOINT);
         return input;
       }()},
      {"Idas",
       [&] {
         UserInput::Input input = sumCall({twoGrids(linearGrid(3)), control("u1", 3)}, {path()});
         input.integratorInput.type = UserInput::IntegratorInput::IDAS;
         return input;
       }()},
  };

  // Chains: every later stage records the sensitivities to the parameters of
  // the stages before it.
  all.push_back(
      {"AChainOfStages", stage_chain::stageChain(4, stage_chain::Kind::SENSITIVITIES).input});
  {
    // u0 and x of stage 0 reach stage 2, which cuts them in two.
    const auto carrying = [&](bool visible) {
      const auto shown = [visible](ParameterInput p) { return visible ? withGrid(p) : p; };
      return chainOf(
          {stageOf("controls_sum",
                   {control("u0", 3), control("u1", 2),
                    shown(parameterOf("x", ParameterInput::INITIAL, ParameterInput::FULL))},
                   {path()}),
           stageOf("controls_sum", {controlOn("u1", {linearGrid(2)})}, {path(), pointAt(0.4)}),
           stageOf("controls_sum",
                   {twoGrids(constantGrid(2)),
                    shown(parameterOf("u3", ParameterInput::TIME_INVARIANT, ParameterInput::FULL))},
                   {endpoint(), pointAt(0.5)})});
    };
    all.push_back({"AChainThatCarriesParametersOnward", carrying(false), carrying(true)});
  }
  all.push_back(
      {"AChainWithFreeDurations", [&] {
         ParameterGridInput free = constantGrid(2, 0.5);
         free.hasFreeDuration = true;
         UserInput::Input input =
             chainOf({stageOf("controls_sum", {controlOn("u0", {free, constantGrid(2)})}, {path()}),
                      stageOf("controls_sum", {control("u0", 2)}, {path()}),
                      stageOf("controls_sum", {control("u1", 1)}, {endpoint()})});
         input.stages[1].integrator.duration.sensType = ParameterInput::FULL;
         input.stages[1].integrator.duration.lowerBound = 1.0;
         input.stages[1].integrator.duration.upperBound = 3.0;
         return input;
       }()});
  all.push_back({"AChainWithAStageWithoutControls",
                 chainOf({stageOf("controls_sum", {control("u0", 3)}, {path()}),
                          stageOf("controls_sum", {}, {path()}),
                          stageOf("controls_sum", {control("u1", 2)}, {endpoint()})})});
  // A stage without controls steps through its point constraints' times:
  // its path constraint and the columns carried into it are recorded there
  // too.
  all.push_back(
      {"AChainWhoseStagesWithoutControlsHavePointConstraints",
       chainOf({stageOf("controls_sum", {control("u0", 3)}, {path()}),
                stageOf("controls_sum", {}, {path(), pointAt(0.25), pointAt(0.6)}),
                stageOf("controls_sum", {parameterOf("x", ParameterInput::INITIAL,
                                                     ParameterInput::FULL)},
                        {pointAt(0.5), endpoint()})})});
  // A control held on a later stage as a parameter of its name without
  // sensitivities (the car chain of the examples): the later stage's record
  // of it holds the earlier stage's columns, with nothing of its own. And
  // an earlier stage's time-invariant parameter carried into a stage with a
  // control of another name, which records both apart.
  all.push_back(
      {"AChainThatHoldsAControlOnALaterStage",
       chainOf({stageOf("controls_sum", {control("u0", 4)}, {path()}),
                stageOf("controls_sum",
                        {parameterOf("u0", ParameterInput::TIME_INVARIANT, ParameterInput::NO)},
                        {pointAt(0.5), endpoint()}),
                stageOf("controls_sum", {control("u1", 2)}, {endpoint()})})});
  all.push_back(
      {"AChainThatHoldsAControlBesideAnotherOnALaterStage",
       chainOf({stageOf("controls_sum", {control("u0", 4), control("u1", 2)}, {path()}),
                stageOf("controls_sum",
                        {parameterOf("u0", ParameterInput::TIME_INVARIANT, ParameterInput::NO),
                         control("u1", 3)},
                        {pointAt(0.5), endpoint()})})});
  all.push_back(
      {"AChainThatCarriesATimeInvariantParameterIntoAControlledStage",
       chainOf({stageOf("controls_sum",
                        {parameterOf("u0", ParameterInput::TIME_INVARIANT, ParameterInput::FULL)},
                        {endpoint()}),
                stageOf("controls_sum", {control("u1", 2)}, {path()})})});
  all.push_back({"AnOptimizedChain",
                 optimized(chainOf({stageOf("energy_xyz", {control("u", 3)},
                                            {constraintOn("y", ConstraintInput::PATH)}),
                                    stageOf("energy_xyz", {control("u", 2)},
                                            {constraintOn("x", ConstraintInput::ENDPOINT)})},
                                   UserInput::Input::SINGLE_SHOOTING),
                           true)});

  // Multiple shooting: a constraint per state the mapping hands over at
  // every boundary, an initial value per such state on every later stage
  // (none for a start the stage gives itself).
  const std::vector<std::string> xyz = {"x", "y", "z"};
  {
    const UserInput::Input input =
        stage_chain::stageChain(3, stage_chain::Kind::MULTIPLE_SHOOTING).input;
    all.push_back({"MultipleShooting", input, withShootingInitialValues(input, xyz)});
  }
  {
    // A mapping that swaps x and y: their starts are joined to each other's
    // ends.
    UserInput::Input input = stage_chain::stageChain(3, stage_chain::Kind::MULTIPLE_SHOOTING).input;
    input.stages[0].mapping.fullStateMapping = false;
    input.stages[0].mapping.stateNameMapping = {{"x", "y"}, {"y", "x"}, {"z", "z"}};
    all.push_back(
        {"MultipleShootingOverASwappingMapping", input, withShootingInitialValues(input, xyz)});
  }
  {
    UserInput::Input input = stage_chain::stageChain(4, stage_chain::Kind::MULTIPLE_SHOOTING).input;
    // A stage that gives an initial value itself, one without
    // sensitivities, a path constraint (on the last stage, whose end joins
    // nothing: the twin's endpoint constraints would merge with it), and a
    // shooting constraint of the host's.
    input.stages[1].integrator.parameters.push_back(
        parameterOf("y", ParameterInput::INITIAL, ParameterInput::FULL));
    input.stages[0].integrator.parameters.push_back(
        parameterOf("z", ParameterInput::INITIAL, ParameterInput::NO));
    input.stages[3].optimizer.constraints.push_back(constraintOn("z", ConstraintInput::PATH));
    input.stages[0].integrator.parameters.front().grids = {constantGrid(3)};
    input.stages[0].integrator.parameters.push_back(
        parameterOf("x", ParameterInput::INITIAL, ParameterInput::FULL));
    // A join is an equality: the host's record has no bounds.
    input.optimizerInput.globalConstraints.push_back(
        ConstraintInput("x", ConstraintInput::MULTIPLE_SHOOTING));
    input.finalIntegration = true;
    all.push_back({"MultipleShootingWithTheHostsInitialValuesAndConstraints", input,
                   withShootingInitialValues(input, xyz)});
  }
  return all;
}

// The state values of a result.
std::size_t stateValues(const UserOutput::Output& output) {
  std::size_t values = 0;
  for (const UserOutput::StageOutput& stage : output.stages)
    for (const UserOutput::StateOutput& state : stage.integrator.states)
      values += state.grid.values.size();
  return values;
}

// The sensitivity values of a stage of a result, those of every table of
// every grid of its durations and parameters, and the tables.
struct StageTables {
  unsigned long long values = 0;
  unsigned long long tables = 0;
  unsigned long long rows = 0;
};

StageTables sensitivityTables(const UserOutput::StageOutput& stage) {
  StageTables counted;
  const auto add = [&counted](const std::vector<UserOutput::ParameterOutput>& parameters) {
    for (const UserOutput::ParameterOutput& parameter : parameters)
      for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
        for (const UserOutput::FirstSensitivityOutput& table : grid.firstSensitivities) {
          ++counted.tables;
          counted.rows += table.values.size();
          for (const std::vector<double>& row : table.values)
            counted.values += row.size();
        }
  };
  add(stage.integrator.durations);
  add(stage.integrator.parameters);
  return counted;
}

// What the conversion counts for `input` (from its own stage records and
// models), and what a call of it records.
struct Counted {
  unsigned long long states = 0;
  std::vector<input_checks::SensitivityShare> shares;
  unsigned long long sensitivities = 0;
};

Counted countedFor(const UserInput::Input& input) {
  InputConverter converter;
  converter.setLogger(std::make_shared<Logger>());
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  const std::vector<input_checks::StagePoints> points =
      recordedStagePoints(input, converted.integratorInput.integratorMetaData.stages);
  Counted counted;
  counted.states = input_checks::recordedStateValues(input, points);
  counted.shares = input_checks::recordedSensitivityShares(input, points);
  counted.sensitivities = input_checks::recordedSensitivityValues(input, points);
  return counted;
}

struct Recorded {
  unsigned long long states = 0;
  std::vector<StageTables> sensitivities;  // per stage
  unsigned long long total = 0;
};

Recorded recordedBy(const UserInput::Input& input) {
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output output = runTevo(input, logger);
  Recorded recorded;
  EXPECT_EQ(output.stages.size(), input.stages.size())
      << logger->journal->text(call_test::kMainLog);
  const bool optimization = input.runningMode == UserInput::Input::SINGLE_SHOOTING ||
                            input.runningMode == UserInput::Input::MULTIPLE_SHOOTING;
  if (optimization && input.finalIntegration) {
    EXPECT_LT(logger->journal->find(call_test::kMainLog, "Performing final integration"),
              logger->journal->entries.size());
  }
  recorded.states = stateValues(output);
  for (const UserOutput::StageOutput& stage : output.stages) {
    recorded.sensitivities.push_back(sensitivityTables(stage));
    recorded.total += recorded.sensitivities.back().values;
  }
  return recorded;
}

class RecordedTotals : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(RecordedTotals, AreWhatTheCallRecords) {
  const TotalsCase& c = GetParam();
  const Counted counted = countedFor(c.input);
  const Recorded recorded = recordedBy(c.visible ? *c.visible : c.input);
  ASSERT_EQ(counted.shares.size(), recorded.sensitivities.size());

  EXPECT_EQ(counted.states, recorded.states);
  for (std::size_t k = 0; k < counted.shares.size(); ++k) {
    EXPECT_EQ(counted.shares[k].values, recorded.sensitivities[k].values) << "stage " << k;
    EXPECT_EQ(counted.shares[k].tables, recorded.sensitivities[k].tables) << "stage " << k;
    EXPECT_EQ(counted.shares[k].tableRows, recorded.sensitivities[k].rows) << "stage " << k;
  }
  EXPECT_EQ(counted.sensitivities, recorded.total);
  if (input_checks::recordsSensitivities(c.input)) {
    EXPECT_GT(recorded.total, 0u);
  }
  // The values that the memory estimate takes as listed in the result's
  // documents: all that the call records but for multiple shooting, whose
  // added initial values the result does not list (there the count leaves
  // out their tables whole, an approximation).
  unsigned long long listed = 0;
  for (const input_checks::SensitivityShare& share : counted.shares) {
    EXPECT_LE(share.listedValues, share.values);
    listed += share.listedValues;
  }
  if (c.input.runningMode != UserInput::Input::MULTIPLE_SHOOTING) {
    EXPECT_EQ(listed, recorded.total);
  }
  if (!c.visible)
    return;
  // The twin is counted alike, and the call as the host wrote it lists
  // less than it records.
  EXPECT_EQ(countedFor(*c.visible).sensitivities, counted.sensitivities);
  EXPECT_LT(recordedBy(c.input).total, recorded.total);
}

INSTANTIATE_TEST_SUITE_P(Calls, RecordedTotals, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<TotalsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
