// The single-stage optimizer metadata over the kit's decay model, recorded by
// the fixed-step test integrator and by Lumo with error-controlled
// sensitivities.
//
// x' = -p x, x(0) = 1 on a stage of duration 1, p a time-invariant decision
// variable:
//   x(t) = e^{-p t},   dx(t)/dp = -t e^{-p t}.
// Objective x(1) = e^{-p}, gradient -e^{-p}. A path constraint on the user
// grid {0.25, 0.5, 0.75} is imposed at the 5 stage-grid points
// {0, 0.25, 0.5, 0.75, 1}; row i holds x(t_i) and the Jacobian -t_i e^{-p t_i}.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DerivativeChecker.hpp"
#include "OptimizerTestSupport.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace optimizer_test;

namespace {

constexpr double kP = 0.7;
const std::vector<double> kUserGrid{0.25, 0.5, 0.75};
const std::vector<double> kTimes{0.0, 0.25, 0.5, 0.75, 1.0};

struct DecayProblem {
  Stage stage;
  std::shared_ptr<OptimizerSingleStageMetaData> md;
};

DecayProblem decayWithPathConstraint(double p = kP, std::optional<double> lowerScaling = {},
                                     std::optional<double> upperScaling = {},
                                     std::optional<double> constraintScaling = {},
                                     std::optional<double> objectiveScaling = {}) {
  DecayProblem problem;
  problem.stage = buildStage(decayInput(p, kUserGrid, lowerScaling, upperScaling));
  FactoryInput::ConstraintInput path = constraintRecord(FactoryInput::PATH, xIndex, 0.0, 2.0);
  path.upperScaling = constraintScaling;
  FactoryInput::ConstraintInput objective = constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0);
  objective.upperScaling = objectiveScaling;
  problem.md = buildOptimizerMetaData(problem.stage, {path}, objective);
  return problem;
}

// Accuracy of the recorded values and sensitivities of each integration.
double accuracy(Integration integration) {
  return integration == Integration::FIXED_STEP ? 1e-9 : 1e3 * kLumoTolerance;
}

class DecayRecordedBy : public ::testing::TestWithParam<Integration> {};

TEST_P(DecayRecordedBy, ObjectiveConstraintsAndJacobianMatchTheSolution) {
  DecayProblem problem = decayWithPathConstraint();
  OptimizerSingleStageMetaData& md = *problem.md;
  ASSERT_EQ(problem.stage.grid, kTimes);
  const OptimizerDimensions& dims = md.getDimensions();
  ASSERT_EQ(dims.numDecisionVariables, 1);
  ASSERT_EQ(dims.numConstantParameters, 0);
  ASSERT_EQ(dims.numNonLinearConstraints, 5);
  ASSERT_EQ(dims.numLinearConstraints, 0);
  ASSERT_EQ(dims.nonLinearJacobian->getNumNonZeroes(), 5);

  integrate(problem.stage.metaData, GetParam());
  const double tol = accuracy(GetParam());

  EXPECT_NEAR(md.getObjectiveValue(), std::exp(-kP), tol);
  utils::Array<double> gradient(1);
  md.getNonLinObjDerivative(gradient);
  EXPECT_NEAR(gradient[0], -std::exp(-kP), tol);

  utils::Array<double> values(5);
  md.getNonLinearConstraintValues(values);
  std::shared_ptr<CsTripletMatrix> jacobian = copyJacobianStructure(*dims.nonLinearJacobian);
  md.getNonLinearConstraintJacobian(jacobian);
  const std::vector<double> J = dense(*jacobian);

  // Row i against the solution and against what the integration recorded
  // for the variable registered under derivative index i.
  const auto& records = problem.stage.metaData->getTimePointDataView().front();
  for (unsigned i = 0; i < 5; ++i) {
    const double t = kTimes[i];
    EXPECT_NEAR(values[i], std::exp(-kP * t), tol) << "row " << i;
    EXPECT_NEAR(J[i], -t * std::exp(-kP * t), tol) << "row " << i;
    const TimePointData& record = records.at(i);
    ASSERT_EQ(record.derivativeIndices.front(), i);
    ASSERT_EQ(record.numActiveParameters, 1);
    EXPECT_EQ(J[i], record.sensitivities[0]) << "row " << i;
  }
}

