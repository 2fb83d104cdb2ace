// Grid refinement through its factory and interface: worked refinements of
// both kinds, each computed by hand, and the settings the factory refuses.
//
// Hand computations of the wavelet cases that the comments below do not
// spell out (h = 1/2^L, samples divided by 2^floor(L/2)):
// - HaarTwoCandidates*: profile 1 on [0, 3/8), 0 on [3/8, 7/8), 0.5 after;
//   the edge wavelets are 6 ([1/4, 1/2], coefficient 0.25) and 8 ([3/4, 1],
//   coefficient -0.125). epsilon 3 keeps both, so the children 11, 12 of 6
//   and 15, 16 of 8 join; epsilon 0.5 stops after 6 (0.25 > 0.5 * 0.375).
// - HatKinkRefinedNearIt: profile 0 up to 0.75, then rising to 1 at 1.0, on
//   the points k/4 at L = 3. Only the level-2 wavelet at 0.75 (index 5) is
//   nonzero (0 - (0 + sqrt(2)/2)/2); the wavelets at 0 and 0.25 vanish and
//   are eliminated (0 is coarse and stays), and the children of 0.75 at
//   0.625 and 0.875 join.
// - HaarSnappedDuplicatesCountOnce: 0.26 snaps onto 0.25 at L = 2; the edge
//   wavelets 2 (coefficient 0.4) and 3 (0.1414) are both needed to exceed
//   0.9 of their sum, and the child 4 of wavelet 2 joins.

#include <map>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/adaptation/GridRefinementFactory.hpp"
#include "driver/adaptation/GridRefinementInterface.hpp"
#include "metadata/integrator/FactoryInputAdaptation.hpp"

