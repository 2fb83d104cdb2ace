// Second-order blocks of the optimizer metadata, for one stage and for a
// chain, after a second-order sweep of the fixed-step test integrator.
//
// Truth: with the weights f (objective factor) and lambda (constraint
// multipliers) the Lagrangian gradient
//   dL/dp = f * df/dp + sum_i lambda_i * dc_i/dp
// comes from the first-order part of the same metadata (forward
// sensitivities); the Hessian is checked against its central differences
// through the metadata's own setters and new integrations. The composite
// adjoints are d lambda(0) / dp, checked against central differences of the
// adjoints at the stage start that a first-order sweep leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

#include "OptimizerChain.hpp"
#include "metadata/optimizer/OptimizerSSMetaData2ndOrder.hpp"

using namespace ms_test;

namespace {

constexpr int kSubSteps = 40;
// The second-order sweep is exact for the RK4 discretisation only up to its
// own truncation: differences of first-order quantities are checked to
// kChainDifferenceTolerance, as for the integration metadata's second-order
// blocks (chainDifferences).

// The Lagrangian gradient over the decision variables from the first-order
// operations of `md` at the last integration.
derivative_check::Vector lagrangianGradient(OptimizerMetaData& md, double factor,
                                            const std::vector<double>& multipliers) {
  const OptimizerDimensions& dims = md.getDimensions();
  const unsigned n = static_cast<unsigned>(dims.numDecisionVariables);
  utils::Array<double> gradient(n);
  md.getNonLinObjDerivative(gradient);
  derivative_check::Vector result(n);
  for (unsigned k = 0; k < n; ++k)
    result[k] = factor * gradient[k];
  std::shared_ptr<CsTripletMatrix> jacobian = copyJacobianStructure(*dims.nonLinearJacobian);
  md.getNonLinearConstraintJacobian(jacobian);
  for (int k = 0; k < jacobian->getNumNonZeroes(); ++k)
    result[static_cast<std::size_t>(jacobian->matrix->p[k])] +=
        multipliers[static_cast<std::size_t>(jacobian->matrix->i[k])] * jacobian->matrix->x[k];
  return result;
}

std::vector<double> denseRows(const std::shared_ptr<SortedCsTripletMatrix>& block) {
  std::vector<double> dense(static_cast<std::size_t>(block->getNumRows()) * block->getNumCols());
  for (int k = 0; k < block->getNumNonZeroes(); ++k)
    dense[static_cast<std::size_t>(block->matrix->i[k]) * block->getNumCols() +
          block->matrix->p[k]] = block->matrix->x[k];
  return dense;
}

// ---------------------------------------------------------- one stage

// Kit model "pair" (0 = x0' + p x0, 0 = x1' + p x1 - x0^2) over [0, 1] with
// p on three pieces and the initial value of x1 with sensitivities (a
// decision variable unless `constantInitialValue`); constraint x0(0.5) in
// [0, 1], objective x1(1).
struct PairStage {
  std::shared_ptr<IntegratorSSMetaData2ndOrder> stage;
  std::shared_ptr<OptimizerSSMetaData2ndOrder> md;
};

PairStage pairStage(bool constantInitialValue = false) {
  FactoryInput::IntegratorMetaDataInput input =
      stage(loadModel("pair"), {piecewiseControl(2, {0.4, 0.7, 0.5}, 1.0)},
            {initialValueRecord(1, 0.6,
                                constantInitialValue ? FactoryInput::SENSITIVITY_FRACTIONAL
                                                     : FactoryInput::SENSITIVITY_FULL)},
            durationRecord(1.0));
  input.userGrid = {0.5};
  IntegratorMetaDataFactory factory;
  PairStage s;
  s.stage = factory.createIntegratorSSMetaData2ndOrder(input);
  s.md = OptimizerMetaDataFactory().createOptimizerSSMetaData2ndOrder(
      stageRecord({stage_records::constraintRecord(FactoryInput::POINT, 0, 0.0, 1.0, 0.5)},
                  stage_records::constraintRecord(FactoryInput::ENDPOINT, 1, 0.0, 0.0)),
      s.stage, factory.getStageGrids().front());
  return s;
}

void sweep(const std::shared_ptr<IntegratorMetaData>& md, bool secondOrder) {
  FixedStepIntegrator integrator(md, kSubSteps);
  integrator.integrateForward(true);
  if (secondOrder)
    integrator.integrateReverse(true);
}

TEST(SecondOrderStage, HessianOverTheDecisionVariablesIsTheLagrangianGradientsDerivative) {
  PairStage s = pairStage();
  OptimizerSSMetaData2ndOrder& md = *s.md;
  const double factor = 1.5, lambda = -0.8;
  ASSERT_EQ(md.getDimensions().numDecisionVariables, 4);
  md.setObjectiveFactor(factor);
  md.setLagrangeMultipliers(toArray({lambda}), utils::Array<double>(0));
  sweep(s.stage, true);

  std::shared_ptr<SortedCsTripletMatrix> hessian;
  md.getDecisionVariableHessian(hessian);
  ASSERT_EQ(hessian->getNumRows(), 4);
  ASSERT_EQ(hessian->getNumCols(), 4);
  ASSERT_EQ(hessian->getNumNonZeroes(), 16);
  // The rows and columns are the gradient's blocks at the decision
  // variables' sensitivity indices.
  std::vector<int> dv;
  md.getDecisionVariableIndices(dv);
  const std::vector<double> g = s.stage->getGradient();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(hessian->getValue(i, j), g[static_cast<std::size_t>(4 + 4 * dv[i] + dv[j])]);

  utils::Array<double> point(4);
  md.getDecisionVariableValues(point);
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const derivative_check::Vector& theta) {
        md.setDecisionVariableValues(toArray(theta));
        sweep(s.stage, false);
        return lagrangianGradient(md, factor, {lambda});
      },
      toVector(point), denseRows(hessian), chainDifferences());
  EXPECT_TRUE(report.passed) << report;
}