// Central differences of re-integrated values against the claimed
// derivatives. The fixed-step integration is a smooth function of p, so
// its derivatives are checked tightly; Lumo's steps depend on p, so its
// differences carry noise of about tolerance / step.
TEST_P(DecayRecordedBy, DerivativesPassTheChecker) {
  DecayProblem problem = decayWithPathConstraint();
  OptimizerSingleStageMetaData& md = *problem.md;
  const Integration integration = GetParam();
  derivative_check::Options options;
  if (integration == Integration::LUMO) {
    options.step = 1e-4;
    options.tolerance = 1e-5;
  }
  // The constraints and the objective as one vector function of p.
  auto evaluate = [&](const derivative_check::Vector& p) {
    md.setDecisionVariableValues(array(p));
    integrate(problem.stage.metaData, integration);
    utils::Array<double> values(6);
    md.getNonLinearConstraintValues(values);
    values[5] = md.getObjectiveValue();
    return vector(values);
  };
  evaluate({kP});
  std::shared_ptr<CsTripletMatrix> jacobian =
      copyJacobianStructure(*md.getDimensions().nonLinearJacobian);
  md.getNonLinearConstraintJacobian(jacobian);
  std::vector<double> claimed = dense(*jacobian);
  utils::Array<double> gradient(1);
  md.getNonLinObjDerivative(gradient);
  claimed.push_back(gradient[0]);

  const derivative_check::Report report =
      derivative_check::checkDense(evaluate, {kP}, claimed, options);
  EXPECT_TRUE(report.passed) << report;
}

INSTANTIATE_TEST_SUITE_P(Integrations, DecayRecordedBy,
                         ::testing::Values(Integration::FIXED_STEP, Integration::LUMO),
                         [](const ::testing::TestParamInfo<Integration>& info) {
                           return std::string(integrationName(info.param));
                         });

// The multipliers become the weights of the adjoint sweep: the reverse
// integration yields the gradient of f x(1) + sum_i lambda_i x(t_i), which
// the forward Jacobian and gradient give as well.
TEST(DecayAdjointWeights, ReverseSweepIntegratesTheLagrangian) {
  DecayProblem problem = decayWithPathConstraint();
  OptimizerSingleStageMetaData& md = *problem.md;
  const std::vector<double> lambda{0.3, -1.2, 0.5, 2.0, -0.7};
  const double f = 1.5;
  md.setLagrangeMultipliers(array(lambda), utils::Array<double>(0));
  md.setObjectiveFactor(f);

  FixedStepIntegrator integrator(problem.stage.metaData, kSubSteps);
  integrator.integrateForward(true);
  integrator.integrateReverse();
  const double adjointGradient = problem.stage.metaData->getGradient().at(0);

  std::shared_ptr<CsTripletMatrix> jacobian =
      copyJacobianStructure(*md.getDimensions().nonLinearJacobian);
  md.getNonLinearConstraintJacobian(jacobian);
  const std::vector<double> J = dense(*jacobian);
  utils::Array<double> gradient(1);
  md.getNonLinObjDerivative(gradient);
  double expected = f * gradient[0];
  for (std::size_t i = 0; i < lambda.size(); ++i)
    expected += lambda[i] * J[i];
  EXPECT_NEAR(adjointGradient, expected, 1e-8);
}

