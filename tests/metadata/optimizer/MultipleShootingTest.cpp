// Multiple-shooting continuity constraints, on two chained stages of the
// kit's decay model (x' = -p x) recorded by the fixed-step test integrator.
//
// Stage 0 starts at x0 with the control p1 for T1, stage 1 at its own
// initial value x1 with p2 for T2; the mapping between them is a
// multiple-shooting one, so the stages are joined by the constraint
//   c = x1 - x(0, end) = x1 - x0 exp(-p1 T1)
// with the derivatives
//   dc/dx0 = -exp(-p1 T1),  dc/dp1 = T1 x0 exp(-p1 T1),  dc/dx1 = 1,  dc/dp2 = 0.
// x0 is chosen so that x(0, end) = 2 and x1 = 2.5: c = 0.5.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "OptimizerChain.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/ConstraintFactory.hpp"

using namespace ms_test;

namespace {

constexpr double p1 = 0.7, T1 = 1.0, p2 = 0.3, T2 = 1.5, x1 = 2.5;
const double x0 = 2.0 * std::exp(p1 * T1);
constexpr double kAnalyticTolerance = 1e-8;  // RK4, 40 sub-steps, exponents of order 1
constexpr int kSubSteps = 40;
constexpr int kX = 0, kP = 1;  // decay's model indices

FactoryInput::IntegratorMetaDataInput decayChain(int mappingType = 1,
                                                 int secondInitialValue = FactoryInput::SENSITIVITY_FULL,
                                                 bool withSecondInitialValue = true) {
  FactoryInput::IntegratorMetaDataInput container;
  std::vector<FactoryInput::ParameterInput> second;
  if (withSecondInitialValue)
    second.push_back(initialValueRecord(kX, x1, secondInitialValue));
  container.stages = {stage(loadModel("decay"), {piecewiseControl(kP, {p1}, T1)},
                            {initialValueRecord(kX, x0)}, durationRecord(T1)),
                      stage(loadModel("decay"), {piecewiseControl(kP, {p2}, T2)}, second,
                            durationRecord(T2))};
  container.mappings = {identityMapping(1, mappingType)};
  return container;
}

FactoryInput::OptimizerMetaDataInput decayChainRecord() {
  const FactoryInput::ConstraintInput end =
      stage_records::constraintRecord(FactoryInput::ENDPOINT, kX, 0.0, 0.0);
  return chainRecord({stageRecord({}, end), stageRecord({}, end)}, {false, true},
                     {shootingRecord(kX)});
}

// The global decision-variable column of the model variable `esoIndex` of
// stage `stage` (an initial value or a control's single piece).
int column(OptimizerMultiStageMetaData& md, unsigned stage, int esoIndex) {
  int offset = 0;
  for (unsigned i = 0; i < stage; ++i)
    offset += md.getStages()[i]->getDimensions().numDecisionVariables;
  std::vector<int> indices;
  md.getStages()[stage]->getDecisionVariableControlIndices(indices);
  const auto found = std::find(indices.begin(), indices.end(), esoIndex);
  EXPECT_NE(found, indices.end());
  return offset + static_cast<int>(found - indices.begin());
}

void integrate(const OptimizerChain& chain) {
  FixedStepIntegrator(chain.integration, kSubSteps).integrateForward(true);
}

TEST(MultipleShooting, ContinuityValueAndJacobianRow) {
  OptimizerChain chain = optimizerChain(decayChain(), decayChainRecord());
  OptimizerMultiStageMetaData& md = *chain.metaData;
  const OptimizerDimensions& dims = md.getDimensions();
  ASSERT_EQ(dims.numDecisionVariables, 4);
  ASSERT_EQ(dims.numNonLinearConstraints, 1);  // the stages have no rows of their own
  integrate(chain);

  utils::Array<double> lower(1), upper(1), value(1);
  md.getNonLinearConstraintBounds(lower, upper);
  EXPECT_EQ(lower[0], 0.0);
  EXPECT_EQ(upper[0], 0.0);
  md.getNonLinearConstraintValues(value);
  EXPECT_NEAR(value[0], 0.5, kAnalyticTolerance);

  // -sensitivity for stage 0's parameters, +1 for stage 1's initial value,
  // nothing for p2.
  const std::vector<double> row = denseFill(
      dims.nonLinearJacobian, [&](std::shared_ptr<CsTripletMatrix>& m) {
        md.getNonLinearConstraintJacobian(m);
      });
  const double xEnd = 2.0;
  EXPECT_NEAR(row[static_cast<std::size_t>(column(md, 0, kX))], -xEnd / x0, kAnalyticTolerance);
  EXPECT_NEAR(row[static_cast<std::size_t>(column(md, 0, kP))], T1 * xEnd, kAnalyticTolerance);
  EXPECT_EQ(row[static_cast<std::size_t>(column(md, 1, kX))], 1.0);
  EXPECT_EQ(dims.nonLinearJacobian->getNumNonZeroes(), 3);
  EXPECT_EQ(dims.nonLinearJacobian->getValue(0, column(md, 1, kP)), 0.0);

  // The row against central differences of the constraint, through the
  // metadata's own setter and a new integration.
  utils::Array<double> point(4);
  md.getDecisionVariableValues(point);
  derivative_check::Options options;
  options.step = 1e-5;
  options.tolerance = 1e-7;
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const derivative_check::Vector& theta) {
        md.setDecisionVariableValues(toArray(theta));
        integrate(chain);
        utils::Array<double> c(1);
        md.getNonLinearConstraintValues(c);
        return derivative_check::Vector{c[0]};
      },
      toVector(point), row, options);
  EXPECT_TRUE(report.passed) << report;
}

