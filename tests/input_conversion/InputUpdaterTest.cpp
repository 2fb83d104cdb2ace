// The input updater: control grids joined back from the pieces the
// integration metadata splits them into, point-constraint times carried into
// new segment durations, multipliers, and start values from a simulation.
//
// The grid cases run on the real metadata's stage output over the kit model
// stage_mix (x' = -a x + b, y' = x - y; a and b are its two controls): an
// update with the output of an unchanged input must give the input back,
// since the output then holds exactly the values and durations it was built
// from.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "input_conversion/InputUpdater.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"

namespace {

using FactoryInput::IntegratorMetaDataInput;
using FactoryInput::ParameterInput;
using FactoryInput::ParameterizationGridInput;
using stage_records::controlRecord;
using stage_records::durationRecord;
using stage_records::gridRecord;

// Variables of stage_mix: states x, y; parameters a, b.
constexpr int xIndex = 0, yIndex = 1, aIndex = 2, bIndex = 3;

// Sums of a few grid durations and their quotients are exact to a few ulps.
constexpr double kTimeTolerance = 1e-12;

constexpr int kConstant = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
constexpr int kLinear = FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;

IntegratorMetaDataInput mixStage(std::vector<ParameterInput> controls, double duration,
                                 std::vector<double> userGrid = {}) {
  IntegratorMetaDataInput stage;
  stage.eso = kit_test::loadModel("stage_mix");
  stage.controls = std::move(controls);
  stage.duration = durationRecord(duration);
  stage.initialValues = {stage_records::initialValueRecord(xIndex, 1.0)};
  stage.userGrid = std::move(userGrid);
  return stage;
}

// The stage output of the metadata built from `stage`.
TevoOutput::IntegratorStageOutput metaDataOutput(const IntegratorMetaDataInput& stage) {
  IntegratorMetaDataFactory factory;
  return factory.createIntegratorSingleStageMetaData(stage)->getStageOutputs().front().integrator;
}

void expectSameGrids(const std::vector<ParameterizationGridInput>& actual,
                     const std::vector<ParameterizationGridInput>& expected,
                     const std::string& control) {
  ASSERT_EQ(actual.size(), expected.size()) << control;
  for (std::size_t g = 0; g < expected.size(); ++g) {
    SCOPED_TRACE(control + ", grid " + std::to_string(g));
    EXPECT_EQ(actual[g].approximation, expected[g].approximation);
    EXPECT_EQ(actual[g].values, expected[g].values);
    EXPECT_NEAR(actual[g].duration, expected[g].duration, kTimeTolerance);
    ASSERT_EQ(actual[g].timePoints.size(), expected[g].timePoints.size());
    for (std::size_t k = 0; k < expected[g].timePoints.size(); ++k)
      EXPECT_NEAR(actual[g].timePoints[k], expected[g].timePoints[k], kTimeTolerance) << k;
  }
}

// ------------------------------------------------------------- round trips

struct RoundTripCase {
  std::string name;
  std::vector<ParameterizationGridInput> a, b;  // the grids of the controls a and b
  double duration;
};

std::ostream& operator<<(std::ostream& out, const RoundTripCase& c) { return out << c.name; }

class GridRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(GridRoundTrip, UnchangedResultGivesTheGridsBack) {
  const RoundTripCase& c = GetParam();
  const IntegratorMetaDataInput stage =
      mixStage({controlRecord(aIndex, c.a), controlRecord(bIndex, c.b)}, c.duration);
  const IntegratorMetaDataInput updated =
      InputUpdater().updateIntegratorStageInput(stage, metaDataOutput(stage));
  ASSERT_EQ(updated.controls.size(), 2u);
  expectSameGrids(updated.controls[0].grids, c.a, "a");
  expectSameGrids(updated.controls[1].grids, c.b, "b");
  EXPECT_EQ(updated.controls[0].type, FactoryInput::PARAMETER_CONTROL);
  EXPECT_EQ(updated.duration.value, c.duration);
}

INSTANTIATE_TEST_SUITE_P(
    InputUpdater, GridRoundTrip,
    ::testing::Values(
        // a ends a grid at 1, inside b's first interval (0 to 1.5).
        RoundTripCase{"BoundaryInsideAnInterval",
                      {gridRecord({0, 1}, {1}, 1.0), gridRecord({0, 0.5, 1}, {2, 3}, 2.0)},
                      {gridRecord({0, 0.5, 1}, {3, 4}, 3.0)},
                      3.0},
        // a ends a grid at 0.5, on b's own grid point.
        RoundTripCase{"BoundaryOnAPiecewiseConstantPoint",
                      {gridRecord({0, 1}, {1}, 0.5), gridRecord({0, 1}, {2}, 0.5)},
                      {gridRecord({0, 0.5, 1}, {3, 4}, 1.0)},
                      1.0},
        RoundTripCase{"BoundaryOnAPiecewiseLinearPoint",
                      {gridRecord({0, 1}, {1}, 0.5), gridRecord({0, 1}, {2}, 0.5)},
                      {gridRecord({0, 0.5, 1}, {3, 4, 5}, 1.0, false, kLinear)},
                      1.0},
        RoundTripCase{"BoundaryInsideAPiecewiseLinearInterval",
                      {gridRecord({0, 1}, {1}, 0.25), gridRecord({0, 1}, {2}, 0.75)},
                      {gridRecord({0, 0.5, 1}, {3, 4, 5}, 1.0, false, kLinear)},
                      1.0},
        // Three boundaries of b's grids against a's points: on a point,
        // inside an interval, at the end.
        RoundTripCase{"PiecewiseLinearSplitOnAndBetweenItsPoints",
                      {gridRecord({0, 0.25, 0.5, 0.75, 1}, {1, 2, 3, 4, 5}, 1.0, false, kLinear)},
                      {gridRecord({0, 1}, {6}, 0.25), gridRecord({0, 1}, {7}, 0.3),
                       gridRecord({0, 1}, {8}, 0.45)},
                      1.0},
        RoundTripCase{"BothSplitEachOther",
                      {gridRecord({0, 0.5, 1}, {1, 2}, 0.4), gridRecord({0, 1}, {3}, 0.6)},
                      {gridRecord({0, 0.25, 1}, {4, 5}, 0.8), gridRecord({0, 1}, {6}, 0.2)},
                      1.0},
        // Two boundaries 1e-8 apart: the metadata keeps both as interval
        // ends, so there are three pieces per control.
        RoundTripCase{"BoundariesCloserThanAMillionthButApart",
                      {gridRecord({0, 1}, {1}, 0.5), gridRecord({0, 1}, {2}, 0.5)},
                      {gridRecord({0, 1}, {3}, 0.5 + 1e-8), gridRecord({0, 1}, {4}, 0.5 - 1e-8)},
                      1.0},
        RoundTripCase{"SameBoundaries",
                      {gridRecord({0, 1}, {1}, 0.5), gridRecord({0, 1}, {2}, 0.5)},
                      {gridRecord({0, 0.5, 1}, {3, 4, 5}, 0.5, false, kLinear),
                       gridRecord({0, 1}, {6}, 0.5)},
                      1.0}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// ---------------------------------------------------------- the boundaries

TEST(InputUpdater, BoundariesOfTwoControlsListTheControlsEndingThere) {
  const IntegratorMetaDataInput stage = mixStage(
      {controlRecord(aIndex, {gridRecord({0, 1}, {1}, 1.0), gridRecord({0, 1}, {2}, 2.0)}),
       controlRecord(bIndex, {gridRecord({0, 0.5, 1}, {3, 4}, 3.0)})},
      3.0);
  const InputUpdater::GridBoundaries expected{{1.0, {aIndex}}, {3.0, {aIndex, bIndex}}};
  EXPECT_EQ(InputUpdater().collectGridBoundaries(stage), expected);

  // The metadata splits b at 1: its first piece ends there, its second
  // piece starts with a point that is none of b's and repeats the value.
  const TevoOutput::IntegratorStageOutput output = metaDataOutput(stage);
  ASSERT_EQ(output.parameters.size(), 2u);
  ASSERT_EQ(output.parameters[1].grids.size(), 2u);
  EXPECT_EQ(output.parameters[1].grids[1].values, (std::vector<double>{3, 4}));
}

TEST(InputUpdater, BoundariesWithinTheMetaDataToleranceAreOne) {
  constexpr double close = 0.5 + 0.5 * InputUpdater::kBoundaryTolerance;
  const IntegratorMetaDataInput stage = mixStage(
      {controlRecord(aIndex, {gridRecord({0, 1}, {1}, 0.5), gridRecord({0, 1}, {2}, 0.5)}),
       controlRecord(bIndex,
                     {gridRecord({0, 1}, {3}, close), gridRecord({0, 1}, {4}, 1.0 - close)})},
      1.0);
  const InputUpdater::GridBoundaries boundaries = InputUpdater().collectGridBoundaries(stage);
  ASSERT_EQ(boundaries.size(), 2u);
  EXPECT_EQ(boundaries.begin()->first, close);
  EXPECT_EQ(boundaries.begin()->second, (std::vector<int>{aIndex, bIndex}));
  EXPECT_EQ(metaDataOutput(stage).parameters[0].grids.size(), 2u);
}

// A result with more pieces than the control's grids can take is refused,
// never read past.
TEST(InputUpdater, PiecesBeyondTheLastGridAreRefused) {
  const std::vector<ParameterizationGridInput> grids{gridRecord({0, 1}, {1}, 1.0)};
  TevoOutput::ParameterGridOutput piece;
  piece.timePoints = {0, 1};
  piece.values = {1};
  piece.duration = 0.5;
  const InputUpdater::GridBoundaries boundaries{{0.5, {aIndex}}, {1.0, {aIndex}}};
  EXPECT_THROW(InputUpdater().updateGrids(grids, {piece, piece}, boundaries, aIndex, false),
               std::invalid_argument);
}

// ----------------------------------------------------- continuous controls

// Both controls of the boundary example, with the stage asking for
// continuous grids: every piece start stays a grid point.
TEST(InputUpdater, ContinuousGridsKeepEveryPieceBoundary) {
  IntegratorMetaDataInput stage = mixStage(
      {controlRecord(aIndex, {gridRecord({0, 1}, {1}, 1.0), gridRecord({0, 0.5, 1}, {2, 3}, 2.0)}),
       controlRecord(bIndex, {gridRecord({0, 0.5, 1}, {3, 4}, 3.0)})},
      3.0);
  FactoryInput::Input input;
  input.problemType = FactoryInput::PROBLEM_OPTIMIZATION;
  input.optimizerInput.integratorInput.integratorMetaData.stages = {stage};
  input.optimizerInput.optimizerMetaData.stages.resize(1);
  input.optimizerInput.optimizerMetaData.stages[0].createContinuousGrids = true;
  TevoOutput::Output output;
  output.stages.resize(1);
  output.stages[0].integrator = metaDataOutput(stage);

  const FactoryInput::Input updated = InputUpdater().updateInput(input, output);
  const IntegratorMetaDataInput& s =
      updated.optimizerInput.integratorInput.integratorMetaData.stages.at(0);
  for (const ParameterInput& control : s.controls)
    EXPECT_EQ(control.type, FactoryInput::PARAMETER_CONTINUOUS_CONTROL);
  expectSameGrids(s.controls[1].grids, {gridRecord({0, 1.0 / 3, 0.5, 1}, {3, 3, 4}, 3.0)}, "b");
  expectSameGrids(s.controls[0].grids, stage.controls[0].grids, "a");
  // The input it came from is untouched.
  EXPECT_EQ(input.optimizerInput.integratorInput.integratorMetaData.stages[0].controls[1].type,
            FactoryInput::PARAMETER_CONTROL);
}

// ------------------------------------------------ new values and durations

// A result whose optimizer moved a's boundary from 1 to 1.5 (stage 3): b's
// pieces take the new durations, and b's own point 0.5 of the old grid
// (stage time 1.5, a quarter into the second piece) lands at a quarter into
// the new second piece: (1.5 + 0.25 * 1.5) / 3.
TEST(InputUpdater, PiecesTakeTheirNewDurationsAndValues) {
  const IntegratorMetaDataInput stage = mixStage(
      {controlRecord(aIndex, {gridRecord({0, 1}, {1}, 1.0, true), gridRecord({0, 1}, {2}, 2.0)}),
       controlRecord(bIndex, {gridRecord({0, 0.5, 1}, {3, 4}, 3.0)})},
      3.0);
  TevoOutput::IntegratorStageOutput output = metaDataOutput(stage);
  for (TevoOutput::ParameterOutput& p : output.parameters) {
    p.grids[0].duration = 1.5;
    p.grids[1].duration = 1.5;
  }
  output.parameters[1].grids[0].values = {5};
  output.parameters[1].grids[1].values = {5, 6};

  const IntegratorMetaDataInput updated = InputUpdater().updateIntegratorStageInput(stage, output);
  expectSameGrids(updated.controls[0].grids,
                  {gridRecord({0, 1}, {1}, 1.5), gridRecord({0, 1}, {2}, 1.5)}, "a");
  expectSameGrids(updated.controls[1].grids,
                  {gridRecord({0, (1.5 + 0.25 * 1.5) / 3, 1}, {5, 6}, 3.0)}, "b");
  EXPECT_TRUE(updated.controls[0].grids[0].hasFreeDuration);
}

// ------------------------------------------------------ point-constraint times

struct UserGridCase {
  std::string name;
  std::vector<double> aDurations;  // a piecewise-constant grid {0, 1} each
  double duration;
  std::vector<double> userGrid;
  std::vector<double> newDurations;  // of the pieces (each grid ends on a boundary here)
  double newDuration;
  std::vector<double> expected;
};

std::ostream& operator<<(std::ostream& out, const UserGridCase& c) { return out << c.name; }

class UserGridUpdate : public ::testing::TestWithParam<UserGridCase> {};

TEST_P(UserGridUpdate, PointsKeepTheirPlaceInTheirSegment) {
  const UserGridCase& c = GetParam();
  std::vector<ParameterizationGridInput> grids;
  for (std::size_t g = 0; g < c.aDurations.size(); ++g)
    grids.push_back(gridRecord({0, 1}, {static_cast<double>(g)}, c.aDurations[g]));
  const IntegratorMetaDataInput stage =
      mixStage({controlRecord(aIndex, grids)}, c.duration, c.userGrid);
  TevoOutput::IntegratorStageOutput output = metaDataOutput(stage);
  output.durations.front().value = c.newDuration;
  ASSERT_EQ(output.parameters.front().grids.size(), c.newDurations.size());
  for (std::size_t g = 0; g < c.newDurations.size(); ++g)
    output.parameters.front().grids[g].duration = c.newDurations[g];

  const IntegratorMetaDataInput updated = InputUpdater().updateIntegratorStageInput(stage, output);
  ASSERT_EQ(updated.userGrid.size(), c.expected.size());
  for (std::size_t k = 0; k < c.expected.size(); ++k)
    EXPECT_NEAR(updated.userGrid[k], c.expected[k], kTimeTolerance) << k;
  EXPECT_EQ(updated.duration.value, c.newDuration);
}

INSTANTIATE_TEST_SUITE_P(
    InputUpdater, UserGridUpdate,
    ::testing::Values(
        UserGridCase{"UnchangedDuration", {4.0}, 4.0, {0.25}, {4.0}, 4.0, {0.25}},
        UserGridCase{"StageAndGridHalved", {4.0}, 4.0, {0.25}, {2.0}, 2.0, {0.25}},
        // 0.5 of 4 is a third into the second segment (1 to 4); the
        // segments become 2 and 2: (2 + 2 / 3) / 4.
        UserGridCase{"SegmentsOfNewLength", {1.0, 3.0}, 4.0, {0.5}, {2.0, 2.0}, 4.0,
                     {(2.0 + 2.0 / 3) / 4}},
        // 0.7 + 0.2 + 0.1 sums to just below 1: the end point stays.
        UserGridCase{"EndPointAfterRoundedGridDurations", {0.7, 0.2, 0.1}, 1.0, {0.35, 1.0},
                     {0.7, 0.2, 0.1}, 1.0, {0.35, 1.0}}),
    [](const ::testing::TestParamInfo<UserGridCase>& info) { return info.param.name; });

// A stage without controls keeps its point-constraint times, so that the
// next run's stage grid still has a point for every point constraint.
TEST(InputUpdater, StageWithoutControlsKeepsItsPointConstraintTimes) {
  const IntegratorMetaDataInput stage = mixStage({}, 2.0, {0.25, 0.5});
  TevoOutput::IntegratorStageOutput output = metaDataOutput(stage);
  output.durations.front().value = 3.0;
  const IntegratorMetaDataInput updated = InputUpdater().updateIntegratorStageInput(stage, output);
  EXPECT_EQ(updated.userGrid, stage.userGrid);
  EXPECT_EQ(updated.duration.value, 3.0);

  IntegratorMetaDataFactory factory;
  factory.calculateStageGridPoints({}, updated.duration.value, updated.userGrid);
  const std::vector<double> grid = factory.getStageGrids().front();
  for (double t : stage.userGrid)
    EXPECT_NE(std::find(grid.begin(), grid.end(), t), grid.end()) << t;

  // A later stage of a chain also lists the controls of earlier stages
  // (without grids) after its own: it has no controls of its own all the same.
  TevoOutput::ParameterOutput carried;
  carried.esoIndex = aIndex;
  output.parameters.push_back(carried);
  EXPECT_EQ(InputUpdater().updateIntegratorStageInput(stage, output).userGrid, stage.userGrid);
}

// ------------------------------------------------------------ multipliers

TEST(InputUpdater, MultipliersFromTheResultPoints) {
  using stage_records::constraintRecord;
  FactoryInput::OptimizerMetaDataInput stage;
  stage.constraints = {
      constraintRecord(FactoryInput::PATH, xIndex, 0, 1),
      constraintRecord(FactoryInput::POINT, yIndex, 0, 1, 0.25, 7.0),
      constraintRecord(FactoryInput::ENDPOINT, yIndex, 0, 1, 1.0, 7.0),
      constraintRecord(FactoryInput::MULTIPLE_SHOOTING, xIndex, 0, 0, 0.0, 7.0),
      constraintRecord(FactoryInput::POINT, aIndex, 0, 1, 0.5, 7.0)};
  stage.constraints[0].lagrangeMultiplierVector = {9, 9, 9, 9};

  TevoOutput::OptimizerStageOutput output;
  output.objective.lagrangeMultiplier = 2.5;
  const auto point = [](int esoIndex, double time, double multiplier) {
    TevoOutput::ConstraintOutput q;
    q.esoIndex = esoIndex;
    q.time = time;
    q.lagrangeMultiplier = multiplier;
    return q;
  };
  output.nonlinearConstraints = {point(xIndex, 0.0, 1), point(yIndex, 0.25, 2),
                                 point(xIndex, 0.5, 3), point(yIndex, 1.0, 4),
                                 point(xIndex, 1.0, 5), point(yIndex, 0.5, 6)};

  const FactoryInput::OptimizerMetaDataInput updated =
      InputUpdater().updateOptimizerStageInput(stage, output);
  EXPECT_EQ(updated.objective.lagrangeMultiplier, 2.5);
  // Every point of x, in the result's order.
  EXPECT_EQ(updated.constraints[0].lagrangeMultiplierVector, (std::vector<double>{1, 3, 5}));
  // Only the point at the constraint's own time.
  EXPECT_EQ(updated.constraints[1].lagrangeMultiplier, 2.0);
  EXPECT_EQ(updated.constraints[2].lagrangeMultiplier, 4.0);
  EXPECT_EQ(updated.constraints[3].lagrangeMultiplier, 1.0);
  // No point of its variable: unchanged.
  EXPECT_EQ(updated.constraints[4].lagrangeMultiplier, 7.0);
  for (std::size_t c = 1; c < updated.constraints.size(); ++c)
    EXPECT_TRUE(updated.constraints[c].lagrangeMultiplierVector.empty());

  // A type outside the four, with a point of its variable.
  stage.constraints[4].type = 7;
  output.nonlinearConstraints.push_back(point(aIndex, 0.5, 8));
  try {
    InputUpdater().updateOptimizerStageInput(stage, output);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown constraint type given.");
  }
}

// ------------------------------------------------------------- updateInput

// A stage and its result with every number differing from the input's.
struct StagePair {
  IntegratorMetaDataInput stage;
  TevoOutput::StageOutput output;
};

StagePair changedStage() {
  StagePair pair;
  pair.stage = mixStage({controlRecord(aIndex, {gridRecord({0, 1}, {1}, 2.0)})}, 2.0, {0.5});
  pair.output.integrator = metaDataOutput(pair.stage);
  pair.output.integrator.durations.front().value = 3.0;
  pair.output.integrator.parameters.front().grids.front().duration = 3.0;
  pair.output.integrator.parameters.front().grids.front().values = {4.0};
  pair.output.integrator.initialValues.front().value = 5.0;
  pair.output.optimizer.objective.lagrangeMultiplier = 6.0;
  return pair;
}

TEST(InputUpdater, SimulationInputChangesOnlyItsIntegratorPart) {
  const StagePair pair = changedStage();
  FactoryInput::Input input;
  input.problemType = FactoryInput::PROBLEM_SIMULATION;
  input.integratorInput.integratorMetaData.stages = {pair.stage};
  input.integratorInput.integratorOptions = {{"absolute tolerance", "1e-7"}};
  input.optimizerInput.integratorInput.integratorMetaData.stages = {pair.stage};
  TevoOutput::Output output;
  output.stages = {pair.output};

  const FactoryInput::Input updated = InputUpdater().updateInput(input, output);
  const IntegratorMetaDataInput& s = updated.integratorInput.integratorMetaData.stages.at(0);
  EXPECT_EQ(s.duration.value, 3.0);
  EXPECT_EQ(s.controls[0].grids[0].values, std::vector<double>{4.0});
  EXPECT_EQ(s.controls[0].grids[0].duration, 3.0);
  EXPECT_EQ(s.initialValues[0].value, 5.0);
  EXPECT_EQ(s.userGrid, std::vector<double>{0.5});
  EXPECT_EQ(s.eso, pair.stage.eso);
  EXPECT_EQ(updated.integratorInput.integratorOptions, input.integratorInput.integratorOptions);
  EXPECT_EQ(updated.optimizerInput.integratorInput.integratorMetaData.stages[0].duration.value,
            2.0);
}

TEST(InputUpdater, OptimizationInputChangesItsOptimizerPart) {
  const StagePair pair = changedStage();
  FactoryInput::Input input;
  input.problemType = FactoryInput::PROBLEM_OPTIMIZATION;
  input.integratorInput.integratorMetaData.stages = {pair.stage};
  input.optimizerInput.integratorInput.integratorMetaData.stages = {pair.stage};
  input.optimizerInput.optimizerMetaData.stages.resize(1);
  input.optimizerInput.adaptiveStrategy = 1;
  TevoOutput::Output output;
  output.stages = {pair.output};

  const FactoryInput::Input updated = InputUpdater().updateInput(input, output);
  const IntegratorMetaDataInput& s =
      updated.optimizerInput.integratorInput.integratorMetaData.stages.at(0);
  EXPECT_EQ(s.duration.value, 3.0);
  EXPECT_EQ(s.controls[0].grids[0].values, std::vector<double>{4.0});
  EXPECT_EQ(s.controls[0].type, FactoryInput::PARAMETER_CONTROL);
  EXPECT_EQ(updated.optimizerInput.optimizerMetaData.stages[0].objective.lagrangeMultiplier, 6.0);
  EXPECT_EQ(updated.optimizerInput.adaptiveStrategy, 1);
  EXPECT_EQ(updated.integratorInput.integratorMetaData.stages[0].duration.value, 2.0);

  // A result of fewer stages than the input is refused.
  input.optimizerInput.integratorInput.integratorMetaData.stages.push_back(pair.stage);
  EXPECT_THROW(InputUpdater().updateInput(input, output), std::invalid_argument);
}

// A later stage of a chain lists the initial values of earlier stages after
// its own; a variable of both takes the stage's own record.
TEST(InputUpdater, LaterStageTakesItsOwnInitialValueRecord) {
  IntegratorMetaDataInput stage;
  stage.duration = durationRecord(1.0);
  stage.initialValues = {stage_records::initialValueRecord(xIndex, 1.0)};
  TevoOutput::IntegratorStageOutput output;
  output.durations.resize(1);
  output.durations[0].value = 1.0;
  output.initialValues.resize(2);
  output.initialValues[0].esoIndex = xIndex;  // the stage's own
  output.initialValues[0].value = 5.0;
  output.initialValues[1].esoIndex = xIndex;  // carried from the stage before
  output.initialValues[1].value = 9.0;
  const IntegratorMetaDataInput updated = InputUpdater().updateIntegratorStageInput(stage, output);
  EXPECT_EQ(updated.initialValues[0].value, 5.0);
}

// ------------------------------------------------------ start values

TEST(InputUpdater, InitialValuesOfLaterStagesFromTheSimulation) {
  using stage_records::initialValueRecord;
  IntegratorMetaDataInput stage;
  stage.initialValues = {initialValueRecord(xIndex, 1.0), initialValueRecord(yIndex, 2.0)};
  FactoryInput::Input input;
  input.problemType = FactoryInput::PROBLEM_OPTIMIZATION;
  input.optimizerInput.integratorInput.integratorMetaData.stages = {stage, stage, stage};

  const auto state = [](int esoIndex, std::vector<double> values) {
    TevoOutput::StateOutput s;
    s.esoIndex = esoIndex;
    s.grid.values = std::move(values);
    s.grid.timePoints.assign(s.grid.values.size(), 0.0);
    return s;
  };
  TevoOutput::Output simulation;
  simulation.stages.resize(3);
  simulation.stages[0].integrator.states = {state(xIndex, {10, 11}), state(yIndex, {12, 13})};
  // Stage 1 has a trajectory of x only.
  simulation.stages[1].integrator.states = {state(xIndex, {20, 21}), state(aIndex, {22})};
  // Stage 2's trajectories are empty (a stage the simulation never reached).
  simulation.stages[2].integrator.states = {state(xIndex, {}), state(yIndex, {})};

  const FactoryInput::Input updated = InputUpdater().setInitialValuesFromSimulation(input, simulation);
  const auto& stages = updated.optimizerInput.integratorInput.integratorMetaData.stages;
  EXPECT_EQ(stages[0].initialValues[0].value, 1.0);
  EXPECT_EQ(stages[0].initialValues[1].value, 2.0);
  EXPECT_EQ(stages[1].initialValues[0].value, 20.0);
  EXPECT_EQ(stages[1].initialValues[1].value, 2.0);
  EXPECT_EQ(stages[2].initialValues[0].value, 1.0);
  EXPECT_EQ(stages[2].initialValues[1].value, 2.0);
}

}  // namespace
