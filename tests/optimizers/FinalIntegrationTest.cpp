// The result record every adapter fills (GenericOptimizerWithOptimizationProblem)
// and the final-integration pseudo-optimizer, on the energy problem
// (OptimizerProblems.hpp) integrated by the fixed-step test integrator.
//
// At u_k = 0.5 (h = 0.1): J(1) = 0.25, x(1) = 0.5. The Hessian of the
// Lagrangian J + lambda x(1) is 0.2 I whatever lambda (x(1) is linear in u).
// Bound multipliers rebuilt from stationarity for a variable at a bound:
// the gradient of the Lagrangian, z_k = dJ/du_k + lambda dx(1)/du_k =
// 0.2 u_k + 0.1 lambda.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "OptimizerProblems.hpp"
#include "optimizers/FinalIntegration.hpp"

using namespace optimizers_test;

namespace {

constexpr double kExact = 1e-12;

// The first-order energy problem with a callback that counts its calls.
struct EnergyRun {
  explicit EnergyRun(bool minimize = true)
      : run(fixedStepEnergy({}, minimize)), integrator(run.integrator) {
    run.problem->setOutputCallback(
        [this](double, const std::vector<TevoOutput::StageOutput>&) { ++callbacks; });
  }
  std::shared_ptr<FirstOrderOptimizationProblem> problem() { return run.problem; }

