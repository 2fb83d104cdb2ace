// Splitting a control's grids at interval boundaries must leave the profile
// unchanged and add no degree of freedom. Besides the worked splits, the
// tests compare the profile before and after splitting at many sample times
// and check the basis functions of the split control against finite
// differences of its values.

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ControlTestSupport.hpp"
#include "DerivativeChecker.hpp"
#include "metadata/integrator/Control.hpp"

namespace {

constexpr double kTol = 1e-13;

using control_test::makeControl;
using control_test::makeGrid;

// The profile at stage time t, from the current grids (active lists empty).
double profile(const Control& control, double t) {
  double start = 0.0;
  const std::size_t n = control.getNumberOfGrids();
  for (std::size_t i = 0; i < n; ++i) {
    auto grid = control.getParameterizationGrid(static_cast<unsigned>(i));
    const double d = grid->getDuration();
    if (t < start + d || i + 1 == n) return grid->getValue((t - start) / d);
    start += d;
  }
  return 0.0;
}

std::vector<double> values(const std::shared_ptr<ParameterizationGrid>& grid) {
  std::vector<double> v;
  for (const auto& p : grid->getParameters()) v.push_back(p->getValue());
  return v;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], kTol) << i;
}

TEST(ControlSplit, PiecewiseConstantOnAPoint) {
  Control control = makeControl({makeGrid({0, 0.5, 1}, 1, {7, 9}, 2.0)});
  std::vector<double> first, second;
  double w = -1;
  control.splitGridPoints(first, second, 0, 1.0, w);
  EXPECT_EQ(first, (std::vector<double>{0, 1}));
  EXPECT_EQ(second, (std::vector<double>{0, 1}));
  EXPECT_EQ(w, 0.0);

  auto d = std::make_shared<DurationParameter>(1.0);
  control.replaceGridDurationParameter(d, 0);
  ASSERT_EQ(control.getNumberOfGrids(), 2u);
  auto g0 = control.getParameterizationGrid(0);
  auto g1 = control.getParameterizationGrid(1);
  EXPECT_EQ(g0->getDurationParameter(), d);
  EXPECT_EQ(values(g0), (std::vector<double>{7}));
  EXPECT_EQ(values(g1), (std::vector<double>{9}));
  EXPECT_TRUE(g1->getParameter(0)->isIndependent()); // no substitute
  EXPECT_EQ(g1->getDuration(), 1.0);
}

TEST(ControlSplit, PiecewiseConstantInsideAnInterval) {
  auto grid = makeGrid({0, 0.5, 1}, 1, {7, 9}, 2.0);
  Control control = makeControl({grid});
  std::vector<double> first, second;
  double w = -1;
  control.splitGridPoints(first, second, 0, 0.5, w);
  EXPECT_EQ(first, (std::vector<double>{0, 1}));
  expectNear(second, {0, 1.0 / 3.0, 1});
  EXPECT_EQ(w, 0.5);

  control.replaceGridDurationParameter(std::make_shared<DurationParameter>(0.5), 0);
  auto g1 = control.getParameterizationGrid(1);
  EXPECT_EQ(values(control.getParameterizationGrid(0)), (std::vector<double>{7}));
  EXPECT_EQ(values(g1), (std::vector<double>{7, 9}));
  EXPECT_FALSE(g1->getParameter(0)->isIndependent()); // a substitute equal to a0
  EXPECT_EQ(g1->getParameter(0)->getInnerParameter(), grid->getParameter(0));
  EXPECT_EQ(g1->getDuration(), 1.5);
  grid->getParameter(0)->setValue(3.0); // the substitute follows
  EXPECT_EQ(g1->getParameter(0)->getValue(), 3.0);
}

