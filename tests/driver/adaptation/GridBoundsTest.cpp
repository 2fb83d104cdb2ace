// Individual bounds through a grid refinement: the points where the bounds
// change are kept, and every new interval (or point) takes the bounds of the
// old interval (or line) it lies in. Each case gives a grid before and the
// points and values a refinement returned; the expected grid is worked out
// by hand in its comment.

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "driver/adaptation/GridBounds.hpp"

namespace {

using namespace grid_bounds;
using Vector = std::vector<double>;

constexpr int kConstant = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
constexpr int kLinear = FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
constexpr double kNoBound = 1e300;
// The parameter's own bounds, for values past a short list.
const BoundPair kParameterBounds{-1.0, 1.0};
// Inserted values and interpolated bounds: a few exact operations.
constexpr double kTolerance = 1e-12;

FactoryInput::ParameterizationGridInput grid(int approximation, Vector points, Vector values,
                                             Vector lower, Vector upper) {
  FactoryInput::ParameterizationGridInput g;
  g.approximation = approximation;
  g.timePoints = std::move(points);
  g.values = std::move(values);
  g.lowerBounds = std::move(lower);
  g.upperBounds = std::move(upper);
  return g;
}

struct RefinementCase {
  std::string name;
  FactoryInput::ParameterizationGridInput before;
  Vector refinedPoints, refinedValues;  // what the refinement returned
  FactoryInput::ParameterizationGridInput expected;
};

void PrintTo(const RefinementCase& c, std::ostream* os) { *os << c.name; }

class BoundsThroughRefinement : public ::testing::TestWithParam<RefinementCase> {};

// As IterativeDynOpt::refineStageGrids applies the three steps.
TEST_P(BoundsThroughRefinement, StayOnTheirTimeSpans) {
  const RefinementCase& c = GetParam();
  FactoryInput::ParameterizationGridInput refined = c.before;
  refined.timePoints = c.refinedPoints;
  refined.values = c.refinedValues;
  keepPoints(refined.timePoints, refined.values, refined.approximation,
             boundChangePoints(c.before, kParameterBounds));
  carryBounds(c.before, refined, kParameterBounds);

  const auto expectNear = [](const Vector& actual, const Vector& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t k = 0; k < actual.size(); ++k)
      EXPECT_NEAR(actual[k], expected[k], kTolerance) << what << " " << k;
  };
  expectNear(refined.timePoints, c.expected.timePoints, "point");
  expectNear(refined.values, c.expected.values, "value");
  EXPECT_EQ(refined.lowerBounds, c.expected.lowerBounds);
  expectNear(refined.upperBounds, c.expected.upperBounds, "upper bound");
}