TEST(DecayAdjointWeights, ConstraintsThenObjectiveGiveTheWeightVector) {
  Stage stage = buildStage(decayInput(kP, kUserGrid));
  auto md = buildOptimizerMetaData(stage,
                                   {constraintRecord(FactoryInput::POINT, xIndex, 0, 1, 0.25),
                                    constraintRecord(FactoryInput::POINT, xIndex, 0, 1, 0.75)},
                                   constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0));
  const auto weightOf = [&](unsigned derivativeIndex) {
    for (const auto& entry : stage.metaData->getTimePointDataView().front())
      for (std::size_t k = 0; k < entry.second.derivativeIndices.size(); ++k)
        if (entry.second.derivativeIndices[k] == derivativeIndex)
          return entry.second.adjointContributions[k];
    ADD_FAILURE() << "no variable under derivative index " << derivativeIndex;
    return 0.0;
  };
  md->setLagrangeMultipliers(array({2.5, -4.0}), utils::Array<double>(0));
  EXPECT_EQ(weightOf(0), 2.5);
  EXPECT_EQ(weightOf(1), -4.0);
  EXPECT_EQ(weightOf(2), 1.0);  // the objective factor the objective came with
  md->setObjectiveFactor(2.0);
  EXPECT_EQ(weightOf(0), 2.5);
  EXPECT_EQ(weightOf(1), -4.0);
  EXPECT_EQ(weightOf(2), 2.0);
  EXPECT_EQ(md->getObjective().getLagrangeMultiplier(), 2.0);
  utils::Array<double> stored = array({9.0, 9.0, 9.0});
  utils::Array<double> linear(0);
  md->getLagrangeMultipliers(stored, linear);
  EXPECT_EQ(vector(stored), (std::vector<double>{2.5, -4.0, 9.0}));
}

// A constraint on the objective's own variable (here x at the stage end,
// where the objective x(1) is recorded too) is a constraint like any other:
// it has its value and its Jacobian row, and the objective keeps its own.
TEST(DecayObjectiveVariable, ConstraintOnTheObjectiveVariableKeepsItsRow) {
  Stage stage = buildStage(decayInput(kP, kUserGrid));
  auto md =
      buildOptimizerMetaData(stage, {constraintRecord(FactoryInput::ENDPOINT, xIndex, 0.0, 0.4)},
                             constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0));
  ASSERT_EQ(md->getDimensions().nonLinearJacobian->getNumNonZeroes(), 1);
  integrate(stage.metaData, Integration::FIXED_STEP);
  utils::Array<double> values = array({-1.0, -1.0});
  md->getNonLinearConstraintValues(values);
  EXPECT_NEAR(values[0], std::exp(-kP), 1e-9);
  EXPECT_EQ(values[1], -1.0);  // past the constraints: the caller's entry stays
  std::shared_ptr<CsTripletMatrix> jacobian =
      copyJacobianStructure(*md->getDimensions().nonLinearJacobian);
  md->getNonLinearConstraintJacobian(jacobian);
  EXPECT_NEAR(jacobian->getValue(0, 0), -std::exp(-kP), 1e-9);
  EXPECT_NEAR(md->getObjectiveValue(), std::exp(-kP), 1e-9);
}

