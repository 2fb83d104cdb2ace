/*
 * Walks controls built by makeControl and makeGrid, which always sit at model variable 1 within
 * [-100, 100], through their grids' pieces. It checks which parameters are active, the switch
 * times, values, rates and basis functions at each step. A walk needs initializeForward before
 * advanceActiveParameters, and initializeReverse before retreatActiveParameters. Splits made with
 * replaceGridDurationParameter come before the walk starts. Further tests check the concatenated
 * stage-time grid points, the two ways of copying a control and the output record.
 */
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "ControlTestSupport.hpp"
#include "metadata/integrator/Control.hpp"

namespace {

// Tighter than the splitting tests' tolerance; used only where a value comes from linear
// interpolation.
constexpr double kTol = 1e-14;

using control_test::makeControl;
using control_test::makeGrid;

// The indices are local to the grid the walk is currently in, not sensitivity indices; for a
// piecewise-linear piece it gives both endpoint parameters.
std::vector<int> activeIndices(const Control& control) {
  return control.getParameterizationGrid(control.getCurrentGridIndex())->getActiveParameterIndices();
}

// Four constant pieces of a grid lasting 2.0, so each piece spans 0.5 of stage time and the next
// switch sits at 0.25 × 2.0 = 0.5.
TEST(ControlWalk, PiecewiseConstantForward) {
  auto grid = makeGrid({0, 0.25, 0.5, 0.75, 1}, 1, {10, 11, 12, 13}, 2.0);
  Control control = makeControl({grid});
  control.initializeForward();
  EXPECT_EQ(activeIndices(control), (std::vector<int>{0}));
  EXPECT_EQ(control.getNextSwitchTime(), 0.5);
  EXPECT_TRUE(control.isForwardSwitchReached(0.5));
  EXPECT_FALSE(control.isForwardSwitchReached(0.4));
  // getValue returns the active piece's value for every tau tested, even 0.99 while the first
  // piece is active. Each advance deactivates the parameter it leaves.
  for (int k = 0; k < 4; ++k) {
    for (double tau : {0.0, 0.3, 0.99}) EXPECT_EQ(control.getValue(tau), 10 + k);
    EXPECT_TRUE(grid->getParameter(k)->getIsActive());
    if (k < 3) {
      control.advanceActiveParameters();
      EXPECT_FALSE(grid->getParameter(k)->getIsActive());
    }
  }
  // On the last piece the next switch is the grid's end, 1 × 2.0, and a constant piece has rate 0.
  EXPECT_EQ(activeIndices(control), (std::vector<int>{3}));
  EXPECT_EQ(control.getNextSwitchTime(), 2.0);
  EXPECT_EQ(control.getRate(), 0.0);
  // the grid's parameters point back at the walking control
  EXPECT_EQ(grid->getParameter(2)->getControl(), &control);
}

// A linear grid holds one value per point: 1, 3 and 2 at 0, 0.5 and 1, and it lasts 4. The first
// piece ends at 0.5 × 4 = 2.0. At tau 0.25, halfway between 1 and 3, the value is 2.
TEST(ControlWalk, PiecewiseLinearForward) {
  auto grid = makeGrid({0, 0.5, 1}, 2, {1, 3, 2}, 4.0);
  Control control = makeControl({grid});
  control.initializeForward();
  EXPECT_EQ(activeIndices(control), (std::vector<int>{0, 1}));
  EXPECT_EQ(control.getNextSwitchTime(), 2.0);
  EXPECT_NEAR(control.getValue(0.25), 2.0, kTol);
  // Parameter 1 stays active because both pieces share it. At tau 0.75 the value lies halfway
  // between 3 and 2, which is 2.5.
  control.advanceActiveParameters();
  EXPECT_EQ(activeIndices(control), (std::vector<int>{1, 2}));
  EXPECT_EQ(control.getNextSwitchTime(), 4.0);
  EXPECT_NEAR(control.getValue(0.75), 2.5, kTol);
  EXPECT_FALSE(grid->getParameter(0)->getIsActive());
  EXPECT_TRUE(grid->getParameter(2)->getIsActive());
}

// The second grid's duration is switched off beforehand; it stays off while the walk is in grid 0
// and turns on only once grid 1 becomes current.
TEST(ControlWalk, TwoGridsForwardAndBackward) {
  auto constant = makeGrid({0, 1}, 1, {5}, 1.0);
  auto linear = makeGrid({0, 1}, 2, {1, 7}, 2.0);
  linear->getDurationParameter()->setIsActive(false);
  Control control = makeControl({constant, linear});
  control.initializeForward();
  EXPECT_EQ(control.getCurrentGridIndex(), 0u);
  EXPECT_EQ(activeIndices(control), (std::vector<int>{0}));
  EXPECT_EQ(control.getNextSwitchTime(), 1.0);
  EXPECT_EQ(control.getValue(0.5), 5.0);
  EXPECT_FALSE(linear->getDurationParameter()->getIsActive());

  control.advanceActiveParameters();
  EXPECT_EQ(control.getCurrentGridIndex(), 1u);
  EXPECT_EQ(activeIndices(control), (std::vector<int>{0, 1}));
  EXPECT_TRUE(linear->getDurationParameter()->getIsActive());
  // Stage time 3.0 is grid 0's duration 1 plus grid 1's duration 2. The linear value at tau 0.5 is
  // (1 + 7) / 2 = 4.
  EXPECT_EQ(control.getNextSwitchTime(), 3.0);
  EXPECT_NEAR(control.getValue(0.5), 4.0, kTol);

  // Going backward from grid 1, the previous switch is its start at 1.0. The test expects a
  // reverse switch only strictly below that time: 1.0 does not count and 0.5 does.
  control.initializeReverse();
  EXPECT_EQ(control.getPreviousSwitchTime(), 1.0);
  EXPECT_FALSE(control.isReverseSwitchReached(1.0));
  EXPECT_TRUE(control.isReverseSwitchReached(0.5));
  control.retreatActiveParameters();
  EXPECT_EQ(control.getCurrentGridIndex(), 0u);
  EXPECT_EQ(activeIndices(control), (std::vector<int>{0}));
  EXPECT_EQ(control.getPreviousSwitchTime(), 0.0);
  // After retreating to grid 0 the previous switch is 0.0. Neither 0 nor 1e-12 counts as reached,
  // so the walk cannot retreat past the first grid.
  for (double t : {0.0, 1e-12, 0.5, 1.0}) EXPECT_FALSE(control.isReverseSwitchReached(t)) << t;
}

TEST(ControlWalk, ForwardSwitchComparison) {
  Control fresh; // nextSwitchTime 0: always reached
  for (double t : {-1.0, 0.0, 3.0}) EXPECT_TRUE(fresh.isForwardSwitchReached(t));
  Control control = makeControl({makeGrid({0, 0.5, 1}, 1, {1, 2}, 4.0)});
  control.initializeForward();
  ASSERT_EQ(control.getNextSwitchTime(), 2.0);
  // 1.999 lies outside the relative tolerance, so the switch at 2.0 is not yet reached.
  EXPECT_FALSE(control.isForwardSwitchReached(1.999));
  EXPECT_TRUE(control.isForwardSwitchReached(2.0));
  EXPECT_TRUE(control.isForwardSwitchReached(2.5));
  EXPECT_TRUE(control.isForwardSwitchReached(2.0 - 1e-16)); // within the relative tolerance
}

TEST(ControlWalk, RateOfLinearPiece) {
  auto grid = makeGrid({0, 0.5, 1}, 2, {1, 3, 2}, 4.0);
  for (int i = 0; i < 3; ++i) grid->getParameter(i)->setSensitivityIndex(i);
  Control control = makeControl({grid});
  control.initializeForward();
  EXPECT_DOUBLE_EQ(control.getRate(), 16.0); // slope 4 per unit of normalised time, times 4
  // The second piece falls from 3 to 2 over half the grid: −2 per unit of normalised time, times
  // the duration 4, gives −8.
  control.advanceActiveParameters();
  EXPECT_DOUBLE_EQ(control.getRate(), -8.0);

  // without sensitivity indices the rate is taken from the current grid
  auto plain = makeGrid({0, 0.5, 1}, 2, {1, 3, 2}, 4.0);
  // The same grid without sensitivity indices must give the same rate, 16.
  Control withoutIndices = makeControl({plain});
  withoutIndices.initializeForward();
  EXPECT_DOUBLE_EQ(withoutIndices.getRate(), 16.0);
}

// At tau 0.2 in the first piece [0, 0.5], the hat weights are 1 − 0.2/0.5 = 0.6 for parameter 0
// and 0.4 for parameter 1. Parameter 2 is inactive, so its basis value is 0.
TEST(ControlWalk, BasisFunctionOfActiveParameters) {
  auto grid = makeGrid({0, 0.5, 1}, 2, {1, 3, 2}, 4.0);
  for (int i = 0; i < 3; ++i) grid->getParameter(i)->setSensitivityIndex(i);
  Control control = makeControl({grid});
  control.initializeForward();
  EXPECT_DOUBLE_EQ(control.getBasisFunctionValue(0.2, 0), 0.6);
  EXPECT_DOUBLE_EQ(control.getBasisFunctionValue(0.2, 1), 0.4);
  EXPECT_EQ(control.getBasisFunctionValue(0.2, 2), 0.0);
  EXPECT_EQ(control.getActiveSensitivityIndices(grid), (std::vector<int>{0, 1}));
}

// Grid 0 (duration 2) gives 0, 1, 2 and grid 1 (duration 3), shifted to start at 2, gives 2, 3.5,
// 5. The shared boundary 2 appears twice.
TEST(ControlGridPoints, ConcatenatedStageTimes) {
  Control control = makeControl({makeGrid({0, 0.5, 1}, 1, {1, 2}, 2.0),
                                 makeGrid({0, 0.5, 1}, 1, {3, 4}, 3.0)});
  control.calculateGridPoints({});
  EXPECT_EQ(control.getControlGridPoints(), (std::vector<double>{0, 1, 2, 2, 3.5, 5}));
  EXPECT_EQ(control.getGridDurations(), (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(control.getDuration(), 5.0);
}

TEST(ControlGridPoints, NearDuplicatesKeepExtraPoints) {
  struct Case {
    std::vector<double> extra;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // 1 and 1.00000000005 are one point; 1 is not extra, so it leaves
      {{0.5, 1.00000000005}, {0, 0.25, 0.500000000025, 1}},
      // the extra point 0.99999999995 stays and 1 leaves
      {{0.99999999995}, {0, 0.499999999975, 1}},
      // no extra points: the grid's own points
      {{}, {0, 0.5, 1}},
      // an extra point far from the others is added
      {{1.5}, {0, 0.5, 0.75, 1}}};
  for (const Case& c : cases) {
    Control control = makeControl({makeGrid({0, 0.5, 1}, 1, {1, 2}, 2.0)});
    control.calculateGridPoints(c.extra);
    const std::vector<double> points = control.getGridPoints(0);
    ASSERT_EQ(points.size(), c.expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(points[i], c.expected[i], 1e-15);
  }
}

// With pcresolution 2, each interval is halved in the control's grid points only; the grid keeps
// its own three points.
TEST(ControlGridPoints, PcresolutionAddsSubSteps) {
  auto grid = makeGrid({0, 0.5, 1}, 1, {1, 2}, 4.0);
  grid->setPcresolution(2);
  Control control = makeControl({grid});
  EXPECT_EQ(control.getGridPoints(0), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(grid->getGridPoints(), (std::vector<double>{0, 0.5, 1}));
}

// The copy constructor builds new grid objects around the same control parameters. Each grid gets
// a fresh duration parameter except the last, whose duration is shared with the source. Assignment
// instead keeps the very same grids.
TEST(ControlCopy, DeepCopySharesParametersAndLastDuration) {
  auto first = makeGrid({0, 1}, 1, {1}, 1.0);
  auto second = makeGrid({0, 1}, 1, {2}, 2.0);
  Control source = makeControl({first, second});
  Control copy(source);
  ASSERT_EQ(copy.getNumberOfGrids(), 2u);
  EXPECT_NE(copy.getParameterizationGrid(0), first);
  EXPECT_EQ(copy.getParameterizationGrid(0)->getParameter(0), first->getParameter(0));
  EXPECT_NE(copy.getParameterizationGrid(0)->getDurationParameter(), first->getDurationParameter());
  EXPECT_EQ(copy.getParameterizationGrid(1)->getDurationParameter(), second->getDurationParameter());
  EXPECT_EQ(copy.getGridPoints(1), source.getGridPoints(1));
  EXPECT_EQ(copy.getEsoIndex(), 1);

  Control assigned;
  assigned = source; // member-wise: the same grid objects
  EXPECT_EQ(assigned.getParameterizationGrid(0), first);
  EXPECT_EQ(assigned.getNumberOfOriginalGrids(), 2u);
}

// After A is split the source has three grids from two originals, while its copy counts each
// current grid as an original.
TEST(ControlCopy, CopyHasOneOriginalGridPerCurrentGrid) {
  auto givenA = makeGrid({0, 0.5, 1}, 1, {1, 2}, 2.0);
  auto givenB = makeGrid({0, 1}, 1, {3}, 1.0);
  Control source = makeControl({givenA, givenB});
  source.replaceGridDurationParameter(std::make_shared<DurationParameter>(1.0), 0); // split A
  ASSERT_EQ(source.getNumberOfGrids(), 3u);
  ASSERT_EQ(source.getNumberOfOriginalGrids(), 2u);

  Control copy(source);
  EXPECT_EQ(copy.getNumberOfOriginalGrids(), 3u);
  std::vector<std::shared_ptr<ControlParameter>> fromSource, fromCopy;
  // On the source, index 1 reaches the given grid B; on the copy it reaches the second part of A.
  source.getGridParameters(fromSource, 1);
  copy.getGridParameters(fromCopy, 1);
  EXPECT_EQ(fromSource, givenB->getParameters());
  EXPECT_EQ(fromCopy, source.getParameterizationGrid(1)->getParameters());
  EXPECT_EQ(source.getGridParameterValues(1), (std::vector<double>{3.0}));
  EXPECT_EQ(source.getGridParameterValues(0), (std::vector<double>{1.0, 2.0}));

  // getGridParameterValues counts original grids, so index 2 on the source is out of range and
  // throws std::out_of_range.
  try {
    source.getGridParameterValues(2);
    FAIL() << "expected std::out_of_range";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
}

// Splitting A gives two parts, both mapped to original 0, while B, now grid 2, maps to original 1.
TEST(ControlCopy, CurrentOriginalGridIndexFollowsParts) {
  auto givenA = makeGrid({0, 0.5, 1}, 1, {1, 2}, 2.0);
  auto givenB = makeGrid({0, 1}, 1, {3}, 1.0);
  Control control = makeControl({givenA, givenB});
  control.replaceGridDurationParameter(std::make_shared<DurationParameter>(1.0), 0);
  control.initializeForward();
  const unsigned expected[] = {0, 0, 1};
  for (unsigned g = 0; g < 3; ++g) {
    EXPECT_EQ(control.getCurrentGridIndex(), g);
    EXPECT_EQ(control.getCurrentOriginalGridIndex(), expected[g]);
    if (g < 2) control.advanceActiveParameters();
  }
}

TEST(ControlOutput, RecordPerCurrentGrid) {
  // A fake model with one state x and one input u; the control's model index 1 names u.
  auto eso = std::make_shared<FakeLinearEso>(std::vector<std::string>{"x"},
                                             std::vector<std::string>{"u"},
                                             std::vector<double>{1.0}, std::vector<double>{1.0});
  Control control = makeControl({makeGrid({0, 1}, 1, {2.5}, 3.0), makeGrid({0, 1}, 1, {4}, 1.0)});
  control.setLowerScaling(1.0);
  TevoOutput::ParameterOutput out = control.getOutput(eso, {});
  EXPECT_EQ(out.name, "u");
  EXPECT_EQ(out.esoIndex, 1);
  EXPECT_EQ(out.lowerBound, -100.0);
  EXPECT_EQ(out.upperBound, 100.0);
  EXPECT_EQ(out.lowerScaling, std::optional<double>(1.0));
  ASSERT_EQ(out.grids.size(), 2u);
  EXPECT_EQ(out.grids[1].values, (std::vector<double>{4.0}));
  // A time-varying control reports value 0. Once it is time-invariant it reports 2.5, the first
  // grid's value.
  EXPECT_EQ(out.value, 0.0);
  control.setIsTimeInvariant(true);
  EXPECT_EQ(control.getOutput(eso, {}).value, 2.5);
}

} // namespace

namespace {

// After three advances the walk is on the last piece. Reverse starts at that piece's start, 0.75 ×
// 2 = 1.5.
TEST(ControlWalk, PiecewiseConstantReverseRetracesTheForwardWalk) {
  auto grid = makeGrid({0, 0.25, 0.5, 0.75, 1}, 1, {10, 11, 12, 13}, 2.0);
  Control control = makeControl({grid});
  control.initializeForward();
  for (int k = 0; k < 3; ++k) control.advanceActiveParameters();
  control.initializeReverse();
  EXPECT_EQ(control.getPreviousSwitchTime(), 1.5);
  // stage times of the grid points from the end: 1.5, 1.0, 0.5
  const double switchTimes[] = {1.5, 1.0, 0.5};
  // At each piece k the switch time itself is not reached but 0.25 below it is. After retreating,
  // the previous switch drops to the start of piece k − 1, which is 0.5 × (k − 1).
  for (int k = 3; k > 0; --k) {
    EXPECT_EQ(activeIndices(control), (std::vector<int>{k}));
    EXPECT_EQ(control.getValue(0.5), 10 + k);
    EXPECT_FALSE(control.isReverseSwitchReached(switchTimes[3 - k])) << k;
    EXPECT_TRUE(control.isReverseSwitchReached(switchTimes[3 - k] - 0.25)) << k;
    control.retreatActiveParameters();
    EXPECT_DOUBLE_EQ(control.getPreviousSwitchTime(), 0.5 * (k - 1));
  }
  EXPECT_EQ(activeIndices(control), (std::vector<int>{0}));
}

TEST(ControlWalk, RateOfSplitControlWithoutSensitivities) {
  // linear profile 0 -> 4 over a grid of duration 4, split at 1 and 3: the
  // slope in the original grid's normalised time is 4, whichever part is
  // current and whether or not the parameters carry sensitivity indices.
  for (bool withIndices : {true, false}) {
    auto grid = makeGrid({0, 1}, 2, {0, 4}, 4.0);
    if (withIndices) {
      grid->getParameter(0)->setSensitivityIndex(0);
      grid->getParameter(1)->setSensitivityIndex(1);
    }
    Control control = makeControl({grid});
    // Splitting grid 0 at 1.0 and then the remainder (grid 1) at 2.0 leaves parts of 1, 2 and 1.
    control.replaceGridDurationParameter(std::make_shared<DurationParameter>(1.0), 0);
    control.replaceGridDurationParameter(std::make_shared<DurationParameter>(2.0), 1);
    ASSERT_EQ(control.getNumberOfGrids(), 3u);
    control.initializeForward();
    for (unsigned g = 0; g < 3; ++g) {
      EXPECT_EQ(control.getCurrentGridIndex(), g);
      EXPECT_NEAR(control.getRate(), 4.0 * 4.0, 1e-12) << "grid " << g << " " << withIndices;
      if (g < 2) control.advanceActiveParameters();
    }
  }
}

// After one advance the copy must still stand on piece 1, with the same next switch and value 2.
TEST(ControlCopy, CopyKeepsTheWalkPosition) {
  Control control = makeControl({makeGrid({0, 0.5, 1}, 1, {1, 2}, 2.0), makeGrid({0, 1}, 1, {3}, 1.0)});
  control.initializeForward();
  control.advanceActiveParameters();
  Control copy(control);
  EXPECT_EQ(copy.getCurrentGridIndex(), control.getCurrentGridIndex());
  EXPECT_EQ(copy.getNextSwitchTime(), control.getNextSwitchTime());
  EXPECT_EQ(copy.getValue(0.0), 2.0);
}

} // namespace
