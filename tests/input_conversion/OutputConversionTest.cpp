// The conversion of the internal result into the public one: what the input
// supplies (enums, names, bounds, order of parameters and constraints), the
// parameters matched to their records by name, the grids, the constraint
// points sorted out by type and time with their multipliers, the parameters
// later stages carry, and the history.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "input_conversion/IOConversions.hpp"

namespace {

using conversion_test::userInput;
using conversion_test::userStage;
using Param = UserInput::ParameterInput;
using Constraint = UserInput::ConstraintInput;

// ---------------------------------------------------------------- records

Param parameter(const std::string& name, Param::ParameterType type, double value,
                double lower = -1.0, double upper = 1.0,
                Param::ParameterSensitivityType sens = Param::FULL) {
  // Bounds default to -1 and 1 and sensitivity to FULL. The public parameter must show these input
  // bounds, which is how the tests tell them apart from the record's internal -77 and 77.
  Param p;
  p.name = name;
  p.paramType = type;
  p.value = value;
  p.lowerBound = lower;
  p.upperBound = upper;
  p.sensType = sens;
  return p;
}

Param control(const std::string& name, double value) {
  // A PROFILE parameter with one piecewise-constant input grid. Its input value is what gets
  // reported only when no record matches it, as the "missing" case shows with 6.0.
  Param p = parameter(name, Param::PROFILE, value);
  p.grids = {UserInput::ParameterGridInput(2, UserInput::ParameterGridInput::PIECEWISE_CONSTANT)};
  return p;
}

// A grid over `points` (normalised), one value per interval.
TevoOutput::ParameterGridOutput gridRecord(std::vector<double> points, double value) {
  TevoOutput::ParameterGridOutput grid;
  // Gives one value fewer than there are points: kTwoIntervals {0, 0.5, 1} gives two values. An
  // empty point list gives no values, so size() - 1 never wraps round on an unsigned zero.
  grid.values.assign(points.empty() ? 0 : points.size() - 1, value);
  // Every multiplier is 0.25 and the duration is fixed at 2.0. That lets a converted grid be
  // compared field by field with the record it came from.
  grid.lagrangeMultipliers.assign(grid.values.size(), 0.25);
  grid.timePoints = std::move(points);
  grid.duration = 2.0;
  return grid;
}

TevoOutput::ParameterOutput record(const std::string& name, double value,
                                   std::vector<TevoOutput::ParameterGridOutput> grids = {}) {
  TevoOutput::ParameterOutput r;
  r.name = name;
  r.value = value;
  r.grids = std::move(grids);
  // Internal bounds the public record must not show.
  r.lowerBound = -77.0;
  r.upperBound = 77.0;
  // value / 10 gives each record its own multiplier (2.5 gives 0.25), so a multiplier taken from
  // the wrong record would show.
  r.lagrangeMultiplier = value / 10.0;
  return r;
}

TevoOutput::ConstraintOutput point(const std::string& name, double time, double value,
                                   double multiplier, double lower = 0.0, double upper = 1.0) {
  // The default bounds 0 and 1 equal those of bounded(). A point made without bounds therefore
  // counts as using its constraint's bounds and keeps its multiplier.
  TevoOutput::ConstraintOutput p;
  p.name = name;
  p.time = time;
  p.value = value;
  p.lagrangeMultiplier = multiplier;
  p.lowerBound = lower;
  p.upperBound = upper;
  return p;
}

Constraint bounded(const std::string& name, Constraint::ConstraintType type, double time = 0.0) {
  // The time is read only for the POINT constraint at 0.5 in these tests. The bounds 0 and 1 are
  // what point() gives by default.
  Constraint c(name, type);
  c.timePoint = time;
  c.lowerBound = 0.0;
  c.upperBound = 1.0;
  return c;
}

// One const instance serves every test, so each conversion called here must be callable on a const
// object.
const IOConversions conversions;

// ---------------------------------------------------------------- the result

TEST(OutputConversion, AnEmptyResultTakesTheInputsEnumsAndTheInternalFlag) {
  // An internal result with nothing in it. The public result still takes running mode, integrator
  // and optimizer enums, end-time bounds and finalIntegration from the input alone.
  UserInput::Input input = userInput({userStage()});
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.order = UserInput::IntegratorInput::FIRST_REVERSE;
  input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
  input.totalEndTimeLowerBound = 1.0;
  input.totalEndTimeUpperBound = 5.0;
  input.finalIntegration = false;

  const UserOutput::Output converted = conversions.convertOutput(input, TevoOutput::Output());
  EXPECT_TRUE(converted.stages.empty());
  EXPECT_TRUE(converted.solutionHistory.empty());
  EXPECT_EQ(converted.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  EXPECT_EQ(converted.optimizerOutput.objVal, 0.0);
  EXPECT_EQ(converted.solutionTime, 0.0);
  EXPECT_EQ(converted.runningMode, UserOutput::Output::MULTIPLE_SHOOTING);
  EXPECT_EQ(converted.integratorOutput.type, UserOutput::IntegratorOutput::IDAS);
  EXPECT_EQ(converted.integratorOutput.order, UserOutput::IntegratorOutput::FIRST_REVERSE);
  EXPECT_EQ(converted.optimizerOutput.type, UserOutput::OptimizerOutput::SLSQP);
  EXPECT_EQ(converted.totalEndTimeLowerBound, 1.0);
  EXPECT_EQ(converted.totalEndTimeUpperBound, 5.0);
  EXPECT_FALSE(converted.finalIntegration);
}

TEST(OutputConversion, ValuesOutsideTheirEnumsReadAsTheFallbacks) {
  UserInput::Input input;
  // Each cast lies outside its enum. Here the conversion does not raise but reads each value as
  // its fallback, unlike an unknown constraint type further down.
  input.runningMode = static_cast<UserInput::Input::RunningMode>(7);
  input.integratorInput.type = static_cast<UserInput::IntegratorInput::IntegratorType>(5);
  input.integratorInput.order = static_cast<UserInput::IntegratorInput::IntegrationOrder>(-1);
  input.optimizerInput.type = static_cast<UserInput::OptimizerInput::OptimizerType>(9);
  TevoOutput::Output output;
  // A flag outside the internal enum becomes FAILED.
  output.optimizerOutput.resultFlag = static_cast<TevoOutput::ResultFlag>(6);

  const UserOutput::Output converted = conversions.convertOutput(input, output);
  EXPECT_EQ(converted.runningMode, UserOutput::Output::SINGLE_SHOOTING);
  EXPECT_EQ(converted.integratorOutput.type, UserOutput::IntegratorOutput::LUMO);
  EXPECT_EQ(converted.integratorOutput.order, UserOutput::IntegratorOutput::ZEROTH);
  EXPECT_EQ(converted.optimizerOutput.type, UserOutput::OptimizerOutput::SNOPT);
  EXPECT_EQ(converted.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
}

TEST(OutputConversion, TheOptimizerPartCarriesItsResultAndSecondOrderBlocks) {
  // No optimizer type is set, so the IPOPT expected below is the type userInput leaves in the
  // input.
  const UserInput::Input input = userInput({userStage()});
  TevoOutput::Output output;
  TevoOutput::OptimizerOutput& o = output.optimizerOutput;
  o.objectiveValue = -3.5;
  o.intermConstrVio = 0.125;
  o.resultFlag = TevoOutput::ResultFlag::INFEASIBLE;
  // The index map and the three matrices go unchanged into secondOrder. They are compared with the
  // very objects set here.
  o.hessianIndices = {{"u", 0}, {"T", 1}};
  o.hessian = {{1.0, 2.0}, {2.0, 5.0}};
  o.constParamHessian = {{7.0}};
  o.compositeAdjoints = {{0.5, 0.25}};
  output.solutionTime = 1.5;

  const UserOutput::Output converted = conversions.convertOutput(input, output);
  const UserOutput::OptimizerOutput& p = converted.optimizerOutput;
  EXPECT_EQ(p.objVal, -3.5);
  EXPECT_EQ(p.intermConstrVio, 0.125);
  EXPECT_EQ(p.resultFlag, UserOutput::OptimizerOutput::INFEASIBLE);
  EXPECT_EQ(p.type, UserOutput::OptimizerOutput::IPOPT);
  EXPECT_EQ(p.secondOrder.indicesHessian, o.hessianIndices);
  EXPECT_EQ(p.secondOrder.values, o.hessian);
  EXPECT_EQ(p.secondOrder.constParamHessian, o.constParamHessian);
  EXPECT_EQ(p.secondOrder.compositeAdjoints, o.compositeAdjoints);
  EXPECT_TRUE(p.globalConstraints.empty());
  EXPECT_EQ(converted.solutionTime, 1.5);
}

TEST(OutputConversion, StagesShareTheirModelAndNameItAsTheInputDoes) {
  UserInput::Input input = userInput({userStage("first.so"), userStage("second.fmu")});
  // relativeFmuTolerance is reported only for a stage of type FMI. Stage 0 stays MAVO and shows
  // 0.0, while stage 1 shows its 1e-4.
  input.stages[0].eso.relativeFmuTolerance = 1e-3;  // not an FMU: not reported
  input.stages[1].eso.type = UserInput::EsoInput::FMI;
  input.stages[1].eso.relativeFmuTolerance = 1e-4;
  input.stages[0].mapping.stateNameMapping = {{"x", "x"}};
  input.stages[1].treatObjective = false;
  // Each stage gets a model of its own. Each converted stage must hold the same pointer as its
  // input stage, which is compared by address below.
  input.stages[0].esoPtr = conversion_test::linearModel();
  input.stages[1].esoPtr = conversion_test::linearModel();
  TevoOutput::Output output;
  // As many internal stages as input stages. Each internal stage is converted with the input stage
  // at its index.
  output.stages.resize(2);

  const UserOutput::Output converted = conversions.convertOutput(input, output);
  ASSERT_EQ(converted.stages.size(), 2u);
  EXPECT_EQ(converted.stages[0].eso.model, "first.so");
  EXPECT_EQ(converted.stages[0].eso.type, UserOutput::EsoOutput::MAVO);
  EXPECT_EQ(converted.stages[0].eso.relativeFmuTolerance, 0.0);
  EXPECT_EQ(converted.stages[1].eso.type, UserOutput::EsoOutput::FMI);
  EXPECT_EQ(converted.stages[1].eso.relativeFmuTolerance, 1e-4);
  EXPECT_EQ(converted.stages[0].mapping.stateNameMapping, input.stages[0].mapping.stateNameMapping);
  EXPECT_TRUE(converted.stages[0].treatObjective);
  EXPECT_FALSE(converted.stages[1].treatObjective);
  EXPECT_EQ(converted.stages[0].esoPtr, input.stages[0].esoPtr);
  EXPECT_EQ(converted.stages[1].esoPtr, input.stages[1].esoPtr);
  EXPECT_TRUE(converted.stages[0].stageGrid.empty());
}

TEST(OutputConversion, AResultWithMoreStagesThanItsInputIsRefused) {
  const UserInput::Input input = userInput({userStage()});
  TevoOutput::Output output;
  // Two internal stages against one input stage cannot be paired, so the conversion raises
  // std::invalid_argument.
  output.stages.resize(2);
  EXPECT_THROW(conversions.convertOutput(input, output), std::invalid_argument);
}

TEST(OutputConversion, HistoryEntriesAreWholeResultsWithoutAHistory) {
  // Each history entry is converted as a whole result with the same input. Each entry therefore
  // must hold no more stages than the input, and here each holds one.
  const UserInput::Input input = userInput({userStage()});
  TevoOutput::Output inner;
  inner.optimizerOutput.objectiveValue = 9.0;
  TevoOutput::Output first;
  first.stages.resize(1);
  first.optimizerOutput.objectiveValue = 2.0;
  first.outputHistory = {inner};  // never reported: entries hold no history
  TevoOutput::Output second;
  second.stages.resize(1);
  second.optimizerOutput.objectiveValue = 1.0;
  second.optimizerOutput.resultFlag = TevoOutput::ResultFlag::OK;
  TevoOutput::Output output;
  output.stages.resize(1);
  output.outputHistory = {first, second};

  const UserOutput::Output converted = conversions.convertOutput(input, output);
  // History keeps the order of outputHistory: first (2.0), then second (1.0). The inner entry's
  // 9.0 appears nowhere.
  ASSERT_EQ(converted.solutionHistory.size(), 2u);
  EXPECT_EQ(converted.solutionHistory[0].optimizerOutput.objVal, 2.0);
  EXPECT_EQ(converted.solutionHistory[1].optimizerOutput.objVal, 1.0);
  EXPECT_EQ(converted.solutionHistory[1].optimizerOutput.resultFlag,
            UserOutput::OptimizerOutput::OK);
  for (const UserOutput::Output& entry : converted.solutionHistory) {
    EXPECT_TRUE(entry.solutionHistory.empty());
    EXPECT_EQ(entry.stages.size(), 1u);
  }
}

// ---------------------------------------------------------------- parameters

// One public parameter as the conversion must report it.
struct ExpectedParameter {
  // name also labels the SCOPED_TRACE. grids is only the number of grids expected, not their
  // content.
  std::string name;
  double value;
  std::size_t grids;
  UserOutput::ParameterOutput::ParameterType type;
};

struct MatchingCase {
  // The name becomes the instance's test name through the lambda at the end of the instantiation.
  // It must therefore be unique and made only of letters, digits and underscores.
  std::string name;
  std::vector<Param> inputs;
  // controls feed output.parameters and initialValues feed output.initialValues. expected holds
  // one entry per input parameter, in input order.
  std::vector<TevoOutput::ParameterOutput> controls, initialValues;
  std::vector<ExpectedParameter> expected;
};

class ParameterMatching : public ::testing::TestWithParam<MatchingCase> {};

// Each parameter takes the record of its own name, wherever it stands; one
// without a record is reported from the input alone. Never the neighbour's
// record, never a read past the end of a list (the sanitizer build runs
// these too).
TEST_P(ParameterMatching, EachParameterTakesTheRecordOfItsName) {
  const MatchingCase& c = GetParam();
  // A stage with nothing but its parameters. The conversion looks each parameter up by name in the
  // record list of its own kind.
  UserInput::IntegratorStageInput stage;
  stage.parameters = c.inputs;
  TevoOutput::IntegratorStageOutput output;
  output.parameters = c.controls;
  output.initialValues = c.initialValues;

  const UserOutput::IntegratorStageOutput converted =
      conversions.convertIntegratorStageOutput(stage, output);
  // One reported parameter per input parameter, in input order, record or not. This is what lets
  // c.inputs[i] line up with converted.parameters[i] below.
  ASSERT_EQ(converted.parameters.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    SCOPED_TRACE(c.expected[i].name);
    const UserOutput::ParameterOutput& p = converted.parameters[i];
    EXPECT_EQ(p.name, c.expected[i].name);
    EXPECT_EQ(p.value, c.expected[i].value);
    EXPECT_EQ(p.grids.size(), c.expected[i].grids);
    EXPECT_EQ(p.paramType, c.expected[i].type);
    // Bounds always the input's.
    EXPECT_EQ(p.lowerBound, c.inputs[i].lowerBound);
    EXPECT_EQ(p.upperBound, c.inputs[i].upperBound);
    // Every reported parameter is marked as an optimization parameter, including one reported from
    // its input alone.
    EXPECT_TRUE(p.isOptimizationParameter);
  }
}

// Three normalised points, hence two intervals and two values in a grid record made from it.
const std::vector<double> kTwoIntervals{0.0, 0.5, 1.0};

// In the last case the second "a" finds the only "a" record already taken. It falls back to its
// input value 8.0 with no grids.
INSTANTIATE_TEST_SUITE_P(
    OutputConversion, ParameterMatching,
    ::testing::Values(
        // The duration in the list was dropped by the input conversion: k
        // must still get k's record, not shift onto it.
        MatchingCase{
            "ADurationAmongTheParameters",
            {control("u", 0.0), parameter("T", Param::DURATION, 4.0),
             parameter("k", Param::TIME_INVARIANT, 0.0), parameter("x", Param::INITIAL, 0.0)},
            {record("u", 1.5, {gridRecord(kTwoIntervals, 1.5)}),
             record("k", 2.5, {gridRecord({0.0, 1.0}, 2.5)})},
            {record("x", 3.5)},
            {{"u", 1.5, 1, UserOutput::ParameterOutput::PROFILE},
             {"T", 4.0, 0, UserOutput::ParameterOutput::DURATION},
             {"k", 2.5, 1, UserOutput::ParameterOutput::TIME_INVARIANT},
             {"x", 3.5, 0, UserOutput::ParameterOutput::INITIAL}}},
        MatchingCase{"AParameterWithoutRecord",
                     {control("a", 0.0), control("missing", 6.0), control("b", 0.0)},
                     {record("a", 1.0, {gridRecord(kTwoIntervals, 1.0)}),
                      record("b", 2.0, {gridRecord(kTwoIntervals, 2.0)})},
                     {},
                     {{"a", 1.0, 1, UserOutput::ParameterOutput::PROFILE},
                      {"missing", 6.0, 0, UserOutput::ParameterOutput::PROFILE},
                      {"b", 2.0, 1, UserOutput::ParameterOutput::PROFILE}}},
        MatchingCase{"RecordsInAnotherOrder",
                     {control("a", 0.0), control("b", 0.0), parameter("y", Param::INITIAL, 0.0),
                      parameter("x", Param::INITIAL, 0.0)},
                     {record("b", 2.0, {gridRecord(kTwoIntervals, 2.0)}),
                      record("a", 1.0, {gridRecord(kTwoIntervals, 1.0)})},
                     {record("x", 3.0), record("y", 4.0)},
                     {{"a", 1.0, 1, UserOutput::ParameterOutput::PROFILE},
                      {"b", 2.0, 1, UserOutput::ParameterOutput::PROFILE},
                      {"y", 4.0, 0, UserOutput::ParameterOutput::INITIAL},
                      {"x", 3.0, 0, UserOutput::ParameterOutput::INITIAL}}},
        // An initial value named like a control takes no control record,
        // and a control no initial-value record.
        MatchingCase{"NoRecordsAtAll",
                     {parameter("x", Param::INITIAL, 0.5), control("x", 0.75)},
                     {},
                     {},
                     {{"x", 0.5, 0, UserOutput::ParameterOutput::INITIAL},
                      {"x", 0.75, 0, UserOutput::ParameterOutput::PROFILE}}},
        MatchingCase{"OneRecordServesOneParameter",
                     {control("a", 0.0), control("a", 8.0)},
                     {record("a", 1.0, {gridRecord(kTwoIntervals, 1.0)})},
                     {},
                     {{"a", 1.0, 1, UserOutput::ParameterOutput::PROFILE},
                      {"a", 8.0, 0, UserOutput::ParameterOutput::PROFILE}}}),
    [](const ::testing::TestParamInfo<MatchingCase>& info) { return info.param.name; });

TEST(OutputConversion, AParameterReportedFromItsInputKeepsItsTypes) {
  // An empty internal stage is passed, so the single parameter has no record and is reported from
  // its input, types and bounds included.
  UserInput::IntegratorStageInput stage;
  stage.parameters = {parameter("p", Param::TIME_INVARIANT, 0.5, 0.0, 2.0, Param::FRACTIONAL)};
  // This scaling is not carried over: the public parameter's lowerScaling stays empty, unlike a
  // constraint's lowerScaling near the end of the file.
  stage.parameters[0].lowerScaling = 3.0;
  const UserOutput::ParameterOutput p =
      conversions.convertIntegratorStageOutput(stage, {}).parameters.at(0);
  EXPECT_EQ(p.name, "p");
  EXPECT_EQ(p.value, 0.5);
  EXPECT_EQ(p.lowerBound, 0.0);
  EXPECT_EQ(p.upperBound, 2.0);
  EXPECT_EQ(p.paramType, UserOutput::ParameterOutput::TIME_INVARIANT);
  EXPECT_EQ(p.sensType, UserOutput::ParameterOutput::FRACTIONAL);
  EXPECT_FALSE(p.lowerScaling);
  EXPECT_EQ(p.lagrangeMultiplier, 0.0);
  EXPECT_TRUE(p.grids.empty());
}

TEST(OutputConversion, AdaptedGridsCountTheirOwnIntervalsAndShowNoBounds) {
  // The input grid's bounds are set only to show that they never reach the public grids.
  Param u = control("u", 0.0);
  u.grids[0].lowerBounds = {0.0, 0.0};
  u.grids[0].upperBounds = {1.0, 1.0};
  // numIntervals is counted from each record grid's time points, whatever the input grid says. {0,
  // 1} gives 1, {0, 0.25, 0.5, 1} gives 3, and kTwoIntervals gives 2.
  TevoOutput::ParameterGridOutput linear = gridRecord({0.0, 0.25, 0.5, 1.0}, 0.0);
  linear.approximation = FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
  // Four values on three intervals, one per time point. numIntervals still reads 3, so it comes
  // from timePoints, not from values.
  linear.values = {0.1, 0.2, 0.3, 0.4};
  linear.isFixed = true;
  linear.hasFreeDuration = false;
  TevoOutput::FirstSensitivityOutput sensitivity;
  sensitivity.mapParamsCols = {{0, 1}};
  sensitivity.mapConstrRows = {{"x", 0}};
  sensitivity.values = {{0.5}};
  linear.firstSensitivities = {sensitivity};
  const TevoOutput::ParameterOutput r =
      record("u", 0.0, {gridRecord({0.0, 1.0}, 1.0), linear, gridRecord(kTwoIntervals, 2.0)});

  // Called directly with the input parameter and its record, with no stage around them.
  const UserOutput::ParameterOutput p = conversions.convertParameterOutput(u, r);
  ASSERT_EQ(p.grids.size(), 3u);
  EXPECT_EQ(p.grids[0].numIntervals, 1u);
  EXPECT_EQ(p.grids[1].numIntervals, 3u);
  EXPECT_EQ(p.grids[2].numIntervals, 2u);
  for (const UserOutput::ParameterGridOutput& grid : p.grids) {
    EXPECT_TRUE(grid.lowerBounds.empty());
    EXPECT_TRUE(grid.upperBounds.empty());
  }
  const UserOutput::ParameterGridOutput& g = p.grids[1];
  EXPECT_EQ(g.approximationType, UserOutput::ParameterGridOutput::PIECEWISE_LINEAR);
  EXPECT_EQ(p.grids[0].approximationType, UserOutput::ParameterGridOutput::PIECEWISE_CONSTANT);
  EXPECT_EQ(g.timePoints, linear.timePoints);
  EXPECT_EQ(g.values, linear.values);
  EXPECT_EQ(g.lagrangeMultiplier, linear.lagrangeMultipliers);
  EXPECT_EQ(g.duration, 2.0);
  EXPECT_TRUE(g.isFixed);
  EXPECT_FALSE(g.hasFreeDuration);
  ASSERT_EQ(g.firstSensitivities.size(), 1u);
  EXPECT_EQ(g.firstSensitivities[0].mapParamsCols, sensitivity.mapParamsCols);
  EXPECT_EQ(g.firstSensitivities[0].mapConstrRows, sensitivity.mapConstrRows);
  EXPECT_EQ(g.firstSensitivities[0].values, sensitivity.values);
  // The input's bounds, the record's name, value and multiplier.
  EXPECT_EQ(p.lowerBound, -1.0);
  EXPECT_EQ(p.upperBound, 1.0);
  EXPECT_EQ(p.lagrangeMultiplier, r.lagrangeMultiplier);
}

TEST(OutputConversion, AParameterWithoutGridsShowsTheFirstGridOfItsRecordAsOneInterval) {
  // parameter() gives k no input grids. Of the record's two grids only the first ({0, 1}, value
  // 2.0) is reported, and the kTwoIntervals grid with 3.0 is dropped.
  const Param k = parameter("k", Param::TIME_INVARIANT, 0.0);
  const UserOutput::ParameterOutput p = conversions.convertParameterOutput(
      k, record("k", 2.0, {gridRecord({0.0, 1.0}, 2.0), gridRecord(kTwoIntervals, 3.0)}));
  ASSERT_EQ(p.grids.size(), 1u);
  EXPECT_EQ(p.grids[0].numIntervals, 1u);
  EXPECT_EQ(p.grids[0].values, (std::vector<double>{2.0}));
}

TEST(OutputConversion, DurationsTakeTheStageDurationsBoundsAndTypes) {
  UserInput::IntegratorStageInput stage;
  // The stage's single duration input supplies the bounds 0.5 and 8 and the sensitivity NO to
  // every duration record.
  stage.duration = parameter("T", Param::DURATION, 1.0, 0.5, 8.0, Param::NO);
  TevoOutput::IntegratorStageOutput output;
  // Two records against one input duration, and both are reported. T0 keeps its own name and value
  // 3.0 but takes the input duration's bounds and types.
  output.durations = {record("T", 2.0), record("T0", 3.0)};
  TevoOutput::StateOutput state;
  state.name = "x";
  state.esoIndex = 4;
  state.grid.timePoints = {0.0, 1.0};
  state.grid.values = {1.0, 0.5};
  // States and both adjoint parts are only checked for being passed through. adjoints is a list of
  // grids, while adjoints2ndOrder is a single grid.
  output.states = {state};
  output.adjoints = {state.grid};
  output.adjoints2ndOrder = state.grid;

  const UserOutput::IntegratorStageOutput converted =
      conversions.convertIntegratorStageOutput(stage, output);
  ASSERT_EQ(converted.durations.size(), 2u);
  EXPECT_EQ(converted.durations[1].name, "T0");
  EXPECT_EQ(converted.durations[1].value, 3.0);
  EXPECT_EQ(converted.durations[1].lowerBound, 0.5);
  EXPECT_EQ(converted.durations[1].upperBound, 8.0);
  EXPECT_EQ(converted.durations[1].paramType, UserOutput::ParameterOutput::DURATION);
  EXPECT_EQ(converted.durations[1].sensType, UserOutput::ParameterOutput::NO);
  ASSERT_EQ(converted.states.size(), 1u);
  EXPECT_EQ(converted.states[0].name, "x");
  EXPECT_EQ(converted.states[0].esoIndex, 4);
  EXPECT_EQ(converted.states[0].grid.values, state.grid.values);
  ASSERT_EQ(converted.adjoints.size(), 1u);
  EXPECT_EQ(converted.adjoints[0].timePoints, state.grid.timePoints);
  EXPECT_EQ(converted.adjoints2ndOrder.values, state.grid.values);
}

// Stage 0 has p (sensitivities) and q (none); stage 1 lists only its own u.
// Internally stage 1 carries p after u, so the public stage 1 ends with p.
TEST(OutputConversion, LaterStagesListTheEarlierParametersWithSensitivities) {
  UserInput::Input input = userInput({userStage(), userStage()});
  input.stages[0].integrator.parameters = {
      control("p", 0.0), parameter("q", Param::TIME_INVARIANT, 0.0, -1.0, 1.0, Param::NO),
      parameter("x", Param::INITIAL, 0.0)};
  input.stages[1].integrator.parameters = {control("u", 0.0), parameter("x", Param::INITIAL, 0.0)};

  // completeStageParameters returns a new input and leaves stage 0 unchanged. Stage 1 gains only
  // p: q is left out because its sensitivity is NO, and x is not added because stage 1 lists its
  // own initial x.
  const UserInput::Input completed = conversions.completeStageParameters(input);
  const std::vector<Param>& later = completed.stages[1].integrator.parameters;
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[0].name, "u");
  EXPECT_EQ(later[1].name, "x");
  EXPECT_EQ(later[2].name, "p");
  EXPECT_EQ(completed.stages[0].integrator.parameters, input.stages[0].integrator.parameters);

  TevoOutput::Output output;
  output.stages.resize(2);
  // The internal stage 1 holds records for the controls of the completed list, u and p. The input
  // handed to convertOutput is the uncompleted one, so convertOutput must complete it itself to
  // report three parameters.
  output.stages[1].integrator.parameters = {record("u", 1.0, {gridRecord(kTwoIntervals, 1.0)}),
                                            record("p", 2.0, {gridRecord(kTwoIntervals, 2.0)})};
  output.stages[1].integrator.initialValues = {record("x", 3.0)};
  const UserOutput::Output converted = conversions.convertOutput(input, output);
  const std::vector<UserOutput::ParameterOutput>& reported =
      converted.stages[1].integrator.parameters;
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[2].name, "p");
  EXPECT_EQ(reported[2].value, 2.0);
  // x, second in the completed list, takes its value 3.0 from the initial-value record.
  EXPECT_EQ(reported[1].value, 3.0);
}

// Three stages: a later stage gets each earlier name once, at its first
// appearance, and none that it lists itself; a name of the same kind
// repeated by a later stage is not added twice, one of the other kind is
// its own parameter.
TEST(OutputConversion, AChainListsEachEarlierParameterOnceInStageOrder) {
  UserInput::Input input = userInput({userStage(), userStage(), userStage()});
  input.stages[0].integrator.parameters = {control("p", 0.0), parameter("x", Param::INITIAL, 0.0)};
  // Stage 1 repeats control p, which is therefore not appended again. Its initial u, besides
  // control u, is a parameter of its own.
  input.stages[1].integrator.parameters = {
      control("u", 0.0), control("p", 0.0),
      parameter("q", Param::TIME_INVARIANT, 0.0, -1.0, 1.0, Param::NO),
      parameter("u", Param::INITIAL, 0.0)};
  // Stage 2's initial p is of the other kind than stage 0's control p, so control p is still
  // appended after it.
  input.stages[2].integrator.parameters = {control("v", 0.0), parameter("p", Param::INITIAL, 0.0)};

  const UserInput::Input completed = conversions.completeStageParameters(input);
  // Initial values get a prefix, so a control and an initial value of one name read as two
  // distinct entries.
  const auto names = [&](std::size_t k) {
    std::vector<std::string> out;
    for (const Param& p : completed.stages[k].integrator.parameters)
      out.push_back(std::string(p.paramType == Param::INITIAL ? "initial " : "") + p.name);
    return out;
  };
  EXPECT_EQ(names(0), (std::vector<std::string>{"p", "initial x"}));
  // Stage 1 keeps its own four and appends stage 0's initial x. q has sensitivity NO, so no later
  // stage receives it.
  EXPECT_EQ(names(1), (std::vector<std::string>{"u", "p", "q", "initial u", "initial x"}));
  // Stage 2 lists its own v and initial p first. Then come stage 0's p and initial x, then stage
  // 1's u and initial u, because earlier stages are walked in stage order.
  EXPECT_EQ(names(2), (std::vector<std::string>{"v", "initial p", "p", "initial x", "u",
                                                "initial u"}));
}

// ---------------------------------------------------------------- constraints

TEST(OutputConversion, ConstraintsTakeThePointsOfTheirNameAndType) {
  UserInput::OptimizerStageInput stage;
  stage.objective = Constraint("x", Constraint::ENDPOINT);
  // Each input constraint yields one public constraint, in input order, matched by name and type.
  // Five are expected, so "w" is reported even without points.
  stage.constraints = {bounded("z", Constraint::POINT, 0.5), bounded("z", Constraint::PATH),
                       bounded("z", Constraint::ENDPOINT),
                       bounded("z", Constraint::MULTIPLE_SHOOTING), bounded("w", Constraint::PATH)};
  TevoOutput::OptimizerStageOutput output;
  output.objective = point("x", 1.0, 4.0, 0.0);
  // Only the z points share a name with a constraint. The q point matches none and is not reported
  // anywhere.
  output.nonlinearConstraints = {
      point("z", 0.75, 0.3, 0.0),        point("z", 0.5 + 5e-11, 0.2, 0.0),  // within 1e-10 of 0.5
      point("z", 0.0, 0.1, 0.0),         point("z", 1.0, 0.4, 0.0),
      point("z", 0.5 + 1e-9, 0.25, 0.0),  // too far from 0.5
      point("q", 0.5, 9.0, 0.0)};

  const UserOutput::OptimizerStageOutput converted =
      conversions.convertOptimizerStageOutput(stage, output);
  ASSERT_EQ(converted.nonlinearConstraints.size(), 5u);
  const auto values = [&](std::size_t i) {
    return converted.nonlinearConstraints[i].grids.at(0).values;
  };
  const auto times = [&](std::size_t i) {
    return converted.nonlinearConstraints[i].grids.at(0).timePoints;
  };
  // The POINT constraint at 0.5 takes only the point within 1e-10 of its time, 0.5 + 5e-11 with
  // value 0.2. The point at 0.5 + 1e-9 is left out.
  EXPECT_EQ(values(0), (std::vector<double>{0.2}));
  EXPECT_EQ(converted.nonlinearConstraints[0].type, UserOutput::ConstraintOutput::POINT);
  // A path constraint takes every point of its name, sorted by time.
  EXPECT_EQ(times(1), (std::vector<double>{0.0, 0.5 + 5e-11, 0.5 + 1e-9, 0.75, 1.0}));
  EXPECT_EQ(values(1), (std::vector<double>{0.1, 0.2, 0.25, 0.3, 0.4}));
  // ENDPOINT takes the point at time 1.0 (value 0.4), and MULTIPLE_SHOOTING takes the one at time
  // 0.0 (value 0.1).
  EXPECT_EQ(values(2), (std::vector<double>{0.4}));
  EXPECT_EQ(values(3), (std::vector<double>{0.1}));
  EXPECT_EQ(converted.nonlinearConstraints[3].type,
            UserOutput::ConstraintOutput::MULTIPLE_SHOOTING);
  // A constraint without points still has its one, empty, grid.
  ASSERT_EQ(converted.nonlinearConstraints[4].grids.size(), 1u);
  EXPECT_TRUE(values(4).empty());
  EXPECT_EQ(converted.nonlinearConstraints[4].name, "w");

  // The objective: one grid with one point.
  ASSERT_EQ(converted.objective.grids.size(), 1u);
  // The objective point's value 4.0 is its only grid value.
  EXPECT_EQ(converted.objective.grids[0].values, (std::vector<double>{4.0}));
  EXPECT_EQ(converted.objective.name, "x");
  EXPECT_EQ(converted.objective.type, UserOutput::ConstraintOutput::ENDPOINT);
  // Nothing in the input or the result supplies linear constraints, so the list stays empty.
  EXPECT_TRUE(converted.linearConstraints.empty());
}

TEST(OutputConversion, AMultiplierStaysOnlyWhereTheOptimizerUsedTheConstraintsBounds) {
  Constraint c = bounded("z", Constraint::PATH);
  // Set here to show that a constraint's scaling, unlike a parameter's, reaches the public record.
  c.lowerScaling = 2.0;
  const std::vector<TevoOutput::ConstraintOutput> points{
      point("z", 0.0, 0.5, 1.0),               // the constraint's bounds: kept
      point("z", 0.2, 0.5, 2.0, -0.5, 1.0),    // another lower bound, value inside: 0
      point("z", 0.4, 1.0, 3.0, -0.5, 1.0),    // another lower bound, value on the upper: kept
      point("z", 0.6, 0.5, 4.0, 0.0, 2.0),     // another upper bound, value inside: 0
      point("z", 0.8, 0.0, 5.0, 0.0, 2.0),     // another upper bound, value on the lower: kept
      point("z", 1.0, 0.5, 6.0, 5e-11, 1.0)};  // within the tolerance: kept
  // A multiplier survives when the point's bounds equal the constraint's within a tolerance, or
  // when the value lies on the one bound both share. A point with other bounds and its value
  // strictly inside gets 0.
  const UserOutput::ConstraintOutput converted = conversions.convertConstraintOutput(c, points);
  ASSERT_EQ(converted.grids.size(), 1u);
  EXPECT_EQ(converted.grids[0].lagrangeMultiplier,
            (std::vector<double>{1.0, 0.0, 3.0, 0.0, 5.0, 6.0}));
  // The public bounds are the constraint's 0 and 1, not any point's.
  EXPECT_EQ(converted.lowerBound, 0.0);
  EXPECT_EQ(converted.upperBound, 1.0);
  EXPECT_EQ(converted.lowerScaling, std::optional<double>(2.0));
}

TEST(OutputConversion, AConstraintTypeOutsideItsEnumIsRefused) {
  UserInput::OptimizerStageInput stage;
  stage.objective = Constraint("x", Constraint::ENDPOINT);
  // 4 lies outside ConstraintType. Unlike the parameter enums, which fall back, an unknown
  // constraint type raises std::invalid_argument.
  stage.constraints = {Constraint("z", static_cast<Constraint::ConstraintType>(4))};
  TevoOutput::OptimizerStageOutput output;
  // Without a point of its name the constraint itself cannot be typed.
  try {
    conversions.convertOptimizerStageOutput(stage, output);
    ADD_FAILURE() << "nothing raised";
  } catch (const std::invalid_argument& e) {
    // The exact text is checked. It differs from the later message in case and full stop, since
    // the two refusals come from two different steps of the conversion.
    EXPECT_EQ(std::string(e.what()), "Unknown constraint type.");
  }
  // A point of its name cannot be sorted out.
  output.nonlinearConstraints = {point("z", 0.5, 0.0, 0.0)};
  try {
    conversions.convertOptimizerStageOutput(stage, output);
    ADD_FAILURE() << "nothing raised";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "unknown constraint type");
  }
}

TEST(OutputConversion, CustomObjectivesAreCopied) {
  // A default stage with no objective or constraints is enough. The custom objective is copied
  // whole: name, value and first sensitivity.
  UserInput::OptimizerStageInput stage;
  TevoOutput::OptimizerStageOutput output;
  TevoOutput::CustomObjectiveOutput custom;
  custom.name = "penalty";
  custom.value = 0.75;
  custom.firstSensitivity.mapParamsCols = {{2, 0}};
  custom.firstSensitivity.values = {{1.25}};
  output.customObjectives = {custom};
  const UserOutput::OptimizerStageOutput converted =
      conversions.convertOptimizerStageOutput(stage, output);
  ASSERT_EQ(converted.customObjectives.size(), 1u);
  EXPECT_EQ(converted.customObjectives[0].name, "penalty");
  EXPECT_EQ(converted.customObjectives[0].value, 0.75);
  EXPECT_EQ(converted.customObjectives[0].firstSensitivity.mapParamsCols,
            custom.firstSensitivity.mapParamsCols);
  EXPECT_EQ(converted.customObjectives[0].firstSensitivity.values, custom.firstSensitivity.values);
}

}  // namespace