TEST(MultipleShooting, MultipliersAreStoredAndWeighXAtTheStageEndWithTheRowsSign) {
  OptimizerChain chain = optimizerChain(decayChain(), decayChainRecord());
  OptimizerMultiStageMetaData& md = *chain.metaData;
  // Registered after stage 0's objective (derivative index 0) and stage 1's
  // (derivative index 0 in its own numbering): 0 rows + 2 objectives.
  const auto& shooting = md.getMultipleShootingConstraints().at(0);
  EXPECT_EQ(shooting->getDerivativeIndex(), 2u);

  md.setLagrangeMultipliers(toArray({-1.25}), utils::Array<double>(0));
  utils::Array<double> nonLinear(1), linear(0);
  md.getLagrangeMultipliers(nonLinear, linear);
  EXPECT_EQ(nonLinear[0], -1.25);

  // The Lagrangian holds mu (x1 - x(0, end)): stage 0's adjoint weighs
  // x(0, end) with -mu; its objective, which does not count, with 0.
  md.setObjectiveFactor(3.0);
  const TimePointData& end =
      chain.stages[0]->getTimePointDataView().front().at(
          static_cast<unsigned>(shooting->getTimePointIndex()));
  const int q = findDerivativeIndex(end, shooting->getDerivativeIndex());
  ASSERT_GE(q, 0);
  EXPECT_EQ(end.adjointContributions[static_cast<std::size_t>(q)], 1.25);
  const int objective = findDerivativeIndex(end, 0);
  ASSERT_GE(objective, 0);
  EXPECT_EQ(end.adjointContributions[static_cast<std::size_t>(objective)], 0.0);
}

// ---------------------------------------------------------- the factory

// Kit model "pair" (states x0 and x1, control p at index 2) on `stages`
// stages, every later stage with initial values for both states.
std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> pairStages(
    unsigned stages, int laterSensType = FactoryInput::SENSITIVITY_FULL) {
  FactoryInput::IntegratorMetaDataInput container;
  for (unsigned i = 0; i < stages; ++i) {
    std::vector<FactoryInput::ParameterInput> initial;
    if (i > 0)
      initial = {initialValueRecord(0, 1.0, laterSensType), initialValueRecord(1, 0.5)};
    container.stages.push_back(
        stage(loadModel("pair"), {piecewiseControl(2, {0.5}, 1.0)}, initial, durationRecord(1.0)));
  }
  container.mappings.assign(stages > 0 ? stages - 1 : 0, identityMapping(2, 1));
  return IntegratorMetaDataFactory().createIntegratorSingleStageMetaDatas(container);
}

TEST(MultipleShootingFactory, OneConstraintPerRecordAndBoundaryInRecordOrder) {
  FactoryInput::ConstraintInput a = shootingRecord(0, {0.5, 0.7});
  a.lagrangeMultiplier = 9.0;  // the scalar is not used
  FactoryInput::ConstraintInput b = shootingRecord(1);
  b.lagrangeMultiplier = 9.0;
  const FactoryInput::ConstraintInput point =
      stage_records::constraintRecord(FactoryInput::POINT, 0, 0.0, 1.0, 0.5);
  const auto stages = pairStages(3);
  const auto constraints =
      ConstraintFactory().createMultipleShootingConstraints({a, point, b}, stages);
  ASSERT_EQ(constraints.size(), 4u);
  const int eso[] = {0, 0, 1, 1}, boundary[] = {0, 1, 0, 1};
  const double multiplier[] = {0.5, 0.7, 0.0, 0.0};
  std::vector<std::shared_ptr<InitialValueParameter>> initial;
  for (std::size_t i = 0; i < 4; ++i) {
    const MultipleShootingConstraint& c = *constraints[i];
    EXPECT_EQ(c.getEsoIndex(), eso[i]) << i;
    EXPECT_EQ(c.getStageIndex(), boundary[i]) << i;
    EXPECT_EQ(c.getLagrangeMultiplier(), multiplier[i]) << i;
    EXPECT_EQ(c.getTime(), 1.0);
    stages[static_cast<std::size_t>(boundary[i]) + 1]->getInitialValueParameters(initial);
    EXPECT_EQ(c.getInitialValueParameter(), initial[static_cast<std::size_t>(eso[i])]) << i;
  }
  EXPECT_TRUE(ConstraintFactory().createMultipleShootingConstraints({a, b}, pairStages(1)).empty());
}