// With x(0) = x0 a constant parameter (sensitivities, no decision variable)
// the objective's record holds two active parameters, x0 (sensitivity index
// 0) and p (index 1), but there is one decision variable: the gradient has
// the single entry dx(1)/dp = -x0 e^{-p}, and dx(t)/dx0 = e^{-p t} fills the
// constant-parameter Jacobian.
TEST(DecayConstantParameter, GradientByDecisionVariableAndItsOwnJacobian) {
  FactoryInput::IntegratorMetaDataInput input = decayInput(kP, kUserGrid);
  constexpr double x0 = 1.5;
  input.initialValues = {
      stage_records::initialValueRecord(xIndex, x0, FactoryInput::SENSITIVITY_FRACTIONAL)};
  Stage stage = buildStage(input);
  auto md = buildOptimizerMetaData(stage, {constraintRecord(FactoryInput::PATH, xIndex, 0, 2)},
                                   constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0));
  const OptimizerDimensions& dims = md->getDimensions();
  ASSERT_EQ(dims.numDecisionVariables, 1);
  ASSERT_EQ(dims.numConstantParameters, 1);
  std::vector<int> constantIndices, decisionIndices;
  md->getConstantParameterIndices(constantIndices);
  md->getDecisionVariableIndices(decisionIndices);
  EXPECT_EQ(constantIndices, std::vector<int>{0});
  EXPECT_EQ(decisionIndices, std::vector<int>{1});
  integrate(stage.metaData, Integration::FIXED_STEP);

  // The caller's array has one entry per decision variable; a guard entry
  // behind it shows that nothing is written past it.
  utils::Array<double> gradient = array({7.0, 7.0});
  gradient.size = 1;
  md->getNonLinObjDerivative(gradient);
  gradient.size = 2;
  EXPECT_NEAR(gradient[0], -x0 * std::exp(-kP), 1e-9);
  EXPECT_EQ(gradient[1], 7.0);

  std::shared_ptr<CsTripletMatrix> constant =
      copyJacobianStructure(*dims.constantParameterJacobian);
  md->getConstantParameterJacobian(constant);
  std::shared_ptr<CsTripletMatrix> decision = copyJacobianStructure(*dims.nonLinearJacobian);
  md->getNonLinearConstraintJacobian(decision);
  const std::vector<double> C = dense(*constant), D = dense(*decision);
  ASSERT_EQ(C.size(), 5u);
  ASSERT_EQ(D.size(), 5u);
  for (std::size_t i = 0; i < kTimes.size(); ++i) {
    EXPECT_NEAR(C[i], std::exp(-kP * kTimes[i]), 1e-9) << "row " << i;
    EXPECT_NEAR(D[i], -kTimes[i] * x0 * std::exp(-kP * kTimes[i]), 1e-9) << "row " << i;
  }
}

TEST(DecayStageOutput, ConstraintsAtTheirGridPointsAndTheObjectiveAtTheEnd) {
  Stage stage = buildStage(decayInput(kP, kUserGrid));
  ConstraintFactory factory;
  auto md = std::make_shared<OptimizerSingleStageMetaData>(stage.metaData);
  md->setConstraints(factory.createConstraints(
      {constraintRecord(FactoryInput::POINT, xIndex, -1, 3, 0.5)}, stage.grid));
  // An objective whose time says 0.5 is still recorded at the stage end.
  StatePointConstraint objective;
  objective.setEsoIndex(xIndex);
  objective.setTime(0.5);
  objective.setLagrangeMultiplier(1.0);
  md->setObjective(objective);
  md->initialize();
  EXPECT_EQ(md->getObjective().getTimePointIndex(), 4);
  integrate(stage.metaData, Integration::FIXED_STEP);

  const std::vector<TevoOutput::StageOutput> outputs = md->getStageOutputs();
  ASSERT_EQ(outputs.size(), 1u);
  const TevoOutput::OptimizerStageOutput& out = outputs.front().optimizer;
  ASSERT_EQ(out.nonlinearConstraints.size(), 1u);
  const TevoOutput::ConstraintOutput& c = out.nonlinearConstraints.front();
  EXPECT_EQ(c.name, "x");
  EXPECT_EQ(c.time, 0.5);
  EXPECT_NEAR(c.value, std::exp(-0.5 * kP), 1e-9);
  EXPECT_EQ(c.lowerBound, -1.0);
  EXPECT_EQ(c.upperBound, 3.0);
  EXPECT_EQ(out.objective.time, 0.5);
  EXPECT_NEAR(out.objective.value, std::exp(-kP), 1e-9);
  EXPECT_TRUE(out.customObjectives.empty());
  EXPECT_TRUE(out.linearConstraints.empty());
  // The integrator part comes from the stage.
  ASSERT_EQ(outputs.front().integrator.states.size(), 1u);
  EXPECT_EQ(outputs.front().integrator.states.front().name, "x");
}

TEST(DecayRegistration, AConstraintOffTheStageGridIsRefused) {
  Stage stage = buildStage(decayInput(kP, kUserGrid));
  ConstraintFactory factory;
  OptimizerSingleStageMetaData md(stage.metaData);
  EXPECT_THROW(md.setConstraints(factory.createConstraints(
                   {constraintRecord(FactoryInput::POINT, xIndex, 0, 1, 0.3)}, stage.grid)),
               MetaDataException);
}

}  // namespace
