// The optimization problem facade over real stages integrated by the
// fixed-step test integrator behind the reverse interface, which counts its
// forward and adjoint passes.
//
// Energy problem (OptimizerProblems.hpp) at u_k = 0.5 on 10 pieces, h = 0.1:
//   J(1) = 0.25, x(1) = 0.5, dJ/du_k = 0.1, dx(1)/du_k = 0.1,
//   d2J/du_k du_l = 0.2 delta_kl.
// Decay (kit model "decay": x' = -p x, x(0) = 1, p time-invariant), with the
// objective x(1) = e^-p: d2x(1)/dp2 = e^-p, so its Hessian changes with p.
// RK4 is exact on the energy problem (polynomials of degree 1 and 0 per
// piece); on decay its 40 sub-steps are accurate far below 1e-7.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "OptimizerProblems.hpp"
#include "core/CsTripletMatrix.hpp"

using namespace optimizers_test;

namespace {

// Tolerance for values the fixed-step integrator computes exactly on the energy problem, so only
// rounding in a few sums remains.
constexpr double kExact = 1e-12;
constexpr double kDecayAccuracy = 1e-7;
// Sub-step count handed to the decay integrator in DecaySecondOrder; kDecayAccuracy holds only
// with this many sub-steps.
constexpr int kDecaySubSteps = 40;
// Every evaluation below returns one of these two codes instead of throwing, except when an output
// callback throws.
constexpr int kSucceeded = OptimizationProblem::EVALUATION_SUCCEEDED;
constexpr int kFailed = OptimizationProblem::EVALUATION_FAILED;

// The decay problem has no constraints, so both its linear and nonlinear multiplier arrays are
// empty.
const utils::Array<double> kNoMultipliers(0);

// Records each objective handed to the output callback and the stage count of the latest call.
struct CallbackLog {
  std::vector<double> objectives;
  std::size_t stages = 0;
  // The lambda captures this, so the log must stay at its address for as long as the problem may
  // still call it; FirstOrderSetup is never copied for that reason.
  FirstOrderOptimizationProblem::OutputCallback callback() {
    return [this](double objective, const std::vector<TevoOutput::StageOutput>& s) {
      objectives.push_back(objective);
      stages = s.size();
    };
  }
};

// The first-order energy problem with a callback that logs its calls.
struct FirstOrderSetup {
  // Members are initialised in declaration order, so run is built before problem and integrator
  // copy their pointers out of it; minimize = false gives the maximising variant.
  explicit FirstOrderSetup(bool minimize = true)
      : run(fixedStepEnergy({}, minimize)), problem(run.problem), integrator(run.integrator) {
    problem->setOutputCallback(log.callback());
  }
  FixedStepEnergy run;
  std::shared_ptr<FirstOrderOptimizationProblem> problem;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  CallbackLog log;
};

// Same value on every piece; the default 0.5 gives J(1) = 0.25 and x(1) = 0.5.
utils::Array<double> energyPoint(double u = 0.5) {
  return array(std::vector<double>(kPieces, u));
}

TEST(OptimizationProblem, IntegratesAndCallsBackOncePerPoint) {
  FirstOrderSetup s;
  auto problem = s.problem;
  problem->setDecisionVariableValues(energyPoint());

  double plain = 0.0, scaled = 0.0;
  utils::Array<double> constraint(1);
  // Objective, scaled objective and constraint at one point share a single forward pass, checked
  // on the forward-pass count below.
  EXPECT_EQ(problem->getObjectiveValue(plain), kSucceeded);
  EXPECT_EQ(problem->getScaledObjectiveValue(scaled), kSucceeded);
  EXPECT_EQ(problem->getNonLinearConstraintValues(constraint), kSucceeded);
  EXPECT_NEAR(plain, 0.25, kExact);
  // Without scalings the scaled objective equals the plain one.
  EXPECT_NEAR(scaled, 0.25, kExact);
  EXPECT_NEAR(constraint[0], 0.5, kExact);
  EXPECT_EQ(s.integrator->forwardPasses(), 1);
  ASSERT_EQ(s.log.objectives.size(), 1u);
  EXPECT_NEAR(s.log.objectives[0], 0.25, kExact);
  EXPECT_EQ(s.log.stages, 1u);

  // The same values again are a new point all the same.
  problem->setScaledDecisionVariableValues(energyPoint());
  EXPECT_EQ(problem->getObjectiveValue(plain), kSucceeded);
  EXPECT_EQ(problem->getNonLinearConstraintValues(constraint), kSucceeded);
  // Setting values, even identical ones, marks a new point, so a second forward pass and a second
  // callback follow.
  EXPECT_EQ(s.integrator->forwardPasses(), 2);
  EXPECT_EQ(s.log.objectives.size(), 2u);
}

TEST(OptimizationProblem, MaximisationNegatesObjectiveGradientAndFactorButNotTheCallback) {
  FirstOrderSetup s(false);
  auto problem = s.problem;
  problem->setDecisionVariableValues(energyPoint());

  double plain = 0.0, scaled = 0.0;
  EXPECT_EQ(problem->getObjectiveValue(plain), kSucceeded);
  EXPECT_EQ(problem->getScaledObjectiveValue(scaled), kSucceeded);
  // The problem negates a maximised objective (0.25 becomes -0.25), while the callback still
  // receives the unnegated 0.25.
  EXPECT_NEAR(plain, -0.25, kExact);
  EXPECT_NEAR(scaled, -0.25, kExact);
  ASSERT_EQ(s.log.objectives.size(), 1u);
  EXPECT_NEAR(s.log.objectives[0], 0.25, kExact);

  utils::Array<double> gradient(kPieces), scaledGradient(kPieces);
  EXPECT_EQ(problem->getNonLinObjDerivative(gradient), kSucceeded);
  EXPECT_EQ(problem->getScaledNonLinObjDerivative(scaledGradient), kSucceeded);
  for (unsigned k = 0; k < kPieces; ++k) {
    // dJ/du_k = 0.1 is negated to -0.1 in both the plain and the scaled gradient.
    EXPECT_NEAR(gradient[k], -0.1, kExact) << "u_" << k;
    EXPECT_NEAR(scaledGradient[k], -0.1, kExact) << "u_" << k;
  }

  problem->setObjectiveFactor(1.0);
  // A factor of 1 on a maximised objective is reported as a multiplier of -1.
  EXPECT_EQ(problem->getStageOutputs().at(0).optimizer.objective.lagrangeMultiplier, -1.0);
}

TEST(OptimizationProblem, FailedIntegrationIsRetriedAndLeavesOutputsAndCallbackAlone) {
  FirstOrderSetup s;
  auto problem = s.problem;
  problem->setDecisionVariableValues(energyPoint());
  // The next two forward passes fail; a failure is not remembered, so each query tries the
  // integration again.
  s.integrator->failForwardPasses(2);

  double objective = 42.0;
  utils::Array<double> constraint = array({42.0});
  EXPECT_EQ(problem->getObjectiveValue(objective), kFailed);
  EXPECT_EQ(problem->getNonLinearConstraintValues(constraint), kFailed);
  // On failure the outputs keep their previous contents, here the 42.0 sentinels.
  EXPECT_EQ(objective, 42.0);
  EXPECT_EQ(constraint[0], 42.0);
  EXPECT_EQ(s.integrator->forwardPasses(), 2);
  EXPECT_TRUE(s.log.objectives.empty());

  // The third attempt succeeds: values, and the callback for this point.
  EXPECT_EQ(problem->getObjectiveValue(objective), kSucceeded);
  EXPECT_NEAR(objective, 0.25, kExact);
  EXPECT_EQ(s.integrator->forwardPasses(), 3);
  EXPECT_EQ(s.log.objectives.size(), 1u);
  // After a successful pass the point counts as integrated, so integrate() does not run the
  // integrator again.
  EXPECT_EQ(problem->integrate(), kSucceeded);
  EXPECT_EQ(s.integrator->forwardPasses(), 3);
}

TEST(OptimizationProblem, CallbackThatThrowsIsCalledAgainForTheSamePoint) {
  FirstOrderSetup s;
  auto problem = s.problem;
  int calls = 0;
  problem->setOutputCallback([&](double, const std::vector<TevoOutput::StageOutput>&) {
    if (++calls == 1)
      throw std::runtime_error("callback failed");
  });
  problem->setDecisionVariableValues(energyPoint());
  double objective = 0.0;
  // The exception from the callback leaves getObjectiveValue; the point stays integrated but the
  // callback is not marked done.
  EXPECT_THROW(problem->getObjectiveValue(objective), std::runtime_error);
  EXPECT_EQ(problem->getObjectiveValue(objective), kSucceeded);
  EXPECT_EQ(problem->getObjectiveValue(objective), kSucceeded);
  // The second query calls the callback again and it returns, so the third query does not call it;
  // only one forward pass was needed.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(s.integrator->forwardPasses(), 1);
}

TEST(OptimizationProblem, FirstOrderProblemHasNoSecondOrderBlocks) {
  FirstOrderSetup s;
  auto problem = s.problem;
  EXPECT_FALSE(problem->isSecondOrder());
  OptimizationProblem::Rows rows;
  std::vector<double> adjoints;
  // Before any integration: the initial status, nothing integrated.
  EXPECT_EQ(problem->getDecisionVariableHessian(rows), kFailed);
  EXPECT_EQ(s.integrator->forwardPasses(), 0);

  problem->setDecisionVariableValues(energyPoint());
  EXPECT_EQ(problem->integrate(), kSucceeded);
  EXPECT_EQ(problem->getDecisionVariableHessian(rows), kSucceeded);
  EXPECT_EQ(problem->getConstantParameterHessian(rows), kSucceeded);
  EXPECT_EQ(problem->getDecisionVariableCompositeAdjoints(adjoints, rows), kSucceeded);
  EXPECT_EQ(problem->getConstantParameterCompositeAdjoints(adjoints, rows), kSucceeded);
  // A first-order problem returns success with empty blocks for every second-order query.
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(adjoints.empty());
  utils::Array<double> v = energyPoint(1.0), out = energyPoint(7.0);
  EXPECT_EQ(problem->getHessianVectorProduct(v, out), kSucceeded);
  // The Hessian-vector product leaves its output untouched, so the 7.0 filler survives.
  EXPECT_EQ(vector(out), std::vector<double>(kPieces, 7.0));
}

// ---- second order

struct DecaySecondOrder {
  std::shared_ptr<IntegratorSSMetaData2ndOrder> stage;
  std::shared_ptr<OptimizerSSMetaData2ndOrder> metaData;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  std::unique_ptr<SecondOrderOptimizationProblem> problem;

