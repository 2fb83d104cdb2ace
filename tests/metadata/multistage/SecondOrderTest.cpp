// Second-order adjoints and gradients of a single stage, integrated by the
// test-only fixed-step integrator, against central finite differences of the
// first-order adjoint gradient and, where there is one, the analytic answer.
//
// Kit model "decay": F = x' + p x, so with a control of one value p over the
// stage duration T, x(T) = x0 exp(-p T) and for Phi = x(T)
//   dPhi/d(x0, p, T)    = (e, -T x, -p x),  e = exp(-p T)
//   d2Phi/dx0 dp = -T e,  d2Phi/dp2 = T^2 x,  d2Phi/dx0 dT = -p e,
//   d2Phi/dp dT = (p T - 1) x,  d2Phi/dT2 = p^2 x,  d2Phi/dx0^2 = 0.

#include <gtest/gtest.h>

#include <cmath>

#include "ChainProblems.hpp"
#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace ms_test;

namespace {

// RK4 with 40 sub-steps per grid step on exponents of order 1: the
// integration error of gradients and second-order blocks is far below this.
constexpr double kAnalyticTolerance = 1e-7;
// Central differences with step 1e-4 of gradients of order 1: truncation
// error about 1e-8, rounding about 1e-11.
constexpr double kFiniteDifferenceStep = 1e-4;
constexpr double kFiniteDifferenceTolerance = 1e-5;
constexpr int kSubSteps = 40;

constexpr int kX = 0, kP = 1;  // model variables of decay

struct SecondOrderCase {
  const char* name;
  Problem problem;
  // Analytic d2Phi/dtheta_i dtheta_k (row i), empty when there is none.
  std::vector<std::vector<double>> hessian;
  std::vector<double> gradient;
};

Problem decayControl(double x0, double p, double T, bool freeDuration) {
  Problem problem;
  problem.theta = freeDuration ? std::vector<double>{x0, p, T} : std::vector<double>{x0, p};
  problem.build = [freeDuration](const std::vector<double>& theta) {
    const double t = freeDuration ? theta[2] : 2.0;
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("decay"), {piecewiseControl(kP, {theta[1]}, t)},
                              {initialValueRecord(kX, theta[0])},
                              durationRecord(t, freeDuration ? FactoryInput::SENSITIVITY_FULL
                                                             : FactoryInput::SENSITIVITY_NONE))};
    return container;
  };
  problem.objective = {{0, kX, 1.0}};
  return problem;
}

Problem decayTwoPieces() {
  // p1 on the first half, p2 on the second: x(T) = x0 exp(-(p1 + p2) T / 2).
  Problem problem;
  problem.theta = {1.5, 0.7, 0.3};
  problem.build = [](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("decay"), {piecewiseControl(kP, {theta[1], theta[2]}, 2.0)},
                              {initialValueRecord(kX, theta[0])}, durationRecord(2.0))};
    return container;
  };
  problem.objective = {{0, kX, 1.0}};
  return problem;
}

Problem pairNonlinear() {
  // Kit model "pair": x1 is fed by x0^2, so F_xx does not vanish.
  Problem problem;
  problem.theta = {1.2, 0.4, 0.6};
  problem.build = [](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("pair"), {piecewiseControl(2, {theta[2]}, 1.5)},
                              {initialValueRecord(0, theta[0]), initialValueRecord(1, theta[1])},
                              durationRecord(1.5))};
    return container;
  };
  problem.objective = {{0, 1, 1.0}, {0, 0, 0.5}};
  return problem;
}

std::vector<SecondOrderCase> cases() {
  const double x0 = 1.5, p = 0.7, T = 2.0;
  const double e = std::exp(-p * T), x = x0 * e;
  std::vector<SecondOrderCase> all;
  all.push_back({"DecayInitialValueAndControl",
                 decayControl(x0, p, T, false),
                 {{0.0, -T * e}, {-T * e, T * T * x}},
                 {e, -T * x}});
  all.push_back({"DecayFreeDuration",
                 decayControl(x0, p, T, true),
                 {{0.0, -T * e, -p * e},
                  {-T * e, T * T * x, (p * T - 1.0) * x},
                  {-p * e, (p * T - 1.0) * x, p * p * x}},
                 {e, -T * x, -p * x}});
  all.push_back({"DecayTwoPieces", decayTwoPieces(), {}, {}});
  all.push_back({"PairNonlinear", pairNonlinear(), {}, {}});
  return all;
}