// With the initial value a constant parameter (sensitivities only): the
// decision-variable Hessian is square over the three pieces of p, the
// constant-parameter Hessian has the same rows and one column.
TEST(SecondOrderStage, ConstantParametersHaveColumnsButNoRows) {
  PairStage s = pairStage(true);
  OptimizerSSMetaData2ndOrder& md = *s.md;
  ASSERT_EQ(md.getDimensions().numDecisionVariables, 3);
  ASSERT_EQ(md.getDimensions().numConstantParameters, 1);
  md.setObjectiveFactor(1.0);
  md.setLagrangeMultipliers(toArray({0.3}), utils::Array<double>(0));
  sweep(s.stage, true);
  std::shared_ptr<SortedCsTripletMatrix> decision, constant;
  md.getDecisionVariableHessian(decision);
  md.getConstantParameterHessian(constant);
  EXPECT_EQ(decision->getNumRows(), 3);
  EXPECT_EQ(decision->getNumCols(), 3);
  EXPECT_EQ(constant->getNumRows(), 3);
  EXPECT_EQ(constant->getNumCols(), 1);
  std::vector<int> dv, cp;
  md.getDecisionVariableIndices(dv);
  md.getConstantParameterIndices(cp);
  ASSERT_EQ(cp.size(), 1u);
  const std::vector<double> g = s.stage->getGradient();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(constant->getValue(i, 0), g[static_cast<std::size_t>(4 + 4 * dv[i] + cp[0])]);

  std::vector<double> adjoints;
  std::shared_ptr<SortedCsTripletMatrix> block;
  md.getConstantParameterCompositeAdjoints(adjoints, block);
  EXPECT_EQ(adjoints.size(), 2u);
  EXPECT_EQ(block->getNumRows(), 2);
  EXPECT_EQ(block->getNumCols(), 1);
}

