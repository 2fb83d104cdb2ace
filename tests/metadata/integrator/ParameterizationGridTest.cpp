/*
 * Checks ParameterizationGrid, a profile over normalized time [0, 1] that is piecewise constant
 * for approximation type 1 and piecewise linear for type 2. It also checks
 * OriginalParameterizationGrid, which records the parts a grid was split into and merges them
 * back. Most tests build a grid through makeGrid and compare getValue, getBasisFunctionValue and
 * getSlope with hand-traced numbers. After setActiveParameterIndices, getValue evaluates only the
 * active interval. Basis and slope queries name parameters by sensitivity index, so the tests set
 * those indices before querying. Other tests cover bounds and flags, copying, subdivision points,
 * the output record, and adding, renumbering and merging parts.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "DerivativeChecker.hpp"
#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "metadata/integrator/ParameterizationGrid.hpp"

namespace {

// Absolute tolerance for results built from a few products and sums of numbers near one.
constexpr double kTol = 1e-14;

// Builds a grid of n equal intervals, sets its parameter values in order and gives it a duration;
// a newly constructed grid has no duration parameter until setDuration is called.
std::shared_ptr<ParameterizationGrid> makeGrid(unsigned n, int type,
                                               const std::vector<double>& values,
                                               double duration = 1.0) {
  auto grid = std::make_shared<ParameterizationGrid>(n, type);
  std::vector<double> v = values;
  grid->setParameterValues(v);
  grid->setDuration(duration);
  return grid;
}

// n intervals give n + 1 evenly spaced points; a constant grid has one parameter per interval and
// a linear grid one per point, so n = 4 gives 4 and 5 parameters.
TEST(ParameterizationGrid, ConstructorMakesUniformPointsAndParameters) {
  struct Case {
    unsigned n;
    int type;
    std::vector<double> points;
    std::size_t parameters;
  };
  const Case cases[] = {{4, 1, {0, 0.25, 0.5, 0.75, 1.0}, 4},
                        {4, 2, {0, 0.25, 0.5, 0.75, 1.0}, 5},
                        {1, 1, {0, 1}, 1},
                        {3, 2, {0, 1.0 / 3.0, 2.0 / 3.0, 1.0}, 4}};
  for (const Case& c : cases) {
    ParameterizationGrid grid(c.n, c.type);
    EXPECT_EQ(grid.getGridPoints(), c.points);
    EXPECT_EQ(grid.getParameters().size(), c.parameters);
    EXPECT_EQ(grid.getApproximationType(), c.type);
    EXPECT_FALSE(grid.hasIndividualBounds());
    EXPECT_FALSE(grid.getDurationParameter());
  }
}

TEST(ParameterizationGrid, LinearValueWithoutActiveList) {
  // Values 1, 3 and 2 sit at points 0, 0.5 and 1; with no active list, getValue interpolates over
  // the whole grid.
  auto grid = makeGrid(2, 2, {1.0, 3.0, 2.0});
  EXPECT_DOUBLE_EQ(grid->getValue(0.0), 1.0);
  EXPECT_DOUBLE_EQ(grid->getValue(1.0), 2.0);
  // lambda = 0.3 / 0.5 = 0.6 between the first two
  EXPECT_NEAR(grid->getValue(0.3), 3.0 * 0.6 + 1.0 * 0.4, kTol);
  // 0.75 is halfway between 0.5 and 1, so the value is (3 + 2) / 2 = 2.5.
  EXPECT_NEAR(grid->getValue(0.75), 2.5, kTol);
  EXPECT_TRUE(grid->getActiveParameterIndices().empty()); // not changed by evaluation
}

TEST(ParameterizationGrid, LinearValueAndSlopeWithActivePair) {
  // Values 0, 2 and 4 sit at 0, 0.5 and 1 with sensitivity indices 10, 11 and 12; active positions
  // 1 and 2 select the interval [0.5, 1].
  auto grid = makeGrid(2, 2, {0.0, 2.0, 4.0});
  for (int i = 0; i < 3; ++i) grid->getParameter(i)->setSensitivityIndex(10 + i);
  std::vector<int> active = {1, 2};
  grid->setActiveParameterIndices(active);
  EXPECT_TRUE(active.empty()); // taken over
  EXPECT_DOUBLE_EQ(grid->getValue(0.4), 2.0); // clamped to t_a = 0.5
  // Inside the active interval lambda = (0.75 - 0.5) / 0.5 = 0.5, so the value is 2 + 0.5 * 2 = 3.
  EXPECT_DOUBLE_EQ(grid->getValue(0.75), 3.0);
  // The slope is the value difference over the interval width: (4 - 2) / 0.5 = 4.
  EXPECT_DOUBLE_EQ(grid->getSlope({11, 12}), 4.0);

  // basis functions of the active pair at x = 0.75: 1 - lambda and lambda
  EXPECT_DOUBLE_EQ(grid->getBasisFunctionValue(0.75, 11, {11, 12}), 0.5);
  EXPECT_DOUBLE_EQ(grid->getBasisFunctionValue(0.75, 12, {11, 12}), 0.5);
  // At 0.6, lambda = (0.6 - 0.5) / 0.5 = 0.2, which is the basis value of the right-hand
  // parameter.
  EXPECT_DOUBLE_EQ(grid->getBasisFunctionValue(0.6, 12, {11, 12}), 0.2);
  // Sensitivity index 10 belongs to the inactive first parameter, so its basis value is zero.
  EXPECT_EQ(grid->getBasisFunctionValue(0.75, 10, {11, 12}), 0.0);
  // an active index that is no parameter of the grid singles out nothing
  EXPECT_EQ(grid->getBasisFunctionValue(0.75, 11, {11, 99}), 0.0);
  EXPECT_EQ(grid->getSlope({11, 99}), 0.0);
}

TEST(ParameterizationGrid, BasisFunctionsSumToOneAndMatchFiniteDifferences) {
  // The profile is linear in the parameters: v(x) = sum_j basis_j(x) v_j,
  // so the gradient of getValue in the active v_j is the basis.
  auto grid = makeGrid(3, 2, {1.0, -2.0, 0.5, 3.0});
  for (int i = 0; i < 4; ++i) grid->getParameter(i)->setSensitivityIndex(i);
  std::vector<int> active = {1, 2};
  grid->setActiveParameterIndices(active);
  const derivative_check::Vector values = {grid->getParameter(1)->getValue(),
                                           grid->getParameter(2)->getValue()};
  for (double x : {0.34, 0.5, 0.66}) {
    const derivative_check::Vector basis = {grid->getBasisFunctionValue(x, 1, {1, 2}),
                                            grid->getBasisFunctionValue(x, 2, {1, 2})};
    // checkGradient perturbs the two active values through the lambda, which writes them into the
    // grid's parameters before each evaluation, and compares the result against the basis values.
    const derivative_check::Report report = derivative_check::checkGradient(
        [&grid, x](const derivative_check::Vector& v) {
          grid->getParameter(1)->setValue(v[0]);
          grid->getParameter(2)->setValue(v[1]);
          return grid->getValue(x);
        },
        values, basis);
    EXPECT_TRUE(report.passed) << "x=" << x << ": " << report;
    // In a linear interval the two basis values are 1 - lambda and lambda.
    EXPECT_NEAR(basis[0] + basis[1], 1.0, kTol);
  }
}

TEST(ParameterizationGrid, ConstantGridBasisAndSlope) {
  // Activating position 1 of a constant grid makes getValue return 7 even at x = 0, which lies
  // outside that interval.
  auto grid = makeGrid(2, 1, {5.0, 7.0});
  std::vector<int> active = {1};
  grid->setActiveParameterIndices(active);
  EXPECT_EQ(grid->getValue(0.0), 7.0);
  // For a constant grid, the basis value is 1 when the asked index is in the list and 0 otherwise,
  // at every x.
  for (double x : {0.0, 0.3, 0.9}) {
    EXPECT_EQ(grid->getBasisFunctionValue(x, 4, {4}), 1.0);
    EXPECT_EQ(grid->getBasisFunctionValue(x, 3, {4}), 0.0);
  }
  EXPECT_EQ(grid->getSlope({4}), 0.0);
}

TEST(ParameterizationGrid, BoundsScalingsAndFlags) {
  auto grid = makeGrid(2, 1, {1.0, 2.0});
  // Per-parameter vectors set the individual-bounds flag; a single pair applied to all parameters
  // clears it again.
  grid->setParameterBounds({-1.0, -2.0}, {1.0, 2.0});
  EXPECT_TRUE(grid->hasIndividualBounds());
  EXPECT_EQ(grid->getParameter(1)->getLowerBound(), -2.0);
  grid->setAllParameterBounds(-5.0, 5.0);
  EXPECT_FALSE(grid->hasIndividualBounds());
  EXPECT_EQ(grid->getParameter(1)->getUpperBound(), 5.0);
  grid->setParameterScalings(1.0, 3.0);
  EXPECT_EQ(grid->getParameter(0)->getUpperScaling(), std::optional<double>(3.0));
  // removeDecisionVariables leaves sensitivities on; only disableSensitivities turns them off.
  grid->removeDecisionVariables();
  EXPECT_FALSE(grid->getParameter(0)->getIsDecisionVariable());
  EXPECT_TRUE(grid->getParameter(0)->getWithSensitivity());
  grid->disableSensitivities();
  EXPECT_FALSE(grid->getParameter(1)->getWithSensitivity());
}

TEST(ParameterizationGrid, CopySharesParametersButNotDuration) {
  // The copy shares the parameter objects but builds its own duration parameter, with the same
  // value, flags and upper bound; the individual-bounds flag is not copied.
  auto grid = makeGrid(2, 1, {1.0, 2.0}, 3.0);
  grid->getDurationParameter()->setIsDecisionVariable(false);
  grid->getDurationParameter()->setWithSensitivity(false);
  grid->getDurationParameter()->setUpperBound(8.0);
  grid->setParameterBounds({0, 0}, {1, 1});
  ParameterizationGrid copy(*grid);
  // A write through the copy shows in the original because both hold the same parameter object.
  copy.getParameter(0)->setValue(42.0);
  EXPECT_EQ(grid->getParameter(0)->getValue(), 42.0);
  ASSERT_TRUE(copy.getDurationParameter());
  EXPECT_NE(copy.getDurationParameter(), grid->getDurationParameter());
  EXPECT_EQ(copy.getDuration(), 3.0);
  EXPECT_FALSE(copy.getDurationParameter()->getWithSensitivity());
  EXPECT_FALSE(copy.getDurationParameter()->getIsDecisionVariable());
  EXPECT_EQ(copy.getDurationParameter()->getUpperBound(), 8.0);
  EXPECT_FALSE(copy.hasIndividualBounds());
  copy.setDuration(5.0);
  EXPECT_EQ(grid->getDuration(), 3.0);
}

TEST(ParameterizationGrid, SubdivisionPoints) {
  // With duration 4 and two intervals, the grid points are at times 0, 2 and 4. The default
  // resolution gives no subdivision points, and resolution 2 adds the midpoints 1 and 3.
  auto grid = makeGrid(2, 1, {1.0, 2.0}, 4.0);
  EXPECT_TRUE(grid->getSubdivisionPoints().empty());
  grid->setPcresolution(2);
  EXPECT_EQ(grid->getSubdivisionPoints(), (std::vector<double>{1.0, 3.0}));
}

TEST(ParameterizationGrid, OutputMarksFixedGridAndCollectsMultipliers) {
  auto eso = std::make_shared<FakeLinearEso>(std::vector<std::string>{"x"},
                                             std::vector<std::string>{"u"},
                                             std::vector<double>{1.0}, std::vector<double>{1.0});
  // Parameter 1 and the duration lose their sensitivities before the output is built, which
  // changes what the output reports for them.
  auto grid = makeGrid(2, 2, {1.0, 2.0, 3.0}, 4.0);
  for (int i = 0; i < 3; ++i) {
    grid->getParameter(i)->setSensitivityIndex(i);
    grid->getParameter(i)->setLagrangeMultiplier(0.5 * (i + 1));
  }
  grid->getParameter(1)->setWithSensitivity(false);
  grid->getDurationParameter()->setWithSensitivity(false);

  // A single record at time point 1 for state 0, with columns for parameters 0, 1 and 2; the
  // middle column is left unset.
  std::map<unsigned, TimePointData> records;
  records[1].esoIndices = {0};
  records[1].parameterIndices = {0, 1, 2};
  records[1].sensitivities = utils::Array<double>(3);
  records[1].sensitivities[0] = 10.0;
  records[1].sensitivities[2] = 30.0;

  const TevoOutput::ParameterGridOutput out = grid->getOutput(records, eso);
  EXPECT_EQ(out.approximation, 2);
  EXPECT_EQ(out.duration, 4.0);
  EXPECT_FALSE(out.hasFreeDuration);
  EXPECT_TRUE(out.isFixed);
  EXPECT_EQ(out.timePoints, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(out.values, (std::vector<double>{1.0, 2.0, 3.0}));
  // The multiplier of parameter 1, which has no sensitivity, is reported as 0.
  EXPECT_EQ(out.lagrangeMultipliers, (std::vector<double>{0.5, 0.0, 1.5}));
  ASSERT_EQ(out.firstSensitivities.size(), 1u);
  // Dropping parameter 1 leaves two columns, mapped 0 to 0 and 1 to 2, and the single row keeps 10
  // and 30 from record columns 0 and 2.
  EXPECT_EQ(out.firstSensitivities[0].mapParamsCols, (std::map<int, int>{{0, 0}, {1, 2}}));
  EXPECT_EQ(out.firstSensitivities[0].values, (std::vector<std::vector<double>>{{10.0, 30.0}}));
}

TEST(OriginalParameterizationGrid, AddPart) {
  // Parts are compared by pointer, so a and a2 count as different grids even though their content
  // is equal.
  auto a = makeGrid(1, 1, {1.0});
  auto a2 = makeGrid(1, 1, {1.0});
  auto b = makeGrid(1, 1, {1.0});
  auto c = makeGrid(1, 1, {1.0});
  // When the part list is empty, addPart stores the old part at the given index and ignores the
  // new one.
  OriginalParameterizationGrid original(*a);
  original.addPart(0, a, c); // empty list: newPart unused
  ASSERT_EQ(original.getNumberOfParts(), 1);
  EXPECT_EQ(original.getParts()[0].part, a);
  original.addPart(5, b, c); // no entry 5: nothing changes
  EXPECT_EQ(original.getNumberOfParts(), 1);

  // {0, A}, {1, B}; adding (0, A', C) gives {0, A'}, {1, C}, {2, B}
  OriginalParameterizationGrid two(*a);
  two.addPart(0, a, nullptr);
  two.addPart(0, a, b); // {0, a}, {1, b}
  two.addPart(0, a2, c);
  ASSERT_EQ(two.getNumberOfParts(), 3);
  EXPECT_EQ(two.getParts()[0].gridIndex, 0);
  EXPECT_EQ(two.getParts()[0].part, a2);
  EXPECT_EQ(two.getParts()[1].gridIndex, 1);
  EXPECT_EQ(two.getParts()[1].part, c);
  EXPECT_EQ(two.getParts()[2].gridIndex, 2);
  EXPECT_EQ(two.getParts()[2].part, b);
  // shiftPartIndices adds one to every gridIndex.
  two.shiftPartIndices();
  EXPECT_EQ(two.getParts()[0].gridIndex, 1);
  EXPECT_EQ(two.getParts()[2].gridIndex, 3);
}

TEST(OriginalParameterizationGrid, UpdateFromPartsAndOffsets) {
  auto whole = makeGrid(2, 1, {1.0, 2.0}, 2.0);
  // The parts last 1 and 3. updateFromParts sums them to 4, places the part boundary at 1 / 4 =
  // 0.25, and records each part's start time as its offset.
  OriginalParameterizationGrid original(*whole);
  auto first = makeGrid(1, 1, {1.0}, 1.0);
  auto second = makeGrid(1, 1, {2.0}, 3.0);
  original.addPart(0, first, nullptr);
  original.addPart(0, first, second);
  original.updateFromParts();
  EXPECT_EQ(original.getDuration(), 4.0);
  EXPECT_EQ(original.getGridPoints(), (std::vector<double>{0.0, 0.25, 1.0}));
  EXPECT_EQ(original.getPartOffset(0), 0.0);
  EXPECT_EQ(original.getPartOffset(1), 1.0);
}

TEST(OriginalParameterizationGrid, UpdateFromPartsSkipsSubstitutes) {
  // A linear grid split inside its only interval: [p, S1] and [S2, q].
  auto whole = makeGrid(1, 2, {1.0, 3.0}, 2.0);
  OriginalParameterizationGrid original(*whole);
  auto p = whole->getParameter(0);
  auto q = whole->getParameter(1);
  auto first = std::make_shared<ParameterizationGrid>(1u, 2);
  // Each part keeps one real end parameter, and at the split a SubstituteParameter is built from
  // both real parameters and a number.
  first->setParameters({p, std::make_shared<SubstituteParameter>(q, p, 0.25)});
  first->setDuration(0.5);
  auto second = std::make_shared<ParameterizationGrid>(1u, 2);
  second->setParameters({std::make_shared<SubstituteParameter>(p, q, 0.75), q});
  second->setDuration(1.5);
  original.addPart(0, first, nullptr);
  original.addPart(0, first, second);
  original.updateFromParts();
  EXPECT_EQ(original.getDuration(), 2.0);
  // Substitute endpoints are not taken as grid points, so the split at 0.5 / 2 = 0.25 is dropped
  // and only 0 and 1 remain, while the durations 0.5 and 1.5 still sum to 2.
  EXPECT_EQ(original.getGridPoints(), (std::vector<double>{0.0, 1.0}));
}

} // namespace