TEST(ControlSplit, PiecewiseLinearInsideAnInterval) {
  auto grid = makeGrid({0, 1}, 2, {2.0, 6.0}, 2.0); // p = 2, q = 6
  const auto p = grid->getParameter(0);
  const auto q = grid->getParameter(1);
  Control control = makeControl({grid});
  std::vector<double> first, second;
  double w = -1;
  control.splitGridPoints(first, second, 0, 0.5, w);
  EXPECT_EQ(w, 0.25);
  EXPECT_EQ(first, (std::vector<double>{0, 1}));
  EXPECT_EQ(second, (std::vector<double>{0, 1}));

  control.replaceGridDurationParameter(std::make_shared<DurationParameter>(0.5), 0);
  auto g0 = control.getParameterizationGrid(0);
  auto g1 = control.getParameterizationGrid(1);
  // S1 = 0.25 q + 0.75 p, S2 = 0.75 p + 0.25 q
  EXPECT_EQ(values(g0), (std::vector<double>{2.0, 0.25 * 6.0 + 0.75 * 2.0}));
  EXPECT_EQ(values(g1), (std::vector<double>{0.75 * 2.0 + 0.25 * 6.0, 6.0}));
  EXPECT_EQ(g0, grid);
  EXPECT_EQ(g0->getParameter(0), p);
  EXPECT_EQ(g1->getParameter(1), q);
  EXPECT_FALSE(g0->getParameter(1)->isIndependent());
  EXPECT_FALSE(g1->getParameter(0)->isIndependent());
}

TEST(ControlSplit, SplitWithinToleranceOfAPointMakesNoSliver) {
  // b within 1e-10 of the point at stage time 1: no tiny interval and no
  // substitute, whichever side b lies on.
  for (double b : {1.0 + 1e-11, 1.0 - 1e-11}) {
    Control control = makeControl({makeGrid({0, 0.5, 1}, 1, {7, 9}, 2.0)});
    std::vector<double> first, second;
    double w = 0;
    control.splitGridPoints(first, second, 0, b, w);
    EXPECT_EQ(first, (std::vector<double>{0, 1})) << b;
    EXPECT_EQ(second, (std::vector<double>{0, 1})) << b;
    EXPECT_LE(w, 1e-10) << b;
    control.replaceGridDurationParameter(std::make_shared<DurationParameter>(b), 0);
    EXPECT_EQ(values(control.getParameterizationGrid(0)), (std::vector<double>{7})) << b;
    EXPECT_EQ(values(control.getParameterizationGrid(1)), (std::vector<double>{9})) << b;
  }
}

TEST(ControlSplit, EqualDurationWithinToleranceIsSharedWithMergedFlags) {
  struct Case {
    double duration;
    bool split;
  };
  for (const Case c : {Case{2.0, false}, Case{2.0 + 5e-11, false}, Case{2.0 - 5e-11, false},
                       Case{1.5, true}}) {
    auto grid = makeGrid({0, 0.5, 1}, 1, {7, 9}, 2.0);
    grid->getDurationParameter()->setIsDecisionVariable(true);
    Control control = makeControl({grid});
    auto d = std::make_shared<DurationParameter>(c.duration);
    d->setWithSensitivity(false);
    d->setIsDecisionVariable(false);
    control.replaceGridDurationParameter(d, 0);
    EXPECT_EQ(control.getNumberOfGrids(), c.split ? 2u : 1u) << c.duration;
    EXPECT_EQ(grid->getDurationParameter(), d);
    if (!c.split) {
      EXPECT_TRUE(d->getIsDecisionVariable());
      EXPECT_TRUE(d->getWithSensitivity());
    } else {
      // flags are not merged into d; the remainder carries them
      EXPECT_FALSE(d->getIsDecisionVariable());
      auto rest = control.getParameterizationGrid(1)->getDurationParameter();
      EXPECT_TRUE(rest->getIsDecisionVariable());
      EXPECT_TRUE(rest->getWithSensitivity());
    }
  }
}

TEST(ControlSplit, OriginalGridsRecordTheParts) {
  auto a = makeGrid({0, 1}, 1, {1}, 1.0);
  auto b = makeGrid({0, 0.5, 1}, 1, {2, 3}, 2.0);
  auto c = makeGrid({0, 1}, 1, {4}, 1.0);
  Control control = makeControl({a, b, c});
  control.replaceGridDurationParameter(std::make_shared<DurationParameter>(1.0), 0);
  control.replaceGridDurationParameter(std::make_shared<DurationParameter>(1.0), 1); // split b
  ASSERT_EQ(control.getNumberOfGrids(), 4u);
  ASSERT_EQ(control.getNumberOfOriginalGrids(), 3u);
  const auto& partsA = control.getOriginalGrid(0)->getParts();
  const auto& partsB = control.getOriginalGrid(1)->getParts();
  const auto& partsC = control.getOriginalGrid(2)->getParts();
  ASSERT_EQ(partsA.size(), 1u);
  EXPECT_EQ(partsA[0].gridIndex, 0);
  ASSERT_EQ(partsB.size(), 2u);
  EXPECT_EQ(partsB[0].gridIndex, 1);
  EXPECT_EQ(partsB[1].gridIndex, 2);
  EXPECT_EQ(partsB[1].part, control.getParameterizationGrid(2));
  ASSERT_EQ(partsC.size(), 1u);
  EXPECT_EQ(partsC[0].gridIndex, 3);
  // the original grid b still has its own points and duration
  EXPECT_EQ(control.getOriginalGrid(1)->getDuration(), 2.0);
  EXPECT_EQ(control.getOriginalGrid(1)->getGridPoints(), (std::vector<double>{0, 0.5, 1}));
}