// Two states and four decision variables: the composite adjoints are read
// as one block of the states per parameter, the layout the integrators
// store.
TEST(SecondOrderStage, CompositeAdjointsAreTheDerivativesOfTheStartAdjoints) {
  PairStage s = pairStage();
  OptimizerSSMetaData2ndOrder& md = *s.md;
  const double factor = 1.0, lambda = 0.7;
  md.setObjectiveFactor(factor);
  md.setLagrangeMultipliers(toArray({lambda}), utils::Array<double>(0));
  sweep(s.stage, true);
  std::vector<double> adjoints;
  std::shared_ptr<SortedCsTripletMatrix> block;
  md.getDecisionVariableCompositeAdjoints(adjoints, block);
  ASSERT_EQ(adjoints.size(), 2u);
  ASSERT_EQ(block->getNumRows(), 2);
  ASSERT_EQ(block->getNumCols(), 4);

  const auto startAdjoints = [&](const derivative_check::Vector& theta) {
    md.setDecisionVariableValues(toArray(theta));
    FixedStepIntegrator integrator(s.stage, kSubSteps);
    integrator.integrateForward(true);
    integrator.integrateReverse(false);
    const std::vector<double> a = s.stage->getAdjoints();
    return derivative_check::Vector(a.begin(), a.begin() + 2);
  };
  utils::Array<double> point(4);
  md.getDecisionVariableValues(point);
  const derivative_check::Vector lambda0 = startAdjoints(toVector(point));
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_NEAR(adjoints[i], lambda0[i], 1e-10) << "state " << i;
  const derivative_check::Report report = derivative_check::checkDense(
      startAdjoints, toVector(point), denseRows(block), chainDifferences());
  EXPECT_TRUE(report.passed) << report;
}

// ---------------------------------------------------------- a chain

// The decay chain of the multi-stage tests: stage 0 with x0 and p on two
// pieces, stage 1 with p2; x at each stage's midpoint constrained, x at each
// end the objective (both count). Joined by single shooting, or by multiple
// shooting with stage 1 starting from an initial value of its own and the
// continuity row x1 - x(0, end) = 0 after the stages' rows.
OptimizerChain2ndOrder decayChain2ndOrder(bool multipleShooting) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {stage(loadModel("decay"), {piecewiseControl(1, {0.7, 0.9}, 1.0)},
                            {initialValueRecord(0, 1.5)}, durationRecord(1.0)),
                      stage(loadModel("decay"), {piecewiseControl(1, {0.3}, 1.5)}, {},
                            durationRecord(1.5))};
  container.stages[1].userGrid = {0.5};
  container.mappings = {identityMapping(1, multipleShooting ? 1 : 0)};
  std::vector<FactoryInput::ConstraintInput> shooting;
  if (multipleShooting) {
    container.stages[1].initialValues = {initialValueRecord(0, 1.1)};
    shooting = {shootingRecord(0)};
  }
  std::vector<FactoryInput::OptimizerMetaDataInput> stages(
      2, stageRecord({stage_records::constraintRecord(FactoryInput::POINT, 0, 0.0, 5.0, 0.5)},
                     stage_records::constraintRecord(FactoryInput::ENDPOINT, 0, 0.0, 0.0)));
  return optimizerChain2ndOrder(container, chainRecord(stages, {true, true}, shooting));
}

struct ChainCase {
  const char* name;
  bool multipleShooting;
  int decisionVariables;
  std::vector<double> multipliers;  // the stages' rows, then the continuity row
};

void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.name;
}

class SecondOrderChain : public ::testing::TestWithParam<ChainCase> {};