  explicit DecaySecondOrder(double p) {
    IntegratorMetaDataFactory factory;
    stage = factory.createIntegratorSSMetaData2ndOrder(optimizer_test::decayInput(p, {}));
    metaData = std::make_shared<OptimizerSSMetaData2ndOrder>(stage);
    optimizer_test::Stage view{stage, factory.getStageGrids().front()};
    ConstraintFactory constraints;
    // The empty constraint list and the objective are both set before initialize().
    metaData->setConstraints({});
    FactoryInput::ConstraintInput objective =
        optimizer_test::constraintRecord(FactoryInput::ENDPOINT, optimizer_test::xIndex, 0.0, 0.0);
    objective.lagrangeMultiplier = 1.0;
    metaData->setObjective(constraints.createStatePointConstraint(objective));
    metaData->initialize();
    integrator = std::make_shared<FixedStepReverseIntegrator>(stage, true, kDecaySubSteps);
    problem = std::make_unique<SecondOrderOptimizationProblem>(integrator, metaData, true);
  }

  double hessian() {
    OptimizationProblem::Rows rows;
    EXPECT_EQ(problem->getDecisionVariableHessian(rows), kSucceeded);
    EXPECT_EQ(rows.size(), 1u);
    // NaN instead of indexing an empty result, so the caller's EXPECT_NEAR fails rather than
    // reading out of range.
    return rows.empty() || rows[0].empty() ? NAN : rows[0][0];
  }
};

TEST(SecondOrderProblem, RunsTheAdjointPassOnlyForStaleBlocks) {
  DecaySecondOrder d(0.7);
  SecondOrderOptimizationProblem& problem = *d.problem;
  EXPECT_TRUE(problem.isSecondOrder());
  problem.setDecisionVariableValues(array({0.7}));

  // A new point runs the forward pass alone.
  double objective = 0.0;
  // An objective query needs only the forward pass; no adjoint pass runs yet.
  EXPECT_EQ(problem.getObjectiveValue(objective), kSucceeded);
  EXPECT_NEAR(objective, std::exp(-0.7), kDecayAccuracy);
  EXPECT_EQ(d.integrator->forwardPasses(), 1);
  EXPECT_EQ(d.integrator->reversePasses(), 0);

  problem.setObjectiveFactor(1.0);
  problem.setLagrangeMultipliers(kNoMultipliers, kNoMultipliers);
  EXPECT_NEAR(d.hessian(), std::exp(-0.7), kDecayAccuracy);
  EXPECT_NEAR(d.hessian(), std::exp(-0.7), kDecayAccuracy);
  // The second Hessian reuses the first adjoint pass because neither point nor weights changed.
  EXPECT_EQ(d.integrator->reversePasses(), 1);

  // New weights: one more adjoint pass each, all on the one forward pass
  // of the point.
  problem.setObjectiveFactor(2.0);
  EXPECT_NEAR(d.hessian(), 2.0 * std::exp(-0.7), kDecayAccuracy);
  // Setting the multipliers, even to the same empty arrays, counts as new weights and makes the
  // Hessian stale.
  problem.setLagrangeMultipliers(kNoMultipliers, kNoMultipliers);
  EXPECT_NEAR(d.hessian(), 2.0 * std::exp(-0.7), kDecayAccuracy);
  // One adjoint pass for factor 1, one after factor 2, one after the multipliers were set again:
  // three in total, all on one forward pass.
  EXPECT_EQ(d.integrator->reversePasses(), 3);
  EXPECT_EQ(d.integrator->forwardPasses(), 1);
  EXPECT_EQ(problem.getObjectiveValue(objective), kSucceeded);
  EXPECT_EQ(d.integrator->forwardPasses(), 1);
}

TEST(SecondOrderProblem, RepeatedAdjointPassesOnAStageOfManyIntervalsAgree) {
  FixedStepEnergy2ndOrder run = fixedStepEnergy2ndOrder();
  SecondOrderOptimizationProblem& problem = *run.problem;
  problem.setDecisionVariableValues(energyPoint());
  for (double factor : {1.0, 3.0, 0.5}) {
    problem.setObjectiveFactor(factor);
    OptimizationProblem::Rows rows;
    ASSERT_EQ(problem.getDecisionVariableHessian(rows), kSucceeded);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kPieces));
    for (std::size_t k = 0; k < rows.size(); ++k)
      EXPECT_NEAR(rows[k][k], 0.2 * factor, kExact) << "factor " << factor << ", row " << k;
  }
  // Each of the three factors costs one adjoint pass; the point never changes, so one forward pass
  // serves all of them.
  EXPECT_EQ(run.integrator->reversePasses(), 3);
  EXPECT_EQ(run.integrator->forwardPasses(), 1);
}

