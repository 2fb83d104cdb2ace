// The multi-stage optimizer metadata over chains of the kit's decay model
// (x' = -p x), recorded by the fixed-step test integrator.
//
// Single-shooting chain: stage 0 starts at x0 with p on two pieces (p1a,
// p1b) over T1 = 1, stage 1 continues from stage 0's end with p2 over
// T2 = 1.5. Each stage constrains x at its midpoint and has x at its end as
// objective; both objectives count:
//   x(0, 0.5) = x0 e^{-p1a/2},   x(0, end) = x0 e^{-(p1a + p1b)/2},
//   x(1, 0.5) = x(0, end) e^{-0.75 p2},   x(1, end) = x(0, end) e^{-1.5 p2}.
// Stage 1's row depends on stage 0's parameters through the mapping: the
// cross-stage block. Jacobians and gradient are checked against central
// differences of the values through the metadata's own setters and a new
// integration, plain and scaled.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "OptimizerChain.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/OptimizerScaling.hpp"

using namespace ms_test;

namespace {

constexpr double x0 = 1.5, p1a = 0.7, p1b = 0.9, T1 = 1.0, p2 = 0.3, T2 = 1.5;
constexpr int kX = 0, kP = 1;  // decay's model indices
constexpr int kSubSteps = 40;
constexpr double kAnalyticTolerance = 1e-8;  // RK4, 40 sub-steps
// Central differences of step 1e-5 on functions of unit scale: truncation
// about 1e-10, cancellation about 1e-11.
constexpr double kDifferenceStep = 1e-5;
constexpr double kDifferenceTolerance = 1e-7;

FactoryInput::IntegratorMetaDataInput singleShootingChain() {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {stage(loadModel("decay"), {piecewiseControl(kP, {p1a, p1b}, T1)},
                            {initialValueRecord(kX, x0)}, durationRecord(T1)),
                      stage(loadModel("decay"), {piecewiseControl(kP, {p2}, T2)}, {},
                            durationRecord(T2))};
  container.stages[1].userGrid = {0.5};
  container.mappings = {identityMapping(1, 0)};
  return container;
}

struct Scalings {
  std::optional<double> constraint, objective0, objective1;
};

FactoryInput::OptimizerMetaDataInput midpointAndEndRecord(const Scalings& s = {},
                                                          std::vector<bool> treat = {true, true}) {
  std::vector<FactoryInput::OptimizerMetaDataInput> stages;
  for (const std::optional<double>& objectiveScaling : {s.objective0, s.objective1}) {
    FactoryInput::ConstraintInput mid =
        stage_records::constraintRecord(FactoryInput::POINT, kX, 0.0, 5.0, 0.5);
    mid.upperScaling = s.constraint;
    FactoryInput::ConstraintInput end =
        stage_records::constraintRecord(FactoryInput::ENDPOINT, kX, 0.0, 0.0);
    end.upperScaling = objectiveScaling;
    stages.push_back(stageRecord({mid}, end));
  }
  return chainRecord(stages, std::move(treat));
}

bool hasEntry(const CsTripletMatrix& m, int row, int column) {
  for (int k = 0; k < m.getNumNonZeroes(); ++k)
    if (m.matrix->i[k] == row && m.matrix->p[k] == column)
      return true;
  return false;
}

void integrate(const OptimizerChain& chain) {
  FixedStepIntegrator(chain.integration, kSubSteps).integrateForward(true);
}

derivative_check::Options differences() {
  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kDifferenceTolerance;
  return options;
}

// Constraint values and objective of the plain or the scaled problem at
// the plain or scaled point `theta`.
derivative_check::Vector constraintsAt(OptimizerChain& chain, const derivative_check::Vector& theta,
                                       bool scaled) {
  OptimizerMultiStageMetaData& md = *chain.metaData;
  if (scaled)
    md.setScaledDecisionVariableValues(toArray(theta));
  else
    md.setDecisionVariableValues(toArray(theta));
  integrate(chain);
  utils::Array<double> c(static_cast<unsigned>(md.getDimensions().numNonLinearConstraints));
  if (scaled)
    md.getScaledNonLinearConstraintValues(c);
  else
    md.getNonLinearConstraintValues(c);
  return toVector(c);
}

double objectiveAt(OptimizerChain& chain, const derivative_check::Vector& theta, bool scaled) {
  constraintsAt(chain, theta, scaled);
  return scaled ? chain.metaData->getScaledObjectiveValue() : chain.metaData->getObjectiveValue();
}

TEST(MultiStage, ValuesObjectiveAndTheCrossStageBlockOfASingleShootingChain) {
  OptimizerChain chain = optimizerChain(singleShootingChain(), midpointAndEndRecord());
  OptimizerMultiStageMetaData& md = *chain.metaData;
  const OptimizerDimensions& dims = md.getDimensions();
  ASSERT_EQ(dims.numDecisionVariables, 4);  // x0, p1a, p1b | p2
  ASSERT_EQ(dims.numNonLinearConstraints, 2);
  EXPECT_EQ(dims.numConstantParameters, 0);
  // Stage 1's row is dense over stage 0's three decision variables.
  for (int c = 0; c < 3; ++c)
    EXPECT_TRUE(hasEntry(*dims.nonLinearJacobian, 1, c)) << "column " << c;
  integrate(chain);

  const double end0 = x0 * std::exp(-(p1a + p1b) / 2.0);
  utils::Array<double> values(2);
  md.getNonLinearConstraintValues(values);
  EXPECT_NEAR(values[0], x0 * std::exp(-p1a / 2.0), kAnalyticTolerance);
  EXPECT_NEAR(values[1], end0 * std::exp(-0.75 * p2), kAnalyticTolerance);
  EXPECT_NEAR(md.getObjectiveValue(), end0 + end0 * std::exp(-1.5 * p2), kAnalyticTolerance);

  const std::vector<double> jacobian = denseFill(
      dims.nonLinearJacobian,
      [&](std::shared_ptr<CsTripletMatrix>& m) { md.getNonLinearConstraintJacobian(m); });
  // d x(1, 0.5) / dx0 through the cross-stage block.
  EXPECT_NEAR(jacobian[4 + 0], end0 * std::exp(-0.75 * p2) / x0, kAnalyticTolerance);

  utils::Array<double> point(4);
  md.getDecisionVariableValues(point);
  const derivative_check::Report rows = derivative_check::checkDense(
      [&](const derivative_check::Vector& theta) { return constraintsAt(chain, theta, false); },
      toVector(point), jacobian, differences());
  EXPECT_TRUE(rows.passed) << rows;

  md.setDecisionVariableValues(point);
  integrate(chain);
  utils::Array<double> gradient(4);
  md.getNonLinObjDerivative(gradient);
  const derivative_check::Report objective = derivative_check::checkGradient(
      [&](const derivative_check::Vector& theta) { return objectiveAt(chain, theta, false); },
      toVector(point), toVector(gradient), differences());
  EXPECT_TRUE(objective.passed) << objective;
}

// Scalings on every decision variable (lower and upper), on the constraints
// and on the objective: the scaled Jacobian and gradient are the
// derivatives of the scaled values in the scaled variables, cross-stage
// block included.
TEST(MultiStage, ScaledFormsAreTheDerivativesOfTheScaledProblem) {
  Scalings s;
  s.constraint = 4.0;
  s.objective1 = 0.5;  // stage 0's objective takes the problem's scaling
  OptimizerChain chain = optimizerChain(singleShootingChain(), midpointAndEndRecord(s));
  OptimizerMultiStageMetaData& md = *chain.metaData;
  std::vector<std::shared_ptr<Parameter>> parameters;
  const double lower[] = {1.0, 0.5, 0.5, 0.2}, upper[] = {3.0, 1.5, 2.5, 0.6};
  unsigned k = 0;
  for (const auto& stage : chain.stages) {
    stage->getDecisionVariables(parameters);
    for (const auto& p : parameters) {
      p->setLowerScaling(lower[k]);
      p->setUpperScaling(upper[k]);
      ++k;
    }
  }
  ASSERT_EQ(k, 4u);
  EXPECT_EQ(*md.getObjectiveScaling().upperScaling, 0.5);

  utils::Array<double> scaledPoint(4);
  md.getScaledDecisionVariableValues(scaledPoint);
  EXPECT_NEAR(scaledPoint[0], (x0 - 1.0) / 2.0, 1e-15);
  md.setScaledDecisionVariableValues(scaledPoint);
  integrate(chain);
  EXPECT_NEAR(md.getScaledObjectiveValue(), md.getObjectiveValue() / 0.5, 1e-14);

  const OptimizerDimensions& dims = md.getDimensions();
  const std::vector<double> jacobian = denseFill(
      dims.nonLinearJacobian,
      [&](std::shared_ptr<CsTripletMatrix>& m) { md.getScaledNonLinearConstraintJacobian(m); });
  const derivative_check::Report rows = derivative_check::checkDense(
      [&](const derivative_check::Vector& theta) { return constraintsAt(chain, theta, true); },
      toVector(scaledPoint), jacobian, differences());
  EXPECT_TRUE(rows.passed) << rows;

  md.setScaledDecisionVariableValues(scaledPoint);
  integrate(chain);
  utils::Array<double> gradient(4);
  md.getScaledNonLinObjDerivative(gradient);
  const derivative_check::Report objective = derivative_check::checkGradient(
      [&](const derivative_check::Vector& theta) { return objectiveAt(chain, theta, true); },
      toVector(scaledPoint), toVector(gradient), differences());
  EXPECT_TRUE(objective.passed) << objective;
}

TEST(MultiStage, CountedObjectivesWithDifferentScalingsAreRefused) {
  Scalings s;
  s.objective0 = 2.0;
  s.objective1 = 0.5;
  try {
    optimizerChain(singleShootingChain(), midpointAndEndRecord(s));
    FAIL() << "built";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(e.what(),
                 "MetaDataException: the objectives of stage 0 (upper scaling 2) and stage 1 "
                 "(upper scaling 0.5) both count towards the problem's objective but are scaled "
                 "differently; the objective has one scaling: give the counted objectives the "
                 "same scaling, or scale one of them only.");
  }
  // An objective that does not count keeps its scaling to itself.
  OptimizerChain chain =
      optimizerChain(singleShootingChain(), midpointAndEndRecord(s, {false, true}));
  EXPECT_EQ(*chain.metaData->getObjectiveScaling().upperScaling, 0.5);
}

TEST(MultiStage, OneTreatObjectiveFlagPerStage) {
  try {
    optimizerChain(singleShootingChain(), midpointAndEndRecord({}, {true}));
    FAIL() << "built";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(e.what(),
                 "MetaDataException: the multi-stage problem has 2 stages but 1 treatObjective "
                 "flags; give one flag per stage.");
  }
}

TEST(MultiStage, ObjectiveFactorAndValueFollowTheFlags) {
  OptimizerChain chain =
      optimizerChain(singleShootingChain(), midpointAndEndRecord({}, {true, false}));
  OptimizerMultiStageMetaData& md = *chain.metaData;
  integrate(chain);
  const double end0 = x0 * std::exp(-(p1a + p1b) / 2.0);
  EXPECT_NEAR(md.getObjectiveValue(), end0, kAnalyticTolerance);
  // Only stage 0's objective counts: stage 1's gradient block stays 0.
  utils::Array<double> gradient(4);
  md.getNonLinObjDerivative(gradient);
  EXPECT_EQ(gradient[3], 0.0);

  md.setObjectiveFactor(2.0);
  for (unsigned s = 0; s < 2; ++s)
    EXPECT_EQ(md.getStages()[s]->getObjective().getLagrangeMultiplier(), s == 0 ? 2.0 : 0.0)
        << "stage " << s;
  OptimizerChain none = optimizerChain(singleShootingChain(), midpointAndEndRecord({}, {false, false}));
  integrate(none);
  EXPECT_EQ(none.metaData->getObjectiveValue(), 0.0);
}

// Two stages with a free interval duration each (p's grid): the total
// duration T1 + T2 is bounded by the container's row.
FactoryInput::IntegratorMetaDataInput freeDurationChain() {
  FactoryInput::IntegratorMetaDataInput container = singleShootingChain();
  for (auto& s : container.stages) {
    s.controls.front().grids.front().hasFreeDuration = true;
    s.duration.sensType = FactoryInput::SENSITIVITY_FULL;
  }
  return container;
}

TEST(MultiStageTotalDuration, RowSumsTheFreeDurationsWithinTheShiftedBounds) {
  FactoryInput::OptimizerMetaDataInput record = midpointAndEndRecord();
  record.hasTotalEndTimeConstraint = true;
  record.totalEndTimeLowerBound = 5.0;
  record.totalEndTimeUpperBound = 8.0;
  record.fixedDurationSum = 1.0;
  OptimizerChain chain = optimizerChain(freeDurationChain(), record);
  OptimizerMultiStageMetaData& md = *chain.metaData;
  const OptimizerDimensions& dims = md.getDimensions();
  ASSERT_EQ(dims.numLinearConstraints, 3);  // one per stage, then the total
  const int stage0 = md.getStages()[0]->getDimensions().numDecisionVariables;
  // The last row holds 1.0 in both free-duration columns.
  std::vector<int> durations;
  for (unsigned s = 0; s < 2; ++s) {
    std::vector<int> indices;
    md.getStages()[s]->getDecisionVariableControlIndices(indices);
    const int local = static_cast<int>(std::find(indices.begin(), indices.end(), -2) - indices.begin());
    durations.push_back((s == 0 ? 0 : stage0) + local);
  }
  for (int c : durations)
    EXPECT_EQ(dims.linearJacobian->getValue(2, c), 1.0);
  int lastRowEntries = 0;
  for (int k = 0; k < dims.linearJacobian->getNumNonZeroes(); ++k)
    lastRowEntries += dims.linearJacobian->matrix->i[k] == 2;
  EXPECT_EQ(lastRowEntries, 2);

  utils::Array<double> lower(3), upper(3), value(3), nonLinear(2), linear(3);
  md.getLinearConstraintBounds(lower, upper);
  EXPECT_EQ(lower[2], 4.0);
  EXPECT_EQ(upper[2], 7.0);
  md.getLinearConstraintValues(value);
  EXPECT_DOUBLE_EQ(value[2], T1 + T2 - 1.0);
  md.getLagrangeMultipliers(nonLinear, linear);
  EXPECT_EQ(linear[2], 0.0);
  md.setLagrangeMultipliers(toArray({0.0, 0.0}), toArray({0.1, 0.2, 0.3}));
  md.getLagrangeMultipliers(nonLinear, linear);
  EXPECT_EQ(toVector(linear), (std::vector<double>{0.1, 0.2, 0.3}));

  record.hasTotalEndTimeConstraint = false;
  EXPECT_EQ(optimizerChain(freeDurationChain(), record).metaData->getDimensions()
                .numLinearConstraints,
            2);
}

// With lower and upper scalings on the free durations the linear rows stay
// linear in the scaled variables: value' = A' x' exactly, and the bounds
// move with the same constant.
TEST(MultiStageTotalDuration, ScaledLinearRowsAreLinearInTheScaledVariables) {
  FactoryInput::OptimizerMetaDataInput record = midpointAndEndRecord();
  record.hasTotalEndTimeConstraint = true;
  record.totalEndTimeLowerBound = 2.0;
  record.totalEndTimeUpperBound = 4.0;
  OptimizerChain chain = optimizerChain(freeDurationChain(), record);
  OptimizerMultiStageMetaData& md = *chain.metaData;
  std::vector<std::shared_ptr<DurationParameter>> durations;
  double shift = 0.0;
  for (const auto& stage : chain.stages) {
    stage->getIntervalDurationParameters(durations);
    durations.front()->setLowerScaling(0.5);
    durations.front()->setUpperScaling(2.5);
    shift += 0.5;
  }
  const unsigned n = static_cast<unsigned>(md.getDimensions().numDecisionVariables);
  utils::Array<double> x(n);
  md.getScaledDecisionVariableValues(x);
  const std::shared_ptr<SortedCsTripletMatrix> a = md.getScaledLinearConstraintJacobian();
  utils::Array<double> value(3), plain(3), lower(3), upper(3), plainLower(3), plainUpper(3);
  md.getScaledLinearConstraintValues(value);
  md.getLinearConstraintValues(plain);
  std::vector<double> product(3, 0.0);
  for (int k = 0; k < a->getNumNonZeroes(); ++k)
    product[static_cast<std::size_t>(a->matrix->i[k])] += a->matrix->x[k] * x[static_cast<unsigned>(a->matrix->p[k])];
  for (unsigned r = 0; r < 3; ++r)
    EXPECT_NEAR(value[r], product[r], 1e-14) << "row " << r;
  EXPECT_NEAR(plain[2] - value[2], shift, 1e-14);
  md.getScaledLinearConstraintBounds(lower, upper);
  md.getLinearConstraintBounds(plainLower, plainUpper);
  EXPECT_NEAR(plainLower[2] - lower[2], shift, 1e-14);
  EXPECT_NEAR(plainUpper[2] - upper[2], shift, 1e-14);
  // Coefficients times the range 2 of the durations.
  EXPECT_EQ(a->getValue(2, 3), 2.0 * md.getDimensions().linearJacobian->getValue(2, 3));
}

TEST(MultiStage, StageOutputsCarryEachStagesOwnOptimizerPart) {
  OptimizerChain chain = optimizerChain(singleShootingChain(), midpointAndEndRecord());
  integrate(chain);
  const std::vector<TevoOutput::StageOutput> outputs = chain.metaData->getStageOutputs();
  ASSERT_EQ(outputs.size(), 2u);
  for (unsigned s = 0; s < 2; ++s) {
    const TevoOutput::OptimizerStageOutput own = chain.metaData->getStages()[s]->getStageOutput();
    ASSERT_EQ(outputs[s].optimizer.nonlinearConstraints.size(), 1u);
    EXPECT_EQ(outputs[s].optimizer.nonlinearConstraints[0].value, own.nonlinearConstraints[0].value);
    EXPECT_EQ(outputs[s].optimizer.objective.value, own.objective.value);
    EXPECT_FALSE(outputs[s].integrator.states.empty());
  }
}

}  // namespace
