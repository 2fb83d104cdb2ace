// Reverse (adjoint) gradients and second-order blocks of chains joined by
// multiple-shooting mappings, alone and alternating with single-shooting
// ones, walked by the test-only fixed-step integrator. The truth is the
// gradient that the forward sensitivities of the same chain give, central
// differences of the objective and of that forward gradient, and for two
// decay stages the analytic answer.
//
// Under multiple shooting a stage's start values are initial-value
// parameters of its own: nothing of a later stage reaches the parameters of
// an earlier one, and a stage's initial values get the adjoint at its own
// start. The objective terms at a stage start and at the end of the stage
// before stand for the two sides of a continuity row weighted by its
// multiplier (+mu and -mu).
//
// Two decay stages (F = x' + p x): stage 0 starts at x0 with p1 for T1,
// stage 1 at its own x1 with p2 for T2; e1 = exp(-p1 T1), e2 = exp(-p2 T2).
// With Phi = -mu x(0, T1) + mu x1 + w x(1, T2):
//   dPhi/d(x0, p1, x1, p2) = (-mu e1, mu T1 x0 e1, mu + w e2, -w T2 x1 e2)
//   d2Phi/dx0 dp1 = mu T1 e1,    d2Phi/dp1^2 = -mu T1^2 x0 e1,
//   d2Phi/dx1 dp2 = -w T2 e2,    d2Phi/dp2^2 = w T2^2 x1 e2,
// every other entry 0 (no entry couples the stages), and the adjoint at
// stage 0's start lambda(0) = -mu e1 with d lambda(0)/dp1 = mu T1 e1.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "ChainProblems.hpp"

using namespace ms_test;

namespace {

// RK4 with 40 sub-steps per grid step on exponents of order 1: states,
// gradients and second-order blocks carry about 1e-8 of integration error.
constexpr int kSubSteps = 40;
constexpr double kAnalyticTolerance = 1e-7;
// Adjoint against forward gradient: each carries its own integration error.
constexpr double kReverseTolerance = 1e-7;
// Central differences: chainDifferences (ChainProblems.hpp).

// ------------------------------------------------------------ problems

constexpr double kT1 = 1.0, kT2 = 1.5;

Problem decayShooting(double mu, double w) {
  Problem problem;
  problem.theta = {1.5, 0.7, 1.1, 0.3};  // x0, p1, x1, p2
  problem.build = [](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("decay"), {piecewiseControl(1, {theta[1]}, kT1)},
                              {initialValueRecord(0, theta[0])}, durationRecord(kT1)),
                        stage(loadModel("decay"), {piecewiseControl(1, {theta[3]}, kT2)},
                              {initialValueRecord(0, theta[2])}, durationRecord(kT2))};
    container.mappings = {identityMapping(1, kMultipleShooting)};
    return container;
  };
  problem.objective = {{0, 0, -mu}, {1, 0, mu, 0.0}, {1, 0, w}};
  return problem;
}

struct DecayTruth {
  std::vector<double> gradient;
  std::vector<std::vector<double>> hessian;
  double startAdjoint;
  std::vector<double> startAdjointDerivative;
};

DecayTruth decayShootingTruth(double mu, double w) {
  const double x0 = 1.5, p1 = 0.7, x1 = 1.1, p2 = 0.3;
  const double e1 = std::exp(-p1 * kT1), e2 = std::exp(-p2 * kT2);
  DecayTruth truth;
  truth.gradient = {-mu * e1, mu * kT1 * x0 * e1, mu + w * e2, -w * kT2 * x1 * e2};
  truth.hessian = {{0.0, mu * kT1 * e1, 0.0, 0.0},
                   {mu * kT1 * e1, -mu * kT1 * kT1 * x0 * e1, 0.0, 0.0},
                   {0.0, 0.0, 0.0, -w * kT2 * e2},
                   {0.0, 0.0, -w * kT2 * e2, w * kT2 * kT2 * x1 * e2}};
  truth.startAdjoint = -mu * e1;
  truth.startAdjointDerivative = {0.0, mu * kT1 * e1, 0.0, 0.0};
  return truth;
}