TEST(SecondOrderProblem, NewPointWithUnchangedWeightsGivesTheHessianOfTheNewPoint) {
  DecaySecondOrder d(0.7);
  SecondOrderOptimizationProblem& problem = *d.problem;
  problem.setDecisionVariableValues(array({0.7}));
  problem.setObjectiveFactor(1.0);
  EXPECT_NEAR(d.hessian(), std::exp(-0.7), kDecayAccuracy);

  problem.setDecisionVariableValues(array({1.3}));
  EXPECT_NEAR(d.hessian(), std::exp(-1.3), kDecayAccuracy);
  // A new point makes both passes stale even though the weights are unchanged, so each has run
  // twice.
  EXPECT_EQ(d.integrator->forwardPasses(), 2);
  EXPECT_EQ(d.integrator->reversePasses(), 2);
}

TEST(SecondOrderProblem, FailedForwardPassRunsNoAdjointPass) {
  DecaySecondOrder d(0.7);
  d.problem->setDecisionVariableValues(array({0.7}));
  d.integrator->failForwardPasses(1);
  OptimizationProblem::Rows rows;
  // The failed forward pass leaves rows empty and starts no adjoint pass.
  EXPECT_EQ(d.problem->getDecisionVariableHessian(rows), kFailed);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(d.integrator->reversePasses(), 0);
  // The next query retries the forward pass and then runs the first adjoint pass.
  EXPECT_NEAR(d.hessian(), std::exp(-0.7), kDecayAccuracy);
  EXPECT_EQ(d.integrator->forwardPasses(), 2);
  EXPECT_EQ(d.integrator->reversePasses(), 1);
}

