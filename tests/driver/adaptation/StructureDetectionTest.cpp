// Structure detection on hand-made optima: the arcs of each control, the
// structure they give, and the control grids rebuilt on them.
//
// A piecewise-constant value covers its interval, a piecewise-linear value
// its point; a value within 1e-7 of a bound lies on it (the lower bound is
// tested first). The expected arcs are worked out in each test's comment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StageRecords.hpp"
#include "driver/adaptation/StructureDetection.hpp"

namespace {

using namespace structure_detection;

// Times here are sums of a few grid fractions.
constexpr double kTimeTolerance = 1e-12;
// Sampled profile values: linear interpolation of exact data.
constexpr double kValueTolerance = 1e-12;

TevoOutput::ParameterGridOutput outputGrid(std::vector<double> points, std::vector<double> values,
                                           double duration,
                                           int approximation = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT) {
  TevoOutput::ParameterGridOutput grid;
  grid.timePoints = std::move(points);
  grid.lagrangeMultipliers.assign(values.size(), 0.0);
  grid.values = std::move(values);
  grid.duration = duration;
  grid.approximation = approximation;
  return grid;
}

// Equal pieces over [0, 1] of a grid of `duration`.
TevoOutput::ParameterGridOutput piecewiseConstant(std::vector<double> values, double duration) {
  std::vector<double> points;
  for (std::size_t k = 0; k <= values.size(); ++k)
    points.push_back(static_cast<double>(k) / values.size());
  return outputGrid(std::move(points), std::move(values), duration);
}

TevoOutput::ParameterOutput controlOutput(int esoIndex, double lower, double upper,
                                          std::vector<TevoOutput::ParameterGridOutput> grids) {
  TevoOutput::ParameterOutput control;
  control.esoIndex = esoIndex;
  control.lowerBound = lower;
  control.upperBound = upper;
  control.grids = std::move(grids);
  return control;
}

// The input control that the output `control` came from: the same grids and
// bounds.
FactoryInput::ParameterInput controlInput(const TevoOutput::ParameterOutput& control) {
  std::vector<FactoryInput::ParameterizationGridInput> grids;
  for (const TevoOutput::ParameterGridOutput& g : control.grids)
    grids.push_back(stage_records::gridRecord(g.timePoints, g.values, g.duration, false,
                                              g.approximation));
  FactoryInput::ParameterInput input = stage_records::controlRecord(control.esoIndex, grids);
  input.lowerBound = control.lowerBound;
  input.upperBound = control.upperBound;
  return input;
}

void expectArcs(const std::vector<Arc>& arcs, const std::vector<std::vector<double>>& expected) {
  ASSERT_EQ(arcs.size(), expected.size());
  for (std::size_t k = 0; k < arcs.size(); ++k) {
    EXPECT_NEAR(arcs[k].start, expected[k][0], kTimeTolerance) << "arc " << k;
    EXPECT_NEAR(arcs[k].end, expected[k][1], kTimeTolerance) << "arc " << k;
    EXPECT_EQ(arcs[k].type, static_cast<int>(expected[k][2])) << "arc " << k;
  }
}

// ------------------------------------------------------------ structures

struct StructureCase {
  std::string name;
  TevoOutput::ParameterOutput control;
  std::vector<std::vector<double>> arcs;  // start, end, type
  std::vector<int> structure;
};

std::ostream& operator<<(std::ostream& out, const StructureCase& c) { return out << c.name; }

class ControlStructure : public ::testing::TestWithParam<StructureCase> {};

TEST_P(ControlStructure, ArcsAndStructure) {
  const StructureCase& c = GetParam();
  const ControlArcs arcs = detectControlArcs({c.control});
  ASSERT_EQ(arcs.count(static_cast<unsigned>(c.control.esoIndex)), 1u);
  expectArcs(arcs.at(static_cast<unsigned>(c.control.esoIndex)), c.arcs);
  const StageStructure structure = buildStructureMap(arcs);
  EXPECT_EQ(structure, (StageStructure{{static_cast<unsigned>(c.control.esoIndex), c.structure}}));
}

INSTANTIATE_TEST_SUITE_P(
    StructureDetection, ControlStructure,
    ::testing::Values(
        // Every value strictly inside [0, 1]: one free arc.
        StructureCase{"AllBetweenTheBounds",
                      controlOutput(3, 0.0, 1.0, {piecewiseConstant({0.2, 0.5, 0.7, 0.4}, 2.0)}),
                      {{0.0, 2.0, ARC_FREE}},
                      {ARC_FREE}},
        // Upper bound on the first half, lower bound on the second.
        StructureCase{"UpperThenLower",
                      controlOutput(3, 0.0, 1.0, {piecewiseConstant({1, 1, 0, 0}, 1.0)}),
                      {{0.0, 0.5, ARC_UPPER_BOUND}, {0.5, 1.0, ARC_LOWER_BOUND}},
                      {ARC_UPPER_BOUND, ARC_LOWER_BOUND}},
        // u = -1, -1, 0, 1, 1 on [-1, 1]: the single free value is a new,
        // insignificant arc between two bound arcs and is absorbed into the
        // arc before it.
        StructureCase{"FreeValueInsideIsAbsorbed",
                      controlOutput(3, -1.0, 1.0, {piecewiseConstant({-1, -1, 0, 1, 1}, 1.0)}),
                      {{0.0, 0.6, ARC_LOWER_BOUND}, {0.6, 1.0, ARC_UPPER_BOUND}},
                      {ARC_LOWER_BOUND, ARC_UPPER_BOUND}},
        // A free value between two arcs on the same bound: absorbed, the two
        // neighbours stay apart with the same type.
        StructureCase{"AbsorbedBetweenEqualArcs",
                      controlOutput(3, 0.0, 1.0, {piecewiseConstant({1, 1, 0.3, 1, 1}, 1.0)}),
                      {{0.0, 0.6, ARC_UPPER_BOUND}, {0.6, 1.0, ARC_UPPER_BOUND}},
                      {ARC_UPPER_BOUND}},
        // As the first or the last arc a single free value stays.
        StructureCase{"FreeFirstValueStays",
                      controlOutput(3, 0.0, 1.0, {piecewiseConstant({0.3, 1, 1, 1, 1}, 1.0)}),
                      {{0.0, 0.2, ARC_FREE}, {0.2, 1.0, ARC_UPPER_BOUND}},
                      {ARC_FREE, ARC_UPPER_BOUND}},
        StructureCase{"FreeLastValueStays",
                      controlOutput(3, 0.0, 1.0, {piecewiseConstant({0, 0, 0, 0, 0.3}, 1.0)}),
                      {{0.0, 0.8, ARC_LOWER_BOUND}, {0.8, 1.0, ARC_FREE}},
                      {ARC_LOWER_BOUND, ARC_FREE}},
        // A degenerate range: a value within 1e-7 of both bounds counts as
        // at the lower one.
        StructureCase{"DegenerateRangeIsLower",
                      controlOutput(3, 0.5, 0.5, {piecewiseConstant({0.5 + 5e-8, 0.5}, 1.0)}),
                      {{0.0, 1.0, ARC_LOWER_BOUND}},
                      {ARC_LOWER_BOUND}},
        // Piecewise linear, values 1, 1, 1, 0, 0 at the quarters: the last
        // upper point is 0.5, the first lower one 0.75; the switch lies
        // midway.
        StructureCase{"PiecewiseLinearSwitchMidway",
                      controlOutput(3, 0.0, 1.0,
                                    {outputGrid({0, 0.25, 0.5, 0.75, 1}, {1, 1, 1, 0, 0}, 1.0,
                                                FactoryInput::APPROXIMATION_PIECEWISE_LINEAR)}),
                      {{0.0, 0.625, ARC_UPPER_BOUND}, {0.625, 1.0, ARC_LOWER_BOUND}},
                      {ARC_UPPER_BOUND, ARC_LOWER_BOUND}},
        // Two grids (durations 1 and 3): arcs of different grids stay apart
        // until they are merged, then the merged arc is significant.
        StructureCase{"TwoGridsOnOneBound",
                      controlOutput(3, 0.0, 1.0,
                                    {piecewiseConstant({1, 1}, 1.0),
                                     piecewiseConstant({1, 0, 0}, 3.0)}),
                      {{0.0, 2.0, ARC_UPPER_BOUND}, {2.0, 4.0, ARC_LOWER_BOUND}},
                      {ARC_UPPER_BOUND, ARC_LOWER_BOUND}}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return info.param.name; });

TEST(StructureDetection, TimeInvariantParametersHaveNoStructure) {
  TevoOutput::ParameterOutput parameter =
      controlOutput(4, 0.0, 1.0, {piecewiseConstant({1.0}, 1.0)});
  parameter.isTimeInvariant = true;
  const TevoOutput::ParameterOutput control =
      controlOutput(3, 0.0, 1.0, {piecewiseConstant({1, 0}, 1.0)});
  const StageStructure structure = buildStructureMap(detectControlArcs({parameter, control}));
  EXPECT_EQ(structure, (StageStructure{{3u, {ARC_UPPER_BOUND, ARC_LOWER_BOUND}}}));
}

TEST(StructureDetection, ALaterRecordOfTheSameControlReplacesTheEarlier) {
  const StageStructure structure = buildStructureMap(
      detectControlArcs({controlOutput(3, 0.0, 1.0, {piecewiseConstant({1, 0}, 1.0)}),
                         controlOutput(3, 0.0, 1.0, {piecewiseConstant({0, 0}, 1.0)})}));
  EXPECT_EQ(structure, (StageStructure{{3u, {ARC_LOWER_BOUND}}}));
}

TEST(StructureDetection, ControlsShareTheirArcBoundaries) {
  // u switches at 0.5 (upper to lower), v at 0.25 (lower to free): each
  // control is split at the other's switch, its structure keeps its own.
  const ControlArcs arcs =
      detectControlArcs({controlOutput(3, 0.0, 1.0, {piecewiseConstant({1, 1, 0, 0}, 1.0)}),
                         controlOutput(4, 0.0, 1.0, {piecewiseConstant({0, 0.5, 0.6, 0.7}, 1.0)})});
  expectArcs(arcs.at(3),
             {{0.0, 0.25, ARC_UPPER_BOUND}, {0.25, 0.5, ARC_UPPER_BOUND}, {0.5, 1.0, ARC_LOWER_BOUND}});
  expectArcs(arcs.at(4), {{0.0, 0.25, ARC_LOWER_BOUND}, {0.25, 0.5, ARC_FREE}, {0.5, 1.0, ARC_FREE}});
  EXPECT_EQ(buildStructureMap(arcs),
            (StageStructure{{3u, {ARC_UPPER_BOUND, ARC_LOWER_BOUND}}, {4u, {ARC_LOWER_BOUND, ARC_FREE}}}));
}

// ------------------------------------------------------------ rebuilt grids

TEST(StructureDetection, BoundArcsBecomeFixedGridsWithFreeDurations) {
  // u = -1, -1, 0, 1, 1 on [-1, 1]: arcs [0, 0.6] lower and [0.6, 1] upper.
  const TevoOutput::ParameterOutput result =
      controlOutput(3, -1.0, 1.0, {piecewiseConstant({-1, -1, 0, 1, 1}, 1.0)});
  FactoryInput::ParameterInput control = controlInput(result);
  control.grids[0].adaptation.maxAdaptSteps = 4;
  control.grids[0].lowerBounds = {-1, -1, -1, -1, -1};
  const std::vector<FactoryInput::ParameterInput> rebuilt =
      rebuildControlGrids(detectControlArcs({result}), {control});
  ASSERT_EQ(rebuilt.size(), 1u);
  ASSERT_EQ(rebuilt[0].grids.size(), 2u);
  const double durations[] = {0.6, 0.4};
  const double values[] = {-1.0, 1.0};
  for (std::size_t j = 0; j < 2; ++j) {
    const FactoryInput::ParameterizationGridInput& g = rebuilt[0].grids[j];
    EXPECT_NEAR(g.duration, durations[j], kTimeTolerance);
    EXPECT_TRUE(g.hasFreeDuration);
    EXPECT_TRUE(g.isFixed);
    EXPECT_EQ(g.approximation, FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT);
    EXPECT_EQ(g.values, (std::vector<double>{values[j]}));
    EXPECT_EQ(g.timePoints, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(g.pcresolution, 2);
    EXPECT_EQ(g.adaptation.maxAdaptSteps, 0);
    EXPECT_EQ(g.adaptation.wavelet.minRefinementLevel, 1);
    // The bounds that held over the whole control, one pair per value (the
    // missing upper list read as the parameter's bound).
    EXPECT_EQ(g.lowerBounds, std::vector<double>{-1.0});
    EXPECT_EQ(g.upperBounds, std::vector<double>{1.0});
  }
}

// Individual bounds that change in time hold on their time spans, which the
// free durations of arcs would move: such a control keeps its grids.
TEST(StructureDetection, AControlWhoseBoundsChangeInTimeKeepsItsGrids) {
  const TevoOutput::ParameterOutput result =
      controlOutput(3, -1.0, 1.0, {piecewiseConstant({-1, -1, 0, 1, -0.5}, 1.0)});
  FactoryInput::ParameterInput control = controlInput(result);
  control.grids[0].lowerBounds = {-1, -1, -1, -1, -1};
  control.grids[0].upperBounds = {1, 1, 1, 1, -0.5};
  const std::vector<FactoryInput::ParameterInput> rebuilt =
      rebuildControlGrids(detectControlArcs({result}), {control});
  ASSERT_EQ(rebuilt.size(), 1u);
  ASSERT_EQ(rebuilt[0].grids.size(), 1u);
  EXPECT_EQ(rebuilt[0].grids[0].timePoints, control.grids[0].timePoints);
  EXPECT_EQ(rebuilt[0].grids[0].values, control.grids[0].values);
  EXPECT_EQ(rebuilt[0].grids[0].upperBounds, control.grids[0].upperBounds);
}

TEST(StructureDetection, FreeArcBecomesOnePiecewiseLinearGridOfTheProfile) {
  // u = 0.2 on [0, 1), 0.4 on [1, 2), bounds [0, 1]: one free arc over the
  // stage of duration 2. The profile joins (0, 0.2), (1, 0.4) and (2, 0.4)
  // linearly: 0.2 at 0, 0.4 at 1 and 2.
  const TevoOutput::ParameterOutput result =
      controlOutput(3, 0.0, 1.0, {piecewiseConstant({0.2, 0.4}, 2.0)});
  const std::vector<FactoryInput::ParameterInput> rebuilt =
      rebuildControlGrids(detectControlArcs({result}), {controlInput(result)});
  ASSERT_EQ(rebuilt[0].grids.size(), 1u);
  const FactoryInput::ParameterizationGridInput& g = rebuilt[0].grids[0];
  EXPECT_EQ(g.approximation, FactoryInput::APPROXIMATION_PIECEWISE_LINEAR);
  EXPECT_EQ(g.timePoints, (std::vector<double>{0.0, 0.5, 1.0}));
  ASSERT_EQ(g.values.size(), 3u);
  EXPECT_NEAR(g.values[0], 0.2, kValueTolerance);
  EXPECT_NEAR(g.values[1], 0.4, kValueTolerance);
  EXPECT_NEAR(g.values[2], 0.4, kValueTolerance);
  EXPECT_NEAR(g.duration, 2.0, kTimeTolerance);
  EXPECT_TRUE(g.hasFreeDuration);
  EXPECT_FALSE(g.isFixed);
  EXPECT_EQ(g.pcresolution, 2);
  EXPECT_EQ(g.adaptation.wavelet.approximation, FactoryInput::APPROXIMATION_PIECEWISE_LINEAR);
  EXPECT_EQ(g.adaptation.switching.approximation, FactoryInput::APPROXIMATION_PIECEWISE_LINEAR);
  EXPECT_EQ(g.adaptation.switching.includeTol, 0.01);
}

TEST(StructureDetection, AlignedControlsGetTheSameGridBoundaries) {
  const TevoOutput::ParameterOutput u =
      controlOutput(3, 0.0, 1.0, {piecewiseConstant({1, 1, 0, 0}, 1.0)});
  const TevoOutput::ParameterOutput v =
      controlOutput(4, 0.0, 1.0, {piecewiseConstant({0, 0.5, 0.6, 0.7}, 1.0)});
  const std::vector<FactoryInput::ParameterInput> rebuilt =
      rebuildControlGrids(detectControlArcs({u, v}), {controlInput(u), controlInput(v)});
  ASSERT_EQ(rebuilt.size(), 2u);
  for (const FactoryInput::ParameterInput& control : rebuilt) {
    ASSERT_EQ(control.grids.size(), 3u) << control.esoIndex;
    EXPECT_NEAR(control.grids[0].duration, 0.25, kTimeTolerance);
    EXPECT_NEAR(control.grids[1].duration, 0.25, kTimeTolerance);
    EXPECT_NEAR(control.grids[2].duration, 0.5, kTimeTolerance);
  }
}

TEST(StructureDetection, ControlsWithoutArcsKeepTheirGrids) {
  const TevoOutput::ParameterOutput u =
      controlOutput(3, 0.0, 1.0, {piecewiseConstant({1, 1, 0, 0}, 1.0)});
  FactoryInput::ParameterInput other = controlInput(
      controlOutput(5, 0.0, 1.0, {piecewiseConstant({0.5, 0.5}, 1.0)}));
  const std::vector<FactoryInput::ParameterInput> rebuilt =
      rebuildControlGrids(detectControlArcs({u}), {controlInput(u), other});
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0].grids.size(), 2u);
  EXPECT_EQ(rebuilt[1].grids.size(), 1u);
  EXPECT_EQ(rebuilt[1].grids[0].values, other.grids[0].values);
}