// Random controls split at random interval boundaries: the profile stays the
// same, and the control's basis functions are the derivatives of its value
// with respect to the original parameters.
class SplitPreservesProfile : public ::testing::TestWithParam<int> {};

TEST_P(SplitPreservesProfile, AtSampleTimesAndInItsDerivatives) {
  const int type = GetParam();
  const unsigned seed = 20261214u + static_cast<unsigned>(type);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-2.0, 2.0);

  // two given grids of 3 intervals each, durations 3 and 2
  auto makeRandomGrid = [&](double duration) {
    const std::vector<double> points = {0, 0.2, 0.7, 1};
    std::vector<double> v(type == 2 ? 4 : 3);
    for (double& x : v) x = value(rng);
    return makeGrid(points, type, v, duration);
  };
  Control control = makeControl({makeRandomGrid(3.0), makeRandomGrid(2.0)});
  int index = 0;
  for (unsigned g = 0; g < 2; ++g)
    for (const auto& p : control.getParameterizationGrid(g)->getParameters())
      p->setSensitivityIndex(index++);

  // samples off the grid points: a piecewise-constant profile jumps there
  std::vector<double> samples;
  for (int k = 0; k < 100; ++k) samples.push_back(5.0 * (k + 0.5) / 100.0);
  std::vector<double> before;
  for (double t : samples) before.push_back(profile(control, t));

  // interval boundaries: grid points of both grids and two foreign points
  const std::vector<double> ends = {0.3, 0.6, 1.25, 2.1, 3.0, 3.4, 4.3, 5.0};
  double previous = 0.0;
  for (unsigned k = 0; k < ends.size(); ++k) {
    control.replaceGridDurationParameter(std::make_shared<DurationParameter>(ends[k] - previous), k);
    previous = ends[k];
  }
  ASSERT_EQ(control.getNumberOfGrids(), ends.size());
  ASSERT_EQ(control.getNumberOfOriginalGrids(), 2u);
  EXPECT_NEAR(control.getDuration(), 5.0, kTol);
  for (std::size_t k = 0; k < samples.size(); ++k)
    EXPECT_NEAR(profile(control, samples[k]), before[k], 1e-12) << "t=" << samples[k];

  // walk forward; in each interval the basis functions of the active
  // independent parameters are the gradient of getValue in their values
  // (substitutes mix two parameters and are left out)
  control.calculateGridPoints({});
  control.initializeForward();
  for (unsigned g = 0; g < ends.size(); ++g) {
    ASSERT_EQ(control.getCurrentGridIndex(), g);
    std::vector<std::shared_ptr<Parameter>> independent;
    for (const auto& p : control.getActiveParameters())
      if (p->isIndependent())
        independent.push_back(p);
    derivative_check::Vector values;
    for (const auto& p : independent)
      values.push_back(p->getValue());
    for (double tau : {0.1, 0.5, 0.9}) {
      derivative_check::Vector basis;
      for (const auto& p : independent)
        basis.push_back(control.getBasisFunctionValue(tau, p->getSensitivityIndex()));
      const derivative_check::Report report = derivative_check::checkGradient(
          [&](const derivative_check::Vector& v) {
            for (std::size_t k = 0; k < independent.size(); ++k)
              independent[k]->setValue(v[k]);
            const double value = control.getValue(tau);
            for (std::size_t k = 0; k < independent.size(); ++k)
              independent[k]->setValue(values[k]);
            return value;
          },
          values, basis);
      EXPECT_TRUE(report.passed) << "grid " << g << " tau " << tau << ": " << report;
    }
    // advance until the next grid starts
    while (g + 1 < ends.size() && control.getCurrentGridIndex() == g)
      control.advanceActiveParameters();
  }
}

INSTANTIATE_TEST_SUITE_P(Approximations, SplitPreservesProfile, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("PiecewiseConstant")
                                                  : std::string("PiecewiseLinear");
                         });

} // namespace
