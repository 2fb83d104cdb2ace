// The constraint factory: path expansion, end points, merging of coincident
// records and sorting. (Its refusal of scalings of range 0:
// ScaledFormsTest.cpp.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OptimizerTestSupport.hpp"

namespace {

using FactoryInput::ConstraintInput;
using optimizer_test::constraintRecord;

// The stage grid handed to createConstraints: a path record expands onto each of its five points,
// and an end-point record takes its last value, 1.0, whatever time the record gives (0.3 in the
// end-point case).
const std::vector<double> kGrid{0.0, 0.25, 0.5, 0.75, 1.0};

// What a created constraint holds, for comparison in one go.
struct Expected {
  int esoIndex;
  double time;
  double lower;
  double upper;
  double multiplier;
};

// One table row: the records given to the factory and the constraints it must return, in the order
// it returns them.
struct FactoryCase {
  const char* name;
  std::vector<ConstraintInput> records;
  std::vector<Expected> expected;
};

// A path record on variable 2 with bounds [-1, 1] and scalar multiplier 7. An empty vector leaves
// each expanded point at 7; a vector of four gives the points 1, 2, 3, 4 in grid order, after
// dropping 0 when excludeZero is set, and a point with no entry left gets 0.
ConstraintInput pathWith(std::vector<double> multipliers, bool excludeZero) {
  ConstraintInput r = constraintRecord(FactoryInput::PATH, 2, -1.0, 1.0, 0.0, 7.0);
  r.lagrangeMultiplierVector = std::move(multipliers);
  r.excludeZero = excludeZero;
  return r;
}

// Each expected list is sorted by time, with record order kept at equal times; coincident records
// on one variable appear once, with the tightest bounds and the multiplier of larger magnitude.
const FactoryCase kCases[] = {
    {"EmptyListGivesNoConstraints", {}, {}},
    {"EndPointMovesToTheStageEnd",
     {constraintRecord(FactoryInput::ENDPOINT, 1, 0.0, 2.0, 0.3, 1.5)},
     {{1, 1.0, 0.0, 2.0, 1.5}}},
    {"PathOnEveryGridPointWithItsScalarMultiplier",
     {pathWith({}, false)},
     {{2, 0.0, -1, 1, 7.0},
      {2, 0.25, -1, 1, 7.0},
      {2, 0.5, -1, 1, 7.0},
      {2, 0.75, -1, 1, 7.0},
      {2, 1.0, -1, 1, 7.0}}},
    {"PathExcludingZero",
     {pathWith({}, true)},
     {{2, 0.25, -1, 1, 7.0}, {2, 0.5, -1, 1, 7.0}, {2, 0.75, -1, 1, 7.0}, {2, 1.0, -1, 1, 7.0}}},
    {"PathExcludingZeroTakesOneMultiplierPerRemainingPoint",
     {pathWith({1, 2, 3, 4}, true)},
     {{2, 0.25, -1, 1, 1}, {2, 0.5, -1, 1, 2}, {2, 0.75, -1, 1, 3}, {2, 1.0, -1, 1, 4}}},
    // One multiplier short of the grid: the last point starts from 0.
    {"PathOneMultiplierShortStartsTheLastPointAtZero",
     {pathWith({1, 2, 3, 4}, false)},
     {{2, 0.0, -1, 1, 1},
      {2, 0.25, -1, 1, 2},
      {2, 0.5, -1, 1, 3},
      {2, 0.75, -1, 1, 4},
      {2, 1.0, -1, 1, 0.0}}},
    {"PointAndEndPointOnOneVariableMergeToTheTightestBounds",
     {constraintRecord(FactoryInput::POINT, 1, 0.0, 5.0, 1.0),
      constraintRecord(FactoryInput::ENDPOINT, 1, 1.0, 9.0)},
     {{1, 1.0, 1.0, 5.0, 0.0}}},
    {"SameTimeOnOtherVariablesStaysApart",
     {constraintRecord(FactoryInput::POINT, 1, 0, 1, 0.5),
      constraintRecord(FactoryInput::POINT, 3, 0, 1, 0.5)},
     {{1, 0.5, 0, 1, 0}, {3, 0.5, 0, 1, 0}}},
    {"LargerMultiplierWinsInEitherOrder",
     {constraintRecord(FactoryInput::POINT, 1, 0, 1, 0.5, 2.0),
      constraintRecord(FactoryInput::POINT, 1, 0, 1, 0.5, -3.0),
      constraintRecord(FactoryInput::POINT, 4, 0, 1, 0.5, -3.0),
      constraintRecord(FactoryInput::POINT, 4, 0, 1, 0.5, 2.0)},
     {{1, 0.5, 0, 1, -3.0}, {4, 0.5, 0, 1, -3.0}}},
    {"TiesKeepTheEarlierMultiplier",
     {constraintRecord(FactoryInput::POINT, 1, 0, 1, 0.5, 2.0),
      constraintRecord(FactoryInput::POINT, 1, 0, 1, 0.5, -2.0)},
     {{1, 0.5, 0, 1, 2.0}}},
    {"SortedByTimeKeepingTheRecordOrderAtEqualTimes",
     {constraintRecord(FactoryInput::POINT, 5, 0, 1, 0.75),
      constraintRecord(FactoryInput::POINT, 6, 0, 1, 0.25),
      constraintRecord(FactoryInput::ENDPOINT, 7, 0, 1),
      constraintRecord(FactoryInput::POINT, 8, 0, 1, 0.25)},
     {{6, 0.25, 0, 1, 0}, {8, 0.25, 0, 1, 0}, {5, 0.75, 0, 1, 0}, {7, 1.0, 0, 1, 0}}},
};

class ConstraintFactoryCases : public ::testing::TestWithParam<FactoryCase> {};

// Exact comparison is used because every expected time and bound is either copied from a record or
// a grid value, and all of them are exact in binary.
TEST_P(ConstraintFactoryCases, CreatesThePointConstraints) {
  const FactoryCase& c = GetParam();
  ConstraintFactory factory;
  const std::vector<StatePointConstraint> constraints = factory.createConstraints(c.records, kGrid);
  ASSERT_EQ(constraints.size(), c.expected.size());
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    // Labels each failure with the index of the constraint that differs.
    SCOPED_TRACE("constraint " + std::to_string(i));
    EXPECT_EQ(constraints[i].getEsoIndex(), c.expected[i].esoIndex);
    EXPECT_EQ(constraints[i].getTime(), c.expected[i].time);
    EXPECT_EQ(constraints[i].getLowerBound(), c.expected[i].lower);
    EXPECT_EQ(constraints[i].getUpperBound(), c.expected[i].upper);
    EXPECT_EQ(constraints[i].getLagrangeMultiplier(), c.expected[i].multiplier);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, ConstraintFactoryCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FactoryCase>& info) {
                           return std::string(info.param.name);
                         });