namespace {

// Points are dyadic or sums of two doubles; values are interpolated O(1).
constexpr double kTol = 1e-12;

FactoryInput::AdaptationInput wavelet(int type, int level, int minLevel, int hor, int ver,
                                      double epsilon = 0.9) {
  FactoryInput::AdaptationInput adaptation;
  adaptation.adaptType = 0;
  adaptation.wavelet.approximation = type;
  adaptation.wavelet.lowerBound = 0.0;
  adaptation.wavelet.upperBound = 1.0;
  adaptation.wavelet.maxRefinementLevel = level;
  adaptation.wavelet.minRefinementLevel = minLevel;
  adaptation.wavelet.horRefinementDepth = hor;
  adaptation.wavelet.verRefinementDepth = ver;
  adaptation.wavelet.etres = 1e-8;
  adaptation.wavelet.epsilon = epsilon;
  return adaptation;
}

FactoryInput::AdaptationInput switching(int approximation, int level = 10) {
  FactoryInput::AdaptationInput adaptation;
  adaptation.adaptType = 1;
  adaptation.switching.approximation = approximation;
  adaptation.switching.maxRefinementLevel = level;
  adaptation.switching.includeTol = 0.001;
  adaptation.switching.lowerBound = 0.0;
  adaptation.switching.upperBound = 1.0;
  return adaptation;
}

const std::vector<double> kQuarters = {0, 0.25, 0.5, 0.75, 1};
const std::vector<double> kEighths = {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1};
// Switching-function values at the midpoints of the quarters.
const std::map<double, double> kQuarterSwitching = {
    {0.125, -1}, {0.375, -0.01}, {0.625, 0.01}, {0.875, 1}};

struct RefinementCase {
  const char* name;
  FactoryInput::AdaptationInput settings;
  std::map<double, double> switchingFunction;
  std::vector<double> grid;
  std::vector<double> values;
  std::vector<double> expectedGrid;
  std::vector<double> expectedValues;
};

void PrintTo(const RefinementCase& c, std::ostream* os) { *os << c.name; }

const RefinementCase kRefinementCases[] = {
    // The jump of a Haar profile at 3/8: wavelet 6 keeps its coefficient and,
    // being at the edge, brings its children at 5/16 and 7/16 (depth 1).
    {"HaarJumpDepth1", wavelet(1, 4, 2, 1, 1), {}, kEighths, {1, 1, 1, 0, 0, 0, 0, 0},
     {0, 0.25, 0.3125, 0.375, 0.4375, 0.5, 0.75, 1}, {1, 1, 1, 0, 0, 0, 0}},
    // Depth 0: survivors and the coarse wavelets only.
    {"HaarJumpDepth0", wavelet(1, 4, 2, 0, 0), {}, kEighths, {1, 1, 1, 0, 0, 0, 0, 0},
     {0, 0.25, 0.375, 0.5, 0.75, 1}, {1, 1, 0, 0, 0}},
    // Linear between the points of level 2: collapses to that grid.
    {"HatPiecewiseLinearCollapses", wavelet(2, 4, 2, 0, 1), {}, kEighths,
     {0, 0, 0, 0.5, 1, 1, 1, 1, 1}, kQuarters, {0, 0, 1, 1, 1}},
    {"HatKinkRefinedNearIt", wavelet(2, 3, 1, 1, 1), {}, kQuarters, {0, 0, 0, 0, 1},
     {0, 0.5, 0.625, 0.75, 0.875, 1}, {0, 0, 0, 0, 0.5, 1}},
    // Constant: every wavelet but the scaling function vanishes; the uniform
    // grid of the coarsest level remains.
    {"HaarConstantKeepsCoarseGrid", wavelet(1, 4, 2, 1, 1), {}, kEighths,
     {0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7}, kQuarters, {0.7, 0.7, 0.7, 0.7}},
    // Zero: all coefficients vanish, the coarse wavelets alone remain.
    {"HaarZeroKeepsCoarseGrid", wavelet(1, 4, 1, 1, 1), {}, kEighths,
     {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0.5, 1}, {0, 0}},
    {"HaarTwoCandidatesEpsilon3", wavelet(1, 4, 2, 1, 1, 3.0), {}, kEighths,
     {1, 1, 1, 0, 0, 0, 0, 0.5},
     {0, 0.25, 0.3125, 0.375, 0.4375, 0.5, 0.75, 0.8125, 0.875, 0.9375, 1},
     {1, 1, 1, 0, 0, 0, 0, 0, 0.5, 0.5}},
    {"HaarTwoCandidatesEpsilonHalf", wavelet(1, 4, 2, 1, 1, 0.5), {}, kEighths,
     {1, 1, 1, 0, 0, 0, 0, 0.5}, {0, 0.25, 0.3125, 0.375, 0.4375, 0.5, 0.75, 0.875, 1},
     {1, 1, 1, 0, 0, 0, 0, 0.5}},
    {"HaarSnappedDuplicatesCountOnce", wavelet(1, 2, 1, 0, 1), {}, {0, 0.25, 0.26, 0.5, 1},
     {1, 0.6, 0.3, 0}, kQuarters, {1, 0.6, 0, 0}},
    // Values outside the bounds 0..1 are clipped; no wavelet is added.
    {"HaarClipsToTheBounds", wavelet(1, 2, 1, 0, 0), {}, {0, 0.5, 1}, {2, -1}, {0, 0.5, 1},
     {1, 0}},
    // At L = 1 the vertical neighbours 3, 4 of wavelet 2 lie beyond the
    // samples: they mark it as edge wavelet but never join.
    {"HaarLevel1", wavelet(1, 1, 0, 0, 1), {}, {0, 0.5, 1}, {1, 0}, {0, 0.5, 1}, {1, 0}},
    // The last interval [0.99, 1] is shorter than h/2 = 1/32: its start snaps
    // onto 1.0 and is dropped with its value. Wavelet 2 (the jump at 0.5) is
    // at the edge and brings its children at 0.25 and 0.75.
    {"HaarStartSnappingToOneIsDropped", wavelet(1, 4, 1, 0, 1), {}, {0, 0.5, 0.99, 1},
     {1, 0, 1}, kQuarters, {1, 1, 0, 0}},

    // Bang-bang control on the bounds 1 and 0: the upper arc joins into one
    // interval up to the midpoint 0.375 of the interval before the switch,
    // the lower arc into one interval.
    {"SwitchingBangBang", switching(1), kQuarterSwitching, kQuarters, {1, 1, 0, 0},
     {0, 0.375, 0.5, 1}, {1, 1, 0}},
    {"SwitchingOneArcCollapses", switching(1), kQuarterSwitching, kQuarters, {1, 1, 1, 1},
     {0, 1}, {1}},
    // Strictly inside the bounds with a significant switching function: every
    // interval is halved, the second half halfway towards the next value.
    {"SwitchingInteriorBisected", switching(1), kQuarterSwitching, kQuarters,
     {0.5, 0.6, 0.7, 0.8}, {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1},
     {0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.8}},
    // Without a switching function nothing is significant: the upper arc
    // keeps the interval before the switch, the lower arc collapses.
    {"SwitchingEmptyMapCollapsesArcs", switching(1), {}, kQuarters, {1, 1, 0, 0},
     {0, 0.25, 0.5, 1}, {1, 1, 0}},
    {"SwitchingEmptyMapKeepsInterior", switching(1), {}, kQuarters, {0.5, 0.6, 0.7, 0.8},
     kQuarters, {0.5, 0.6, 0.7, 0.8}},
    {"SwitchingLinearArcCollapses", switching(2), kQuarterSwitching, kQuarters,
     {1, 1, 1, 1, 1}, {0, 1}, {1, 1}},
    // Width 0.25 is not above 2^-2: no interval is halved.
    {"SwitchingFinestWidthStaysWhole", switching(1, 2), kQuarterSwitching, kQuarters,
     {0.5, 0.6, 0.7, 0.8}, kQuarters, {0.5, 0.6, 0.7, 0.8}},
    // 1 - 1e-10 counts as on the upper bound.
    {"SwitchingNearBoundCountsAsOn", switching(1), kQuarterSwitching, kQuarters,
     {1 - 1e-10, 1 - 1e-10, 1 - 1e-10, 1 - 1e-10}, {0, 1}, {1 - 1e-10}},
    {"SwitchingSingleIntervalOnBound", switching(1), {{0.5, 1}}, {0, 1}, {1}, {0, 1}, {1}},
    // The new point before the switch carries the bound value, not 0.5.
    {"SwitchingLinearBisectionKeepsBoundValue", switching(2), {{0.25, 1}, {0.75, 1}},
     {0, 0.5, 1}, {1, 0, 0}, {0, 0.25, 0.5, 1}, {1, 1, 0, 0}},
    // Outside the bounds: left alone.
    {"SwitchingOutsideBoundsKept", switching(1), kQuarterSwitching, kQuarters,
     {1.5, 1.5, -0.5, -0.5}, kQuarters, {1.5, 1.5, -0.5, -0.5}},
    // A key within 1e-9 of a midpoint counts, one 2e-9 away does not.
    {"SwitchingKeysMatchWithinTolerance", switching(1), {{0.125 + 5e-10, 1}, {0.375 + 2e-9, 1}},
     kQuarters, {0.5, 0.6, 0.7, 0.8}, {0, 0.125, 0.25, 0.5, 0.75, 1},
     {0.5, 0.55, 0.6, 0.7, 0.8}},
};

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected,
                const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_NEAR(actual[k], expected[k], kTol) << what << " " << k;
  }
}

