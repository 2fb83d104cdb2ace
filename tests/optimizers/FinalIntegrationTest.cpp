// The result record every adapter fills (GenericOptimizerWithOptimizationProblem)
// and the final-integration pseudo-optimizer, on the energy problem
// (OptimizerProblems.hpp) integrated by the fixed-step test integrator.
//
// At u_k = 0.5 (h = 0.1): J(1) = 0.25, x(1) = 0.5. The Hessian of the
// Lagrangian J + lambda x(1) is 0.2 I whatever lambda (x(1) is linear in u).
// Bound multipliers rebuilt from stationarity for a variable at a bound:
//   z_k = dJ/du_k - lambda dx(1)/du_k = 0.2 u_k - 0.1 lambda.

#include <gtest/gtest.h>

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

TEST(DecisionVariableMultipliers, RebuiltAtBoundsAndZeroStrictlyInside) {
  EnergyRun s;
  auto problem = s.problem();
  // Binary fractions, so that the distances to the bounds are exact.
  constexpr double kTolerance = 0.25;
  std::vector<double> u(kPieces, 0.5);
  u[0] = kUBound;   // at the upper bound
  u[1] = -kUBound;  // at the lower bound
  u[2] = 1.75;      // exactly the tolerance inside: not strictly
  u[3] = 1.5;       // strictly inside
  problem->setDecisionVariableValues(array(u));
  const double lambda = -1.5;
  problem->setLagrangeMultipliers(array({lambda}), utils::Array<double>(0));

  FinalIntegration adapter(problem);
  utils::Array<double> z(kPieces);
  adapter.computeDecisionVariableMultipliers(z, kTolerance);
  for (unsigned k = 0; k < kPieces; ++k) {
    const double rebuilt = 0.2 * u[k] - 0.1 * lambda;
    EXPECT_NEAR(z[k], k < 3 ? rebuilt : 0.0, kExact) << "u_" << k;
  }
}

}  // namespace