TEST(SecondOrderProblem, HessianVectorProductOfTheEnergyProblem) {
  FixedStepEnergy2ndOrder run = fixedStepEnergy2ndOrder();
  SecondOrderOptimizationProblem& problem = *run.problem;
  problem.setDecisionVariableValues(energyPoint());
  problem.setObjectiveFactor(1.0);
  // The multiplier 3 on x(1) = 1 adds no curvature because x(1) is linear in u.
  problem.setLagrangeMultipliers(array({3.0}), kNoMultipliers);

  // x(1) is linear in u: the Hessian is that of J alone, 0.2 I.
  std::vector<double> v(kPieces);
  // v = (1, ..., 10), so out should be (0.2, 0.4, ..., 2.0).
  for (int k = 0; k < kPieces; ++k)
    v[static_cast<std::size_t>(k)] = k + 1.0;
  utils::Array<double> out(kPieces);
  EXPECT_EQ(problem.getHessianVectorProduct(array(v), out), kSucceeded);
  for (unsigned k = 0; k < kPieces; ++k)
    EXPECT_NEAR(out[k], 0.2 * v[k], kExact) << "row " << k;
}

TEST(TripletToDenseRows, GrowsRowsKeepsEntriesAndLetsTheLaterDuplicateWin) {
  const int rows[] = {1, 0, 1};
  const int columns[] = {1, 2, 1};
  const double values[] = {3.0, 5.0, 4.0};
  // Triplets (1,1,3), (0,2,5) and (1,1,4) of a 2 x 3 matrix, with (1,1) given twice.
  CsTripletMatrix m(2, 3, 3, rows, columns, values);
  OptimizationProblem::Rows dense = {{7.0}};
  tripletToDenseRows(m, dense);
  // The single-row start is grown to 2 rows of 3 columns, its 7.0 is kept, and (1,1) holds 4.0
  // because the later duplicate overwrites 3.0 instead of adding to it.
  const OptimizationProblem::Rows expected = {{7.0, 0.0, 5.0}, {0.0, 4.0, 0.0}};
  EXPECT_EQ(dense, expected);
}

}  // namespace