class WorkedRefinement : public ::testing::TestWithParam<RefinementCase> {};

TEST_P(WorkedRefinement, GivesTheHandComputedGridAndValues) {
  const RefinementCase& c = GetParam();
  GridRefinementFactory factory;
  const std::shared_ptr<GridRefinementInterface> refinement =
      factory.createGridRefinement(c.settings);
  ASSERT_TRUE(refinement);
  EXPECT_EQ(refinement->needsSwitchingFunction(), c.settings.adaptType == 1);
  refinement->setSwitchingFunction(c.switchingFunction);
  refinement->refine(c.grid, c.values);
  expectNear(refinement->getGrid(), c.expectedGrid, "point");
  expectNear(refinement->getValues(), c.expectedValues, "value");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, WorkedRefinement, ::testing::ValuesIn(kRefinementCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GridRefinement, ReturnsNothingBeforeTheFirstRefinement) {
  GridRefinementFactory factory;
  for (const auto& settings : {wavelet(1, 4, 2, 0, 1), wavelet(2, 4, 2, 0, 1), switching(1)}) {
    const auto refinement = factory.createGridRefinement(settings);
    EXPECT_TRUE(refinement->getGrid().empty());
    EXPECT_TRUE(refinement->getValues().empty());
  }
}

TEST(GridRefinement, SwitchingFunctionStaysUntilReplaced) {
  GridRefinementFactory factory;
  const auto refinement = factory.createGridRefinement(switching(1));
  const std::vector<double> interior = {0.5, 0.6, 0.7, 0.8};
  refinement->setSwitchingFunction({{0.125, 1}});
  refinement->refine(kQuarters, interior);
  refinement->refine(kQuarters, interior);
  EXPECT_EQ(refinement->getGrid(), (std::vector<double>{0, 0.125, 0.25, 0.5, 0.75, 1}));

  refinement->setSwitchingFunction({});
  refinement->refine(kQuarters, interior);
  EXPECT_EQ(refinement->getGrid(), kQuarters);
  EXPECT_EQ(refinement->getValues(), interior);
}

TEST(GridRefinement, SwitchingRefusesAGridThatDoesNotMatchItsValues) {
  GridRefinementFactory factory;
  EXPECT_THROW(factory.createGridRefinement(switching(1))->refine({0, 0.5}, {1, 1}),
               std::invalid_argument);
  EXPECT_THROW(factory.createGridRefinement(switching(2))->refine({0, 0.5, 1}, {1, 1}),
               std::invalid_argument);
}

struct RefusedCase {
  const char* name;
  FactoryInput::AdaptationInput settings;
  const char* message; // the whole text where it is fixed, else empty
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

FactoryInput::AdaptationInput withType(int adaptType) {
  FactoryInput::AdaptationInput adaptation = wavelet(1, 4, 2, 0, 1);
  adaptation.adaptType = adaptType;
  return adaptation;
}

const RefusedCase kRefusedCases[] = {
    {"LevelZero", wavelet(1, 0, 0, 0, 1), ""},
    {"LevelAbove30", wavelet(1, 31, 3, 0, 1), ""},
    {"HatMinimumLevelZero", wavelet(2, 4, 0, 0, 1), ""},
    {"MinimumLevelAboveLevel", wavelet(1, 4, 5, 0, 1), ""},
    {"MinimumLevelNegative", wavelet(1, 4, -1, 0, 1), ""},
    {"NegativeHorizontalDepth", wavelet(1, 4, 2, -1, 1), ""},
    {"NegativeVerticalDepth", wavelet(1, 4, 2, 0, -1), ""},
    {"UnknownWaveletType", wavelet(3, 4, 2, 0, 1), "unknown wavelet type"},
    {"AdaptationType2", withType(2), ""},
    {"AdaptationTypeNegative", withType(-1), ""},
};

class RefusedSettings : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettings, RaiseAtConstruction) {
  const RefusedCase& c = GetParam();
  GridRefinementFactory factory;
  try {
    factory.createGridRefinement(c.settings);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    if (*c.message != '\0') {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, RefusedSettings, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedSettings, BoundaryValuesAreAccepted) {
  GridRefinementFactory factory;
  EXPECT_NO_THROW(factory.createGridRefinement(wavelet(1, 30, 0, 0, 0)));
  EXPECT_NO_THROW(factory.createGridRefinement(wavelet(2, 1, 1, 0, 0)));
  EXPECT_NO_THROW(factory.createGridRefinement(wavelet(1, 4, 4, 0, 0)));
  // The switching-function level needs no range: 2^-level stays defined.
  for (int level : {-5, 0, 40, 2000}) {
    const auto refinement = factory.createGridRefinement(switching(1, level));
    refinement->setSwitchingFunction(kQuarterSwitching);
    refinement->refine(kQuarters, {0.5, 0.6, 0.7, 0.8});
    EXPECT_EQ(refinement->getGrid().size(), level >= 3 ? 9u : 5u) << "level " << level;
  }
}

} // namespace