// Under multiple shooting the Hessian has no entry between the stages, and
// stage 0's block holds only what its own weights (its rows, its objective
// and the continuity row's -mu at its end) give.
TEST_P(SecondOrderChain, HessianOverTheChainsDecisionVariables) {
  const ChainCase& c = GetParam();
  OptimizerChain2ndOrder chain = decayChain2ndOrder(c.multipleShooting);
  OptimizerMSMetaData2ndOrder& md = *chain.metaData;
  const double factor = 0.8;
  const int n = c.decisionVariables;
  ASSERT_EQ(md.getDimensions().numDecisionVariables, n);
  ASSERT_EQ(md.getDimensions().numNonLinearConstraints, static_cast<int>(c.multipliers.size()));
  md.setObjectiveFactor(factor);
  md.setLagrangeMultipliers(toArray(c.multipliers), utils::Array<double>(0));
  sweep(chain.integration, true);

  std::shared_ptr<SortedCsTripletMatrix> hessian;
  md.getDecisionVariableHessian(hessian);
  ASSERT_EQ(hessian->getNumRows(), n);
  ASSERT_EQ(hessian->getNumCols(), n);
  // Every parameter is a decision variable: entry (i, j) = g[n + n i + j].
  const std::vector<double> g = chain.integration->getGradient();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_EQ(hessian->getValue(i, j), g[static_cast<std::size_t>(n + n * i + j)]);
  std::shared_ptr<SortedCsTripletMatrix> constant;
  md.getConstantParameterHessian(constant);
  EXPECT_EQ(constant->getNumRows(), n);
  EXPECT_EQ(constant->getNumCols(), 0);
  // The composite adjoints: lambda at stage 0's start, that is dL/dx0 (the
  // first decision variable), and its derivatives, the Hessian's row of x0.
  std::vector<double> adjoints;
  std::shared_ptr<SortedCsTripletMatrix> block;
  md.getDecisionVariableCompositeAdjoints(adjoints, block);
  ASSERT_EQ(adjoints.size(), 1u);
  ASSERT_EQ(block->getNumRows(), 1);
  ASSERT_EQ(block->getNumCols(), n);

  utils::Array<double> point(static_cast<unsigned>(n));
  md.getDecisionVariableValues(point);
  const auto gradientAt = [&](const derivative_check::Vector& theta) {
    md.setDecisionVariableValues(toArray(theta));
    sweep(chain.integration, false);
    return lagrangianGradient(md, factor, c.multipliers);
  };
  const derivative_check::Report report =
      derivative_check::checkDense(gradientAt, toVector(point), denseRows(hessian), chainDifferences());
  EXPECT_TRUE(report.passed) << report;

  const derivative_check::Vector atPoint = gradientAt(toVector(point));
  EXPECT_NEAR(adjoints[0], atPoint[0], kChainDifferenceTolerance);
  const derivative_check::Report composite = derivative_check::checkDense(
      [&](const derivative_check::Vector& theta) {
        return derivative_check::Vector{gradientAt(theta)[0]};
      },
      toVector(point), denseRows(block), chainDifferences());
  EXPECT_TRUE(composite.passed) << composite;
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, SecondOrderChain,
    ::testing::Values(ChainCase{"SingleShooting", false, 4, {0.4, -0.7}},
                      ChainCase{"MultipleShooting", true, 5, {0.4, -0.7, 0.9}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

// ---------------------------------------------------------- custom objectives

TEST(SecondOrderStage, CustomObjectivesAreRefused) {
  const PenaltyFunction penalty = [](PenaltyInputs, had::ADGraph*) { return had::AReal(0.0); };
  const StatePenaltyFunction statePenalty = [](StatePenaltyInputs, had::ADGraph*) {
    return had::AReal(0.0);
  };
  const std::string expected =
      "The custom objective functionality is not yet implemented for second order methods and "
      "this error in user input should have been catched before.";
  for (int kind = 0; kind < 2; ++kind) {
    IntegratorMetaDataFactory factory;
    auto stageMetaData = factory.createIntegratorSSMetaData2ndOrder(
        stage(loadModel("decay"), {piecewiseControl(1, {0.5}, 1.0)}, {}, durationRecord(1.0)));
    FactoryInput::OptimizerMetaDataInput record =
        stageRecord({}, stage_records::constraintRecord(FactoryInput::ENDPOINT, 0, 0.0, 0.0));
    if (kind == 0)
      record.customObjective.penaltyFunction = penalty;
    else
      record.customObjective.statePenaltyFunction = statePenalty;
    try {
      OptimizerMetaDataFactory().createOptimizerSSMetaData2ndOrder(
          record, stageMetaData, factory.getStageGrids().front());
      ADD_FAILURE() << "built with custom objective kind " << kind;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), expected) << "kind " << kind;
    }
  }
}

}  // namespace