// Stage 0 of kit model "pair" (2 states), stage 1 of "triple" (3 states)
// with initial values of its own, joined by multiple shooting on the two
// states they share.
Problem pairThenTripleShooting() {
  Problem problem;
  problem.theta = {1.2, 0.4, 0.6, 0.9, 0.5, 0.3, 0.5};
  problem.build = [](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("pair"), {piecewiseControl(2, {theta[2]}, 1.0)},
                              {initialValueRecord(0, theta[0]), initialValueRecord(1, theta[1])},
                              durationRecord(1.0)),
                        stage(loadModel("triple"), {piecewiseControl(3, {theta[6]}, 1.2)},
                              {initialValueRecord(0, theta[3]), initialValueRecord(1, theta[4]),
                               initialValueRecord(2, theta[5])},
                              durationRecord(1.2))};
    container.mappings = {identityMapping(2, kMultipleShooting)};
    return container;
  };
  problem.objective = {{0, 0, -0.5},     {0, 1, -0.4}, {1, 0, 0.5, 0.0},
                       {1, 1, 0.4, 0.0}, {1, 2, 1.0},  {1, 1, 0.3}};
  return problem;
}

struct ShootingCase {
  const char* name;
  Problem problem;
  DecayTruth analytic;  // empty vectors where there is no analytic answer
};

std::vector<ShootingCase> cases() {
  return {
      // The chain the fault was found on: only the last stage's end counts.
      {"DecayObjectiveInTheLastStage", decayShooting(0.0, 1.0), decayShootingTruth(0.0, 1.0)},
      {"DecayWithContinuityWeights", decayShooting(0.6, 1.0), decayShootingTruth(0.6, 1.0)},
      {"PairTwoMultipleShootingBoundaries",
       pairShootingChain({kMultipleShooting, kMultipleShooting}),
       {}},
      {"PairSingleThenMultipleShooting",
       pairShootingChain({kSingleShooting, kMultipleShooting}),
       {}},
      {"PairMultipleThenSingleShooting",
       pairShootingChain({kMultipleShooting, kSingleShooting}),
       {}},
      {"PairAlternatingOverFourStages",
       pairShootingChain({kSingleShooting, kMultipleShooting, kSingleShooting}),
       {}},
      {"PairThenTripleMultipleShooting", pairThenTripleShooting(), {}},
  };
}

void PrintTo(const ShootingCase& c, std::ostream* out) {
  *out << c.name;
}

class ShootingChain : public ::testing::TestWithParam<ShootingCase> {};

// ------------------------------------------------------------ first order

TEST_P(ShootingChain, ReverseGradientEqualsForwardSensitivitiesAndDifferences) {
  const ShootingCase& c = GetParam();
  const std::vector<double> reverse =
      firstOrderSweep(c.problem, c.problem.theta, kSubSteps).metaData->getGradient();
  const std::vector<double> forward = forwardGradientAt(c.problem, c.problem.theta, kSubSteps);
  ASSERT_EQ(reverse.size(), c.problem.theta.size());
  ASSERT_EQ(forward.size(), c.problem.theta.size());
  for (std::size_t k = 0; k < reverse.size(); ++k)
    EXPECT_NEAR(reverse[k], forward[k], kReverseTolerance) << "parameter " << k;
  for (std::size_t k = 0; k < c.analytic.gradient.size(); ++k)
    EXPECT_NEAR(reverse[k], c.analytic.gradient[k], kAnalyticTolerance) << "parameter " << k;

  // Both against differences of the objective: the forward gradient shows
  // that no column of an earlier stage outlives a multiple-shooting mapping.
  const auto objective = [&c](const derivative_check::Vector& theta) {
    return objectiveValue(c.problem, firstOrderSweep(c.problem, theta, kSubSteps, false));
  };
  const derivative_check::Report ofReverse =
      derivative_check::checkGradient(objective, c.problem.theta, reverse, chainDifferences());
  EXPECT_TRUE(ofReverse.passed) << ofReverse;
  const derivative_check::Report ofForward =
      derivative_check::checkGradient(objective, c.problem.theta, forward, chainDifferences());
  EXPECT_TRUE(ofForward.passed) << ofForward;
}

// ------------------------------------------------------------ second order