class SecondOrderStageTest : public ::testing::TestWithParam<SecondOrderCase> {};

TEST_P(SecondOrderStageTest, SecondOrderBlocksAreDerivativesOfTheFirstOrderGradient) {
  const SecondOrderCase& c = GetParam();
  const std::size_t b = c.problem.theta.size();
  const std::vector<double> g = secondOrderGradient(c.problem, kSubSteps);
  ASSERT_EQ(g.size(), b * (b + 1));

  const std::vector<double> firstOrder =
      firstOrderSweep(c.problem, c.problem.theta, kSubSteps).metaData->getGradient();
  ASSERT_EQ(firstOrder.size(), b);
  for (std::size_t k = 0; k < b; ++k)
    EXPECT_NEAR(g[k], firstOrder[k], kAnalyticTolerance) << "entry " << k;
  for (std::size_t k = 0; k < c.gradient.size(); ++k)
    EXPECT_NEAR(g[k], c.gradient[k], kAnalyticTolerance) << "entry " << k;

  derivative_check::Options differences;
  differences.step = kFiniteDifferenceStep;
  differences.tolerance = kFiniteDifferenceTolerance;
  const derivative_check::Report report =
      checkSecondOrderBlock(c.problem, g, kSubSteps, differences);
  EXPECT_TRUE(report.passed) << report;
  for (std::size_t i = 0; i < b && !c.hessian.empty(); ++i)
    for (std::size_t k = 0; k < b; ++k)
      EXPECT_NEAR(g[(1 + i) * b + k], c.hessian[i][k], kAnalyticTolerance)
          << "direction " << i << ", entry " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondOrderStageTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SecondOrderCase>& info) {
                           return info.param.name;
                         });

// The stage output carries the second-order adjoints at the stage start, and
// the gradient can be resized to fewer blocks.
TEST(SecondOrderStage, OutputAndGradientLayout) {
  const Problem problem = decayControl(1.5, 0.7, 2.0, false);
  const FactoryInput::IntegratorMetaDataInput container = problem.build(problem.theta);
  IntegratorMetaDataFactory factory;
  std::shared_ptr<IntegratorSSMetaData2ndOrder> stage =
      factory.createIntegratorSSMetaData2ndOrder(container.stages[0]);
  registerObjective(problem, std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>{stage});
  FixedStepIntegrator integrator(stage, kSubSteps);
  integrator.integrateForward(true);
  integrator.integrateReverse(true);

  // lambda2_i(0) at the state: d(dPhi/dx0)/dtheta_i = (0, -T e)
  const double e = std::exp(-0.7 * 2.0);
  const TevoOutput::StageOutput output = stage->getStageOutputs().front();
  EXPECT_EQ(output.integrator.adjoints2ndOrder.timePoints, std::vector<double>{0.0});
  ASSERT_EQ(output.integrator.adjoints2ndOrder.values.size(), 2u);
  EXPECT_NEAR(output.integrator.adjoints2ndOrder.values[0], 0.0, kAnalyticTolerance);
  EXPECT_NEAR(output.integrator.adjoints2ndOrder.values[1], -2.0 * e, kAnalyticTolerance);

  const std::vector<double> full = stage->getGradient();
  stage->resizeGradient(0);
  EXPECT_EQ(stage->getGradient(), std::vector<double>(full.begin(), full.begin() + 2));
}

// A model without second-order derivatives cannot make a second-order stage.
TEST(SecondOrderStage, FirstOrderModelIsRefused) {
  FactoryInput::IntegratorMetaDataInput record;
  record.eso =
      std::make_shared<FakeLinearEso>(std::vector<std::string>{"x"}, std::vector<std::string>{"p"},
                                      std::vector<double>{-1.0}, std::vector<double>{1.0});
  record.duration = durationRecord(1.0);
  IntegratorMetaDataFactory factory;
  try {
    factory.createIntegratorSSMetaData2ndOrder(record);
    FAIL() << "a first-order model made a second-order stage";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(e.what(),
                 "MetaDataException: The stage's model offers no second-order derivatives, "
                 "which a second-order integration needs.");
  }
  // The first-order stage of the same record is fine.
  EXPECT_NO_THROW(factory.createIntegratorSingleStageMetaData(record));
}

}  // namespace
