// The linear constraint of a stage with free interval durations: the sum of
// the free durations d_free must keep the stage duration T = d_free + F
// (F: the fixed durations) within T's bounds, so
//   lower(T) - F <= sum of free durations <= upper(T) - F.
//
// Decay stage with p on two grids: the first lasts 2 (free duration), the
// second 3 (fixed); T has the bounds 4 and 10, so the linear row has one
// entry 1.0 in the free duration's column, the bounds 1 and 7, the value 2.

#include <gtest/gtest.h>

#include "OptimizerTestSupport.hpp"

using namespace optimizer_test;

namespace {

Stage twoGridStage(bool firstFree) {
  FactoryInput::IntegratorMetaDataInput input;
  input.eso = kit_test::loadModel("decay");
  input.controls = {stage_records::controlRecord(
      pIndex, {stage_records::gridRecord({0.0, 1.0}, {0.3}, 2.0, firstFree),
               stage_records::gridRecord({0.0, 1.0}, {0.6}, 3.0, false)})};
  // The stage duration keeps its bounds when it is free.
  input.duration = stage_records::durationRecord(5.0, FactoryInput::SENSITIVITY_FULL);
  input.duration.lowerBound = 4.0;
  input.duration.upperBound = 10.0;
  return buildStage(input);
}

TEST(LinearConstraint, BoundsTheFreeDurationsByTheStageDurationBounds) {
  Stage stage = twoGridStage(true);
  auto md =
      buildOptimizerMetaData(stage, {}, constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0));
  const OptimizerDimensions& dims = md->getDimensions();
  ASSERT_EQ(dims.numLinearConstraints, 1);
  ASSERT_EQ(dims.numDecisionVariables, 3);  // two grid values, one duration

  // The one entry sits in the column of the free duration (model index -2).
  std::vector<int> controlIndices;
  md->getDecisionVariableControlIndices(controlIndices);
  const auto duration = std::find(controlIndices.begin(), controlIndices.end(), -2);
  ASSERT_NE(duration, controlIndices.end());
  const int column = static_cast<int>(duration - controlIndices.begin());
  ASSERT_EQ(dims.linearJacobian->getNumRows(), 1);
  ASSERT_EQ(dims.linearJacobian->getNumCols(), 3);
  ASSERT_EQ(dims.linearJacobian->getNumNonZeroes(), 1);
  EXPECT_EQ(dims.linearJacobian->matrix->p[0], column);
  EXPECT_EQ(dims.linearJacobian->matrix->x[0], 1.0);

  utils::Array<double> lower(1), upper(1), value(1);
  md->getLinearConstraintBounds(lower, upper);
  md->getLinearConstraintValues(value);
  EXPECT_DOUBLE_EQ(lower[0], 1.0);
  EXPECT_DOUBLE_EQ(upper[0], 7.0);
  EXPECT_DOUBLE_EQ(value[0], 2.0);

  // The row follows the free duration, and its multiplier is kept.
  utils::Array<double> values(3);
  md->getDecisionVariableValues(values);
  values[static_cast<unsigned>(column)] = 2.5;
  md->setDecisionVariableValues(values);
  md->getLinearConstraintValues(value);
  EXPECT_DOUBLE_EQ(value[0], 2.5);
  EXPECT_DOUBLE_EQ(stage.metaData->getStageDurationParameter()->getValue(), 5.5);
  md->setLagrangeMultipliers(utils::Array<double>(0), array({0.75}));
  utils::Array<double> nonLinear(0), linear(1);
  md->getLagrangeMultipliers(nonLinear, linear);
  EXPECT_EQ(linear[0], 0.75);
}

TEST(LinearConstraint, WithoutFreeDurationsThereIsNoRowAndNothingIsWritten) {
  Stage stage = twoGridStage(false);
  auto md =
      buildOptimizerMetaData(stage, {}, constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0));
  const OptimizerDimensions& dims = md->getDimensions();
  EXPECT_EQ(dims.numLinearConstraints, 0);
  EXPECT_EQ(dims.linearJacobian->getNumRows(), 0);
  EXPECT_EQ(dims.linearJacobian->getNumNonZeroes(), 0);
  utils::Array<double> lower = array({-5.0}), upper = array({-5.0}), value = array({-5.0});
  md->getLinearConstraintBounds(lower, upper);
  md->getLinearConstraintValues(value);
  md->setLagrangeMultipliers(utils::Array<double>(0), array({3.0}));
  utils::Array<double> nonLinear(0), linear = array({-5.0});
  md->getLagrangeMultipliers(nonLinear, linear);
  EXPECT_EQ(lower[0], -5.0);
  EXPECT_EQ(upper[0], -5.0);
  EXPECT_EQ(value[0], -5.0);
  EXPECT_EQ(linear[0], -5.0);
}

}  // namespace