// A point record 1e-13 from the path point merges with it. The path's type, excludeZero and time
// survive; the bounds become the intersection, [0, 3] with [-1, 1] giving [0, 1]; and -9 outweighs
// the path's 7 by magnitude.
TEST(ConstraintFactoryMerging, APathPointAbsorbsACoincidentPointRecord) {
  ConstraintInput path = pathWith({}, true);
  // The path's time is set here so that it lies within the merge tolerance of the point record.
  path.timePoint = 0.5;
  std::vector<ConstraintInput> records{
      constraintRecord(FactoryInput::POINT, 2, 0.0, 3.0, 0.5 + 1e-13, -9.0), path};
  // Merging rewrites the vector in place, so the result is read back from records.
  ConstraintFactory().mergeCoincidentConstraints(records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, FactoryInput::PATH);
  EXPECT_TRUE(records[0].excludeZero);
  EXPECT_EQ(records[0].timePoint, 0.5);
  EXPECT_EQ(records[0].lowerBound, 0.0);
  EXPECT_EQ(records[0].upperBound, 1.0);
  EXPECT_EQ(records[0].lagrangeMultiplier, -9.0);
}

// Together with the 1e-13 case, this places the merge tolerance between 1e-13 and 1e-11.
TEST(ConstraintFactoryMerging, TimesFartherApartThanTheToleranceStayApart) {
  std::vector<ConstraintInput> records{constraintRecord(FactoryInput::POINT, 2, 0, 1, 0.5),
                                       constraintRecord(FactoryInput::POINT, 2, 0, 1, 0.5 + 1e-11)};
  ConstraintFactory().mergeCoincidentConstraints(records);
  EXPECT_EQ(records.size(), 2u);
}

// Both scalings come back as engaged optionals that hold the record's values.
TEST(ConstraintFactoryCreation, CopiesEveryFieldOfTheRecord) {
  ConstraintInput r = constraintRecord(FactoryInput::POINT, 3, -2.0, 4.0, 0.25, 0.125);
  r.lowerScaling = 1.0;
  r.upperScaling = 5.0;
  const StatePointConstraint c = ConstraintFactory().createStatePointConstraint(r);
  EXPECT_EQ(c.getEsoIndex(), 3);
  EXPECT_EQ(c.getTime(), 0.25);
  EXPECT_EQ(c.getLowerBound(), -2.0);
  EXPECT_EQ(c.getUpperBound(), 4.0);
  EXPECT_EQ(c.getLowerScaling(), std::optional<double>(1.0));
  EXPECT_EQ(c.getUpperScaling(), std::optional<double>(5.0));
  EXPECT_EQ(c.getLagrangeMultiplier(), 0.125);
}

// The same record is reused, so the second call carries lowerScaling 0 together with upperScaling
// 2.
TEST(ConstraintScalingAccepted, ALowerScalingAloneOrADistinctPairIsFine) {
  ConstraintInput r = constraintRecord(FactoryInput::POINT, 3, 0.0, 1.0, 0.5);
  r.lowerScaling = 0.0;
  EXPECT_NO_THROW(ConstraintFactory().createStatePointConstraint(r));
  r.upperScaling = 2.0;
  EXPECT_NO_THROW(ConstraintFactory().createStatePointConstraint(r));
}

}  // namespace