INSTANTIATE_TEST_SUITE_P(
    Grids, BoundsThroughRefinement,
    ::testing::Values(
        // Quarters with the cap -0.5 on [0.75, 1], refined to eighths: the
        // two eighths in [0.75, 1] take the cap; the value 1 there (a first
        // guess of the refinement) is moved under it.
        RefinementCase{"ConstantToEighths",
                       grid(kConstant, {0, 0.25, 0.5, 0.75, 1}, {-1, 0.5, 1, -0.5},
                            {-1, -1, -1, -1}, {1, 1, 1, -0.5}),
                       {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1},
                       {-1, -1, 0.5, 0.5, 1, 1, 1, -0.5},
                       grid(kConstant, {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1},
                            {-1, -1, 0.5, 0.5, 1, 1, -0.5, -0.5}, Vector(8, -1.0),
                            {1, 1, 1, 1, 1, 1, -0.5, -0.5})},
        // A coarsening that drops the point 0.75 gets it back: [0.5, 1] is
        // split there, each part with its value and its own bound.
        RefinementCase{"ConstantCoarsenedKeepsTheChange",
                       grid(kConstant, {0, 0.25, 0.5, 0.75, 1}, {-1, 0.5, 1, -0.5},
                            {-1, -1, -1, -1}, {1, 1, 1, -0.5}),
                       {0, 0.5, 1}, {-1, -0.7},
                       grid(kConstant, {0, 0.5, 0.75, 1}, {-1, -0.7, -0.7}, {-1, -1, -1},
                            {1, 1, -0.5})},
        // A refined point within 1e-9 of the change moves onto it.
        RefinementCase{"ConstantPointNearTheChangeSnaps",
                       grid(kConstant, {0, 0.5, 1}, {0, 0}, {-1, -1}, {1, -0.5}),
                       {0, 0.5 + 1e-10, 1}, {0, -0.6},
                       grid(kConstant, {0, 0.5, 1}, {0, -0.6}, {-1, -1}, {1, -0.5})},
        // Piecewise linear, upper bounds 1, 1, 0 at 0, 0.5, 1: the point 0.5
        // starts the change and stays; a new point at 0.75 lies on the line
        // between 1 and 0 (0.5); one at 0.25 between 1 and 1. The value 0.9
        // at 0.75 is moved under 0.5.
        RefinementCase{"LinearBoundsOnTheLine",
                       grid(kLinear, {0, 0.5, 1}, {0, 0.5, 0}, {-1, -1, -1}, {1, 1, 0}),
                       {0, 0.25, 0.5, 0.75, 1}, {0, 0.3, 0.5, 0.9, 0},
                       grid(kLinear, {0, 0.25, 0.5, 0.75, 1}, {0, 0.3, 0.5, 0.5, 0},
                            Vector(5, -1.0), {1, 1, 1, 0.5, 0})},
        // A side without a bound at one end has none on the line: the upper
        // bound between "none" and 0 stays "none"; the lower one is the line
        // between -1 and -1.
        RefinementCase{"LinearOpenSideStaysOpen",
                       grid(kLinear, {0, 1}, {0, 0}, {-1, -1}, {kNoBound, 0}),
                       {0, 0.5, 1}, {0, 0.4, 0},
                       grid(kLinear, {0, 0.5, 1}, {0, 0.4, 0}, {-1, -1, -1},
                            {kNoBound, kNoBound, 0})},
        // Bounds that are the same everywhere change nowhere; the refined
        // grid simply gets one pair per value.
        RefinementCase{"UniformBoundsKeepNoPoint",
                       grid(kConstant, {0, 0.5, 1}, {0, 0}, {-0.5, -0.5}, {0.5, 0.5}),
                       {0, 1}, {0.2},
                       grid(kConstant, {0, 1}, {0.2}, {-0.5}, {0.5})}),
    [](const ::testing::TestParamInfo<RefinementCase>& info) { return info.param.name; });

// A grid without individual bounds is left to the refinement alone.
TEST(BoundsThroughRefinement, AGridWithoutBoundsIsLeftAlone) {
  const FactoryInput::ParameterizationGridInput before =
      grid(kConstant, {0, 0.5, 1}, {0, 1}, {}, {});
  EXPECT_TRUE(boundChangePoints(before, kParameterBounds).empty());
  FactoryInput::ParameterizationGridInput refined = before;
  refined.timePoints = {0, 0.25, 0.5, 1};
  refined.values = {5, 0, 1};
  carryBounds(before, refined, kParameterBounds);
  EXPECT_TRUE(refined.lowerBounds.empty());
  EXPECT_TRUE(refined.upperBounds.empty());
  EXPECT_EQ(refined.values, (Vector{5, 0, 1}));
}

// The one pair of bounds over a control's whole time axis, when there is one.
TEST(UniformBounds, HoldOnlyWhereNoGridChangesThem) {
  FactoryInput::ParameterInput control;
  control.lowerBound = -1.0;
  control.upperBound = 1.0;
  control.grids = {grid(kConstant, {0, 0.5, 1}, {0, 0}, {-1, -1}, {0.5, 0.5}),
                   grid(kConstant, {0, 1}, {0}, {-1}, {0.5})};
  ASSERT_TRUE(uniformBounds(control).has_value());
  EXPECT_EQ(*uniformBounds(control), (BoundPair{-1.0, 0.5}));

  // A grid without lists has the parameter's bounds, which differ.
  control.grids[1] = grid(kConstant, {0, 1}, {0}, {}, {});
  EXPECT_FALSE(uniformBounds(control).has_value());

  // Without lists anywhere the parameter's bounds hold.
  control.grids[0] = grid(kConstant, {0, 1}, {0}, {}, {});
  EXPECT_EQ(*uniformBounds(control), (BoundPair{-1.0, 1.0}));
}

}  // namespace