TEST(StructureDetection, ProfileOfPiecewiseConstantAndLinearGrids) {
  // A piecewise-constant grid (duration 2) adds its end with its last value;
  // a piecewise-linear one (duration 1) ends with its own last point.
  const Profile profile = collectProfilePoints(
      {stage_records::gridRecord({0, 0.5, 1}, {3, 4}, 2.0),
       stage_records::gridRecord({0, 1}, {5, 6}, 1.0, false,
                                 FactoryInput::APPROXIMATION_PIECEWISE_LINEAR)});
  EXPECT_EQ(profile.times, (std::vector<double>{0, 1, 2, 2, 3}));
  EXPECT_EQ(profile.values, (std::vector<double>{3, 4, 4, 5, 6}));
  // Sampled at 4 steps over [0, 3]: 0, 0.75, 1.5, 2.25, 3.
  const Profile samples = sampleProfile(4, {{0, 1, 3}, {0, 1, 5}});
  ASSERT_EQ(samples.times.size(), 5u);
  const double times[] = {0, 0.75, 1.5, 2.25, 3};
  const double values[] = {0, 0.75, 2, 3.5, 5};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_NEAR(samples.times[k], times[k], kTimeTolerance);
    EXPECT_NEAR(samples.values[k], values[k], kValueTolerance);
  }
  EXPECT_TRUE(sampleProfile(4, Profile{}).times.empty());
}

TEST(StructureDetection, FindControlIndexTakesTheLast) {
  const FactoryInput::ParameterInput a = stage_records::controlRecord(3, {});
  const FactoryInput::ParameterInput b = stage_records::controlRecord(4, {});
  EXPECT_EQ(findControlIndex({a, b, a}, 3), 2);
  EXPECT_EQ(findControlIndex({a, b, a}, 4), 1);
  EXPECT_EQ(findControlIndex({a, b}, 7), -1);
}

}  // namespace