  FixedStepEnergy run;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  int callbacks = 0;
};

TEST(FinalIntegration, FirstOrderRecordAtTheCurrentPoint) {
  EnergyRun s;
  auto problem = s.problem();
  problem->setLagrangeMultipliers(array({-1.5}), utils::Array<double>(0));
  FinalIntegration final(problem);
  const TevoOutput::OptimizerOutput output = final.solve();

  EXPECT_EQ(output.resultFlag, TevoOutput::ResultFlag::NOT_OPTIMAL);
  EXPECT_NEAR(output.objectiveValue, 0.25, kExact);
  EXPECT_EQ(output.lagrangeMultipliers, std::vector<double>{-1.5});
  EXPECT_EQ(output.decisionVariableValues, std::vector<double>(kPieces, 0.5));
  EXPECT_TRUE(output.decisionVariableMultipliers.empty());
  EXPECT_TRUE(output.hessian.empty());
  EXPECT_TRUE(output.constParamHessian.empty());
  EXPECT_TRUE(output.compositeAdjoints.empty());
  EXPECT_EQ(output.intermConstrVio, 0.0);
  EXPECT_EQ(s.integrator->forwardPasses(), 1);
  EXPECT_EQ(s.callbacks, 1);
  EXPECT_EQ(final.getStageOutputs().size(), 1u);
}

TEST(FinalIntegration, MaximisationReportsTheNegatedObjective) {
  EnergyRun s(false);
  FinalIntegration final(s.problem());
  EXPECT_NEAR(final.solve().objectiveValue, -0.25, kExact);
}

TEST(FinalIntegration, FailedIntegrationIsReportedAsFailed) {
  EnergyRun s;
  s.integrator->failForwardPasses(2);
  FinalIntegration final(s.problem());
  const TevoOutput::OptimizerOutput output = final.solve();
  EXPECT_EQ(output.resultFlag, TevoOutput::ResultFlag::FAILED);
  EXPECT_EQ(output.objectiveValue, 0.0);
  EXPECT_EQ(s.callbacks, 0);
  // The record's own request tried once more.
  EXPECT_EQ(s.integrator->forwardPasses(), 2);
}

TEST(FinalIntegration, SecondOrderRecordHoldsTheBlocksAndRunsTheAdjointPassAtAnIntegratedPoint) {
  FixedStepEnergy2ndOrder run = fixedStepEnergy2ndOrder();
  const std::shared_ptr<FixedStepReverseIntegrator>& integrator = run.integrator;
  EXPECT_EQ(run.problem->integrate(), OptimizationProblem::EVALUATION_SUCCEEDED);

  FinalIntegration final(run.problem);
  const TevoOutput::OptimizerOutput output = final.solve();
  EXPECT_EQ(integrator->forwardPasses(), 1);
  EXPECT_EQ(integrator->reversePasses(), 1);

  ASSERT_EQ(output.hessian.size(), static_cast<std::size_t>(kPieces));
  for (std::size_t i = 0; i < output.hessian.size(); ++i) {
    ASSERT_EQ(output.hessian[i].size(), static_cast<std::size_t>(kPieces));
    for (std::size_t j = 0; j < output.hessian[i].size(); ++j)
      EXPECT_NEAR(output.hessian[i][j], i == j ? 0.2 : 0.0, kExact) << i << "," << j;
  }
  // No constant parameters: their blocks have no columns.
  ASSERT_EQ(output.constParamHessian.size(), static_cast<std::size_t>(kPieces));
  EXPECT_TRUE(output.constParamHessian[0].empty());
  // One row per state: the decision-variable part, then the empty
  // constant-parameter part.
  ASSERT_EQ(output.compositeAdjoints.size(), 2u);
  EXPECT_EQ(output.compositeAdjoints[0].size(), static_cast<std::size_t>(kPieces));
}

// Tevo's Lagrangian f + lambda^T c + mu^T (A x) at the plain point `u`,
// evaluated through the problem.
double lagrangian(OptimizationProblem& problem, const std::vector<double>& u,
                  const std::vector<double>& lambda, const std::vector<double>& mu) {
  problem.setDecisionVariableValues(array(u));
  double value = 0.0;
  utils::Array<double> c(static_cast<unsigned>(lambda.size()));
  utils::Array<double> linear(static_cast<unsigned>(mu.size()));
  if (problem.getObjectiveValue(value) != OptimizationProblem::EVALUATION_SUCCEEDED ||
      problem.getNonLinearConstraintValues(c) != OptimizationProblem::EVALUATION_SUCCEEDED ||
      problem.getLinearConstraintValues(linear) != OptimizationProblem::EVALUATION_SUCCEEDED)
    throw std::runtime_error("the test problem did not integrate");
  for (std::size_t i = 0; i < lambda.size(); ++i)
    value += lambda[i] * c[static_cast<unsigned>(i)];
  for (std::size_t i = 0; i < mu.size(); ++i)
    value += mu[i] * linear[static_cast<unsigned>(i)];
  return value;
}

struct MultiplierCase {
  const char* name;
  std::function<std::shared_ptr<FirstOrderOptimizationProblem>()> problem;
  std::vector<double> lambda;  // one per nonlinear row
  std::vector<double> mu;      // one per linear row
};

class DecisionVariableMultipliers : public ::testing::TestWithParam<MultiplierCase> {};

// A variable at a bound (or within the tolerance of it) gets the entry of
// the Lagrangian's gradient, checked against central differences of the
// Lagrangian; one strictly inside gets 0.
TEST_P(DecisionVariableMultipliers, AreTheLagrangianGradientAtBoundsAndZeroInside) {
  const MultiplierCase& c = GetParam();
  std::shared_ptr<FirstOrderOptimizationProblem> problem = c.problem();
  const unsigned n = static_cast<unsigned>(problem->getDimensions().numDecisionVariables);
  utils::Array<double> lower(n), upper(n), start(n);
  problem->getDecisionVariableBounds(lower, upper);
  problem->getDecisionVariableValues(start);
  // Variable 0 at its upper bound, 1 at its lower one, 2 the tolerance
  // inside its upper bound (not strictly inside), the rest where they
  // start, strictly inside. Binary fractions: the distances are exact.
  std::vector<double> u = vector(start);
  u[0] = upper[0];
  u[1] = lower[1];
  constexpr double tolerance = 0.25;
  u[2] = upper[2] - tolerance;
  problem->setDecisionVariableValues(array(u));
  problem->setLagrangeMultipliers(array(c.lambda), array(c.mu));

  FinalIntegration adapter(problem);
  utils::Array<double> z(n);
  adapter.computeDecisionVariableMultipliers(z, tolerance);

  // The fixed-step integrator integrates these problems exactly, and they
  // are quadratic in u: central differences are exact up to round-off.
  constexpr double kDifferenceAccuracy = 1e-7;
  for (unsigned k = 0; k < n; ++k) {
    if (k >= 3) {
      EXPECT_EQ(z[k], 0.0) << "variable " << k;
      continue;
    }
    const double step = 1e-3 * (1.0 + std::fabs(u[k]));
    std::vector<double> plus = u, minus = u;
    plus[k] += step;
    minus[k] -= step;
    const double slope = (lagrangian(*problem, plus, c.lambda, c.mu) -
                          lagrangian(*problem, minus, c.lambda, c.mu)) /
                         (2.0 * step);
    EXPECT_NEAR(z[k], slope, kDifferenceAccuracy) << "variable " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, DecisionVariableMultipliers,
    ::testing::Values(
        // At u_0 = 2: z_0 = 0.2 u_0 + 0.1 lambda = 0.25.
        MultiplierCase{"Energy", [] { return fixedStepEnergy().problem; }, {-1.5}, {}},
        // Two grids, a free grid duration and the linear duration row.
        MultiplierCase{"TwoGridsWithALinearRow", [] { return twoGridEnergy().problem; },
                       {-1.5, 0.25}, {0.75}}),
    [](const ::testing::TestParamInfo<MultiplierCase>& info) { return info.param.name; });

// The energy problem with the first piece bounded by 1/2 at its optimum
// (u_0 = 1/2, u_k = 19/18, lambda = -19/9): the reduced gradient of u_0 is
// 2 h u_0 + lambda h = 0.1 - 19/90 = -1/9, what its bound holds against
// the objective.
TEST(DecisionVariableMultipliersAtTheBoundedEnergyOptimum, AreTheReducedGradient) {
  EnergyOptions options;
  options.firstPieceUpperBound = 0.5;
  FixedStepEnergy run = fixedStepEnergy(options);
  std::vector<double> u(kPieces, 19.0 / 18.0);
  u[0] = 0.5;
  run.problem->setDecisionVariableValues(array(u));
  run.problem->setLagrangeMultipliers(array({-19.0 / 9.0}), utils::Array<double>(0));
  FinalIntegration adapter(run.problem);
  utils::Array<double> z(kPieces);
  adapter.computeDecisionVariableMultipliers(z, 1e-9);
  EXPECT_NEAR(z[0], -1.0 / 9.0, kExact);
  for (unsigned k = 1; k < kPieces; ++k)
    EXPECT_EQ(z[k], 0.0) << k;
}

}  // namespace