// A join of one boundary follows the records' constraints, on that boundary
// alone, from the variable at the end of the stage before to the initial
// value of the variable of the stage after; one beyond the last boundary is
// refused.
TEST(MultipleShootingFactory, BoundaryJoinsFollowTheRecordsOnTheirBoundaryOnly) {
  const auto stages = pairStages(3);
  FactoryInput::BoundaryJoin join;
  join.boundary = 1;
  join.endEsoIndex = 0;
  join.startEsoIndex = 1;
  const auto constraints =
      ConstraintFactory().createMultipleShootingConstraints({shootingRecord(0)}, stages, {join});
  ASSERT_EQ(constraints.size(), 3u);
  const MultipleShootingConstraint& joined = *constraints.back();
  EXPECT_EQ(joined.getEsoIndex(), 0);
  EXPECT_EQ(joined.getStageIndex(), 1);
  EXPECT_EQ(joined.getLagrangeMultiplier(), 0.0);
  std::vector<std::shared_ptr<InitialValueParameter>> initial;
  stages[2]->getInitialValueParameters(initial);
  EXPECT_EQ(joined.getInitialValueParameter(), initial[1]);

  join.boundary = 2;
  try {
    ConstraintFactory().createMultipleShootingConstraints({}, stages, {join});
    FAIL() << "built";
  } catch (const MetaDataException& e) {
    EXPECT_EQ(std::string(e.what()),
              "MetaDataException: A multiple-shooting join at the end of stage 3 (stages[2]) needs "
              "the stage after it, but the problem has 3 stages.");
  }
}

struct Refusal {
  const char* name;
  FactoryInput::ConstraintInput record;
  int laterSensType;
  const char* message;
};

class MultipleShootingRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(MultipleShootingRefused, WhenItIsBuilt) {
  const Refusal& r = GetParam();
  try {
    ConstraintFactory().createMultipleShootingConstraints({r.record},
                                                          pairStages(3, r.laterSensType));
    FAIL() << "built";
  } catch (const MetaDataException& e) {
    EXPECT_EQ(std::string(e.what()), std::string("MetaDataException: ") + r.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultipleShootingRefused,
    ::testing::Values(
        Refusal{"InitialValueIsNoDecisionVariable", shootingRecord(0),
                FactoryInput::SENSITIVITY_NONE,
                "Initial value with esoIndex 0 and variableName \"x0\" is not a decision variable "
                "of stage 2 (stages[1]), but part of a multiple shooting constraint. Note: for all "
                "differential states, multiple shooting constraints and initial values with "
                "sensType=full are usually added automatically. Possibly, an overriding initial "
                "value with sensType=no was defined manually."},
        Refusal{"NoInitialValueToJoin", shootingRecord(2), FactoryInput::SENSITIVITY_FULL,
                "The multiple-shooting constraint on esoIndex 2 (\"p\") between stage 1 "
                "(stages[0]) and stage 2 (stages[1]) has no initial value of that variable in "
                "stage 2 to join: give the stage an "
                "initial value with sensType=full for it, or leave the variable out of the "
                "multiple-shooting constraints."},
        Refusal{"MultiplierVectorTooShort", shootingRecord(1, {0.5}),
                FactoryInput::SENSITIVITY_FULL,
                "The multiple-shooting constraint on esoIndex 1 (\"x1\") has 1 start multipliers "
                "for 2 stage boundaries; give one per boundary or none."},
        Refusal{"MultiplierVectorTooLong", shootingRecord(1, {0.5, 0.6, 0.7}),
                FactoryInput::SENSITIVITY_FULL,
                "The multiple-shooting constraint on esoIndex 1 (\"x1\") has 3 start multipliers "
                "for 2 stage boundaries; give one per boundary or none."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A record joins each stage on the variable of its name in that stage's
// model: the third stage over decay (x, p) has no x1 of pair's, and the
// refusal names that stage as a user counts it, with its field.
TEST(MultipleShootingRefused, WhereALaterModelLacksTheName) {
  FactoryInput::IntegratorMetaDataInput container;
  for (unsigned i = 0; i < 2; ++i) {
    std::vector<FactoryInput::ParameterInput> initial;
    if (i > 0)
      initial = {initialValueRecord(0, 1.0), initialValueRecord(1, 0.5)};
    container.stages.push_back(
        stage(loadModel("pair"), {piecewiseControl(2, {0.5}, 1.0)}, initial, durationRecord(1.0)));
  }
  container.stages.push_back(stage(loadModel("decay"), {piecewiseControl(kP, {0.5}, 1.0)},
                                   {initialValueRecord(kX, 1.0)}, durationRecord(1.0)));
  container.mappings = {identityMapping(2, 1), identityMapping(1, 1)};
  const auto stages = IntegratorMetaDataFactory().createIntegratorSingleStageMetaDatas(container);
  try {
    ConstraintFactory().createMultipleShootingConstraints({shootingRecord(1)}, stages);
    FAIL() << "built";
  } catch (const MetaDataException& e) {
    EXPECT_EQ(std::string(e.what()),
              "MetaDataException: The multiple-shooting constraint on \"x1\" joins the stages by "
              "the variable names of the first stage's model, but the model of stage 3 "
              "(stages[2]) has no variable of that name.");
  }
}

// A stage with 3 decision variables (p on three pieces) and 2 constant
// parameters (its initial values, with sensitivities only) before a stage
// whose first decision variable is the initial value of x0.
TEST(MultipleShootingStructure, TouchesTheColumnsOfStageKAndTheJoinedInitialValue) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {
      stage(loadModel("pair"), {piecewiseControl(2, {0.5, 0.6, 0.7}, 1.0)},
            {initialValueRecord(0, 1.0, FactoryInput::SENSITIVITY_FRACTIONAL),
             initialValueRecord(1, 0.5, FactoryInput::SENSITIVITY_FRACTIONAL)},
            durationRecord(1.0)),
      stage(loadModel("pair"), {piecewiseControl(2, {0.5}, 1.0)},
            {initialValueRecord(0, 0.3), initialValueRecord(1, 0.4)}, durationRecord(1.0))};
  container.mappings = {identityMapping(2, 1)};
  const FactoryInput::ConstraintInput end =
      stage_records::constraintRecord(FactoryInput::ENDPOINT, 0, 0.0, 0.0);
  OptimizerChain chain = optimizerChain(
      container, chainRecord({stageRecord({}, end), stageRecord({}, end)}, {true, true},
                             {shootingRecord(0)}));
  OptimizerMultiStageMetaData& md = *chain.metaData;
  MultipleShootingConstraint& c = *md.getMultipleShootingConstraints().at(0);
  EXPECT_EQ(c.getDecisionVariableIndices(md.getStages()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(c.getConstantParameterIndices(md.getStages()), (std::vector<int>{0, 1}));
  const OptimizerDimensions& dims = md.getDimensions();
  EXPECT_EQ(dims.nonLinearJacobian->getNumNonZeroes(), 4);
  EXPECT_EQ(dims.constantParameterJacobian->getNumNonZeroes(), 2);

  // Both Jacobians hold -dx0(0, end)/dp of the recorded sensitivities.
  integrate(chain);
  const TimePointData& end0 = chain.stages[0]->getTimePointDataView().front().at(
      static_cast<unsigned>(c.getTimePointIndex()));
  const int q = findDerivativeIndex(end0, c.getDerivativeIndex());
  ASSERT_GE(q, 0);
  const unsigned n = static_cast<unsigned>(end0.numActiveParameters);
  std::vector<double> sensitivity(5, 0.0);  // by stage-0 sensitivity index
  for (unsigned j = 0; j < n; ++j)
    sensitivity[static_cast<std::size_t>(end0.parameterIndices[j])] =
        end0.sensitivities[static_cast<unsigned>(q) * n + j];
  std::vector<int> decision, constant;
  md.getDecisionVariableIndices(decision, 1);
  md.getConstantParameterIndices(constant, 1);
  const std::vector<double> decisionRow = denseFill(
      dims.nonLinearJacobian,
      [&](std::shared_ptr<CsTripletMatrix>& m) { md.getNonLinearConstraintJacobian(m); });
  const std::vector<double> constantRow = denseFill(
      dims.constantParameterJacobian,
      [&](std::shared_ptr<CsTripletMatrix>& m) { md.getConstantParameterJacobian(m); });
  for (std::size_t k = 0; k < decision.size(); ++k)
    EXPECT_EQ(decisionRow[k], -sensitivity[static_cast<std::size_t>(decision[k])]) << k;
  EXPECT_EQ(decisionRow[3], 1.0);
  for (std::size_t k = 0; k < constant.size(); ++k)
    EXPECT_EQ(constantRow[k], -sensitivity[static_cast<std::size_t>(constant[k])]) << k;
  // x0 decays on its own: only its own initial value reaches it.
  EXPECT_NEAR(constantRow[0], -std::exp(-0.6), kAnalyticTolerance);
}

}  // namespace