TEST_P(ShootingChain, SecondOrderBlocksAreDerivativesOfTheForwardGradient) {
  const ShootingCase& c = GetParam();
  const std::size_t b = c.problem.theta.size();
  const Sweep sweep = metaDataOf(c.problem, /*secondOrder=*/true);
  FixedStepIntegrator integrator(sweep.metaData, kSubSteps);
  integrator.integrateForward(true);
  integrator.integrateReverse(/*secondOrder=*/true);
  const std::vector<double> g = sweep.metaData->getGradient();
  ASSERT_EQ(g.size(), b * (b + 1));

  const std::vector<double> forward = forwardGradientAt(c.problem, c.problem.theta, kSubSteps);
  for (std::size_t k = 0; k < b; ++k)
    EXPECT_NEAR(g[k], forward[k], kReverseTolerance) << "entry " << k;
  const auto forwardAt = [&c](const derivative_check::Vector& theta) {
    return forwardGradientAt(c.problem, theta, kSubSteps);
  };
  const derivative_check::Report report =
      checkSecondOrderBlockAgainst(c.problem, g, forwardAt, chainDifferences());
  EXPECT_TRUE(report.passed) << report;
  for (std::size_t i = 0; i < c.analytic.hessian.size(); ++i)
    for (std::size_t k = 0; k < b; ++k)
      EXPECT_NEAR(g[(1 + i) * b + k], c.analytic.hessian[i][k], kAnalyticTolerance)
          << "direction " << i << ", entry " << k;

  // The composite adjoints: lambda at stage 0's start and its derivatives.
  // Every state of stage 0 has an initial value, the parameters 0 .. e - 1,
  // whose gradient entries are these adjoints.
  const std::vector<double> a = sweep.metaData->getAdjoints();
  const std::size_t e = static_cast<std::size_t>(sweep.stages[0]->getGenericEso()->getNumStates());
  ASSERT_EQ(a.size(), e * (b + 1));
  derivative_check::Vector claimed(e * b);  // row r: d lambda_r(0) / d theta
  for (std::size_t r = 0; r < e; ++r) {
    EXPECT_NEAR(a[r], forward[r], kReverseTolerance) << "state " << r;
    for (std::size_t i = 0; i < b; ++i)
      claimed[r * b + i] = a[(1 + i) * e + r];
  }
  const derivative_check::Report adjoints = derivative_check::checkDense(
      [&forwardAt, e](const derivative_check::Vector& theta) {
        const std::vector<double> gradient = forwardAt(theta);
        return derivative_check::Vector(gradient.begin(),
                                        gradient.begin() + static_cast<std::ptrdiff_t>(e));
      },
      c.problem.theta, claimed, chainDifferences());
  EXPECT_TRUE(adjoints.passed) << adjoints;
  if (!c.analytic.startAdjointDerivative.empty()) {
    EXPECT_NEAR(a[0], c.analytic.startAdjoint, kAnalyticTolerance);
    for (std::size_t i = 0; i < b; ++i)
      EXPECT_NEAR(claimed[i], c.analytic.startAdjointDerivative[i], kAnalyticTolerance)
          << "direction " << i;
  }
}

// Each stage's output carries the second-order adjoints at its own start,
// one per parameter of its own: for stage 0 d lambda(0) / d(x0, p1) = (0,
// mu T1 e1), for stage 1 d lambda(1, 0) / d(x1, p2) = (0, -w T2 e2).
TEST(ShootingChainOutputs, EachStageReportsTheSecondOrderAdjointsAtItsOwnStart) {
  const double mu = 0.6, w = 1.0;
  const Sweep sweep = metaDataOf(decayShooting(mu, w), /*secondOrder=*/true);
  FixedStepIntegrator integrator(sweep.metaData, kSubSteps);
  integrator.integrateForward(true);
  integrator.integrateReverse(/*secondOrder=*/true);
  const std::vector<TevoOutput::StageOutput> outputs = sweep.metaData->getStageOutputs();
  ASSERT_EQ(outputs.size(), 2u);
  const std::vector<std::vector<double>> expected = {{0.0, mu * kT1 * std::exp(-0.7 * kT1)},
                                                     {0.0, -w * kT2 * std::exp(-0.3 * kT2)}};
  for (std::size_t s = 0; s < 2; ++s) {
    const TevoOutput::StateGridOutput& adjoints = outputs[s].integrator.adjoints2ndOrder;
    EXPECT_EQ(adjoints.timePoints, std::vector<double>{0.0}) << "stage " << s;
    ASSERT_EQ(adjoints.values.size(), 2u) << "stage " << s;
    for (std::size_t k = 0; k < 2; ++k)
      EXPECT_NEAR(adjoints.values[k], expected[s][k], kAnalyticTolerance)
          << "stage " << s << ", parameter " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, ShootingChain, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ShootingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
