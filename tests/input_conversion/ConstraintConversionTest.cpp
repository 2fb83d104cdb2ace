// Constraints: the variable by exact name, the time and multiplier rules,
// the stage grid they are counted on, the point-constraint times, and the
// expansion and merging of internal records. The converted records are also
// run through the constraint factory of the optimizer metadata, the reader
// they are made for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "metadata/optimizer/ConstraintFactory.hpp"

namespace {

using conversion_test::constraint;
using conversion_test::expectRaises;
using conversion_test::linearModel;
using conversion_test::stageRecord;
using Constraint = UserInput::ConstraintInput;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// -------------------------------------------------------------- names

TEST(VariableLookup, ExactCaseSensitiveFirstMatch) {
  // The names come back in the model's variable order, and lookup matches the exact string only.
  // With duplicates, the first match wins: in {"a", "b", "a"}, "a" resolves to 0.
  InputConverter converter;
  std::vector<std::string> names;
  converter.getVariableNames(names, linearModel());
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z", "w", "q", "u", "v"}));
  EXPECT_EQ(converter.getVariableIndex(names, "u"), conversion_test::uIndex);
  EXPECT_EQ(converter.getVariableIndex({"a", "b", "a"}, "a"), 0);
  // Lookup does no case folding, so "U" is not found even though "u" exists.
  expectRaises<VariableNotFoundException>([&] { converter.getVariableIndex(names, "U"); },
                                          "The variable name 'U' could not be found in the ESO.");
  // Lookup does no trimming, so a leading space makes " u" a name the model lacks.
  expectRaises<VariableNotFoundException>([&] { converter.getVariableIndex(names, " u"); },
                                          "The variable name ' u' could not be found in the ESO.");
  // An empty name gets its own exception, separate from an unknown one.
  expectRaises<MissingVariableNameException>([&] { converter.getVariableIndex(names, ""); },
                                             "A variable name was expected, but none was given.");
}

// ---------------------------------------------------------- stage grid

TEST(StageGrid, ControlPointsJoinedWithTheUserGrid) {
  InputConverter converter;
  // Four control intervals on a stage of duration 1 give five points at steps of 0.25, the ends
  // included.
  const std::vector<double> points = converter.getStageGridPoints(stageRecord(linearModel(), 4));
  EXPECT_EQ(points, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  // The user point 0.3 is merged in sorted order, which gives six points.
  EXPECT_EQ(converter.getStageGridPoints(stageRecord(linearModel(), 4, 1.0, {0.3})),
            (std::vector<double>{0.0, 0.25, 0.3, 0.5, 0.75, 1.0}));
}

// The user grid is normalised already; only the control points are divided
// by the stage duration. On a stage of duration 2, the user point 0.5 is the
// control point at stage time 1, not a new point at 0.25.
TEST(StageGrid, TheUserGridIsNotDividedByTheDuration) {
  InputConverter converter;
  const std::vector<double> points =
      converter.getStageGridPoints(stageRecord(linearModel(), 4, 2.0, {0.5}));
  // 0.5 is already a control point, so the result keeps five points and lists it only once.
  EXPECT_EQ(points, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
}

TEST(StageGrid, SubStepsOfTheControlGridsCount) {
  InputConverter converter;
  FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 2);
  // A resolution of 2 splits each of the two intervals in half, which gives the same five points
  // as four plain intervals.
  stage.controls[0].grids[0].pcresolution = 2;
  EXPECT_EQ(converter.getStageGridPoints(stage), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
}

// -------------------------------------------------- creating a record

TEST(ConstraintConversion, CopiesEveryFieldAndResolvesTheName) {
  InputConverter converter;
  // The helper sets the name, type and time. The remaining fields are set one by one below, so
  // each one can be checked as copied.
  Constraint c = constraint("z", Constraint::POINT, 0.4);
  c.lowerBound = -1.5;
  c.upperBound = 2.5;
  c.lowerScaling = -1.0;
  c.lagrangeMultiplier = 0.25;
  c.excludeZero = true;
  const FactoryInput::ConstraintInput r =
      converter.createConstraintInput(c, stageRecord(linearModel(), 4), linearModel());
  EXPECT_EQ(r.esoIndex, conversion_test::zIndex);
  EXPECT_EQ(r.lowerBound, -1.5);
  EXPECT_EQ(r.upperBound, 2.5);
  // Only the lower scaling is given. The upper one stays unset rather than taking a default.
  EXPECT_EQ(r.lowerScaling, std::optional<double>(-1.0));
  EXPECT_EQ(r.upperScaling, std::nullopt);
  EXPECT_EQ(r.timePoint, 0.4);
  EXPECT_EQ(r.lagrangeMultiplier, 0.25);
  // A scalar multiplier does not fill the vector.
  EXPECT_TRUE(r.lagrangeMultiplierVector.empty());
  EXPECT_EQ(r.type, FactoryInput::POINT);
  EXPECT_TRUE(r.excludeZero);
}

// One time value for the check, the verdict every constraint type must reach on it, and a name
// used for printing and for the test's suffix.
struct TimeCase {
  const char* name;
  double time;
  bool accepted;
};

// gtest prints a parameter with this overload, so failures show the case name instead of raw
// bytes.
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.name;
}

// Both ends of [0, 1] are accepted. A step of 1e-6 past either end is refused.
const TimeCase kTimes[] = {
    {"Start", 0.0, true},
    {"End", 1.0, true},
    {"Inside", 0.5, true},
    {"JustBeforeTheStart", -1e-6, false},
    {"JustAfterTheEnd", 1.0 + 1e-6, false},
    // A NaN would pass a test written as "below 0 or above 1".
    {"NotANumber", kNaN, false},
    {"Infinite", std::numeric_limits<double>::infinity(), false},
};

class ConstraintTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ConstraintTime, MustLieInTheStage) {
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 4);
  // Every type goes through the same range check, endpoint and multiple-shooting records included.
  for (Constraint::ConstraintType type :
       {Constraint::PATH, Constraint::POINT, Constraint::ENDPOINT, Constraint::MULTIPLE_SHOOTING}) {
    SCOPED_TRACE("type " + std::to_string(type));
    const Constraint c = constraint("x", type, GetParam().time);
    if (GetParam().accepted) {
      // An accepted time is stored unchanged.
      EXPECT_EQ(converter.createConstraintInput(c, stage, stage.eso).timePoint, GetParam().time);
    } else {
      expectRaises<TimePointNotAllowedException>(
          [&] { converter.createConstraintInput(c, stage, stage.eso); },
          "Time point for constraint must be between 0.0 and 1.0 (only scaled timepoints "
          "allowed)");
    }
  }
}

// The generated names become part of the test names, so each case name must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Times, ConstraintTime, ::testing::ValuesIn(kTimes),
                         [](const ::testing::TestParamInfo<TimeCase>& info) {
                           return std::string(info.param.name);
                         });

// 10 intervals: 11 grid points, 10 multipliers (the first point takes none).
TEST(ConstraintMultipliers, APathConstraintTakesOnePerStageGridInterval) {
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 10);
  // Ten intervals give eleven points. The multipliers are counted against the ten intervals, not
  // the eleven points.
  ASSERT_EQ(converter.getStageGridPoints(stage).size(), 11u);
  const std::vector<double> ten(10, 0.5);
  EXPECT_EQ(
      converter.createConstraintInput(constraint("x", Constraint::PATH, 0.0, ten), stage, stage.eso)
          .lagrangeMultiplierVector,
      ten);
  // Leaving the vector out entirely is allowed. Only a vector of the wrong length is refused.
  EXPECT_NO_THROW(
      converter.createConstraintInput(constraint("x", Constraint::PATH), stage, stage.eso));
  // 9 and 11 miss the count by one on either side. 1 shows that a single value is not spread over
  // the grid.
  for (std::size_t n : {9u, 11u, 1u}) {
    SCOPED_TRACE(std::to_string(n) + " multipliers");
    expectRaises<WrongNumberOfLagrangeMultipliersException>(
        [&] {
          converter.createConstraintInput(
              constraint("x", Constraint::PATH, 0.0, std::vector<double>(n, 0.5)), stage,
              stage.eso);
        },
        "Number of Lagrange multipliers for a path constraint does not match the number of total "
        "grid points of the stage.");
  }
}

// Point and endpoint records are refused as soon as any vector is present, even a one-element one.
TEST(ConstraintMultipliers, OnlyPathAndMultipleShootingRecordsMayCarryAVector) {
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 10);
  for (Constraint::ConstraintType type : {Constraint::POINT, Constraint::ENDPOINT}) {
    expectRaises<LagrangeMultiplierVectorForNonPathConstraintDefinedException>(
        [&] {
          converter.createConstraintInput(constraint("x", type, 1.0, {0.5}), stage, stage.eso);
        },
        "Error: Lagrange multiplier vector has been defined for a constraint that is no path "
        "constraint.");
  }
  // The length of a multiple-shooting vector is not checked against the grid: 1, 3 and 17 are all
  // kept as given.
  for (std::size_t n : {1u, 3u, 17u}) {
    EXPECT_EQ(converter
                  .createConstraintInput(constraint("x", Constraint::MULTIPLE_SHOOTING, 0.0,
                                                    std::vector<double>(n, 1.0)),
                                         stage, stage.eso)
                  .lagrangeMultiplierVector.size(),
              n);
  }
}

TEST(ConstraintConversion, ListsAreConvertedInOrderAndStopAtTheFirstFailure) {
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 4);
  // The output keeps the input order: the endpoint record on w comes first, then the path record
  // on x.
  const std::vector<FactoryInput::ConstraintInput> records = converter.createConstraintInputs(
      {constraint("w", Constraint::ENDPOINT), constraint("x", Constraint::PATH)}, stage, stage.eso);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].esoIndex, conversion_test::wIndex);
  EXPECT_EQ(records[0].type, FactoryInput::ENDPOINT);
  EXPECT_EQ(records[1].esoIndex, conversion_test::xIndex);
  // The second record fails, so the call throws and no partial list comes back. The third record's
  // bad time 2.0 is never checked, since the message is the one for the unknown name.
  expectRaises<VariableNotFoundException>(
      [&] {
        converter.createConstraintInputs(
            {constraint("x", Constraint::PATH), constraint("nothing", Constraint::PATH),
             constraint("x", Constraint::POINT, 2.0)},
            stage, stage.eso);
      },
      "The variable name 'nothing' could not be found in the ESO.");
}

// ------------------------------------------------ point-constraint times

TEST(PointConstraintTimes, DistinctAndAscendingFromPointConstraintsOnly) {
  InputConverter converter;
  // Only POINT records count. The path time 0.9 is ignored, the repeated 0.5 appears once, and the
  // result is sorted.
  EXPECT_EQ(
      converter.getPointConstraintTimes(
          {constraint("x", Constraint::POINT, 0.5), constraint("x", Constraint::PATH, 0.9),
           constraint("y", Constraint::POINT, 0.25), constraint("z", Constraint::POINT, 0.5)}),
      (std::vector<double>{0.25, 0.5}));
  // An endpoint record adds no time.
  EXPECT_TRUE(converter.getPointConstraintTimes({constraint("x", Constraint::ENDPOINT)}).empty());
  // An ordered set of times cannot hold a NaN; it is refused as a time.
  EXPECT_THROW(converter.getPointConstraintTimes({constraint("x", Constraint::POINT, kNaN)}),
               TimePointNotAllowedException);
  // The same [0, 1] range check applies here as when a record is created.
  EXPECT_THROW(converter.getPointConstraintTimes({constraint("x", Constraint::POINT, 1.5)}),
               TimePointNotAllowedException);
}

// ------------------------------------------------ expansion and merging

FactoryInput::ConstraintInput record(int esoIndex, double time, double lower, double upper) {
  // Builds a PATH record. The parameters here are ordered variable, time, bounds, which differs
  // from the argument order of the helper called.
  return stage_records::constraintRecord(FactoryInput::PATH, esoIndex, lower, upper, time);
}

// The first grid point gets no copy, so a grid of {0, 0.5, 1} gives copies at 0.5 and 1 only.
TEST(PathExpansion, OneCopyPerGridPointAfterTheFirst) {
  InputConverter converter;
  FactoryInput::ConstraintInput path = record(2, 0.0, -1.0, 1.0);
  path.lagrangeMultiplierVector = {3.0, 4.0};
  path.lagrangeMultiplier = 0.5;
  const std::vector<FactoryInput::ConstraintInput> copies =
      converter.expandPathConstraint(path, {0.0, 0.5, 1.0});
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].timePoint, 0.5);
  EXPECT_EQ(copies[1].timePoint, 1.0);
  // Each copy carries every other field unchanged, the whole multiplier vector included.
  for (const FactoryInput::ConstraintInput& copy : copies) {
    EXPECT_EQ(copy.esoIndex, 2);
    EXPECT_EQ(copy.type, FactoryInput::PATH);
    EXPECT_EQ(copy.lagrangeMultiplier, 0.5);
    EXPECT_EQ(copy.lagrangeMultiplierVector, (std::vector<double>{3.0, 4.0}));
  }
  // A grid with no points, or with only the first, gives no copies.
  EXPECT_TRUE(converter.expandPathConstraint(path, {}).empty());
  EXPECT_TRUE(converter.expandPathConstraint(path, {0.0}).empty());
}

// Three records on variable 1 at 0.5 merge into one. The lower bound is max(0, 2, 1) = 2 and the
// upper is min(10, 12, 8) = 8. The multiplier, scaling and type come from the first record, so the
// second's -9 and ENDPOINT are dropped.
TEST(ConstraintMerging, TheEarliestRecordKeepsTheTightestBounds) {
  InputConverter converter;
  FactoryInput::ConstraintInput first = record(1, 0.5, 0.0, 10.0);
  first.lagrangeMultiplier = 7.0;
  first.lowerScaling = 1.0;
  FactoryInput::ConstraintInput second = record(1, 0.5, 2.0, 12.0);
  second.lagrangeMultiplier = -9.0;
  second.type = FactoryInput::ENDPOINT;
  std::vector<FactoryInput::ConstraintInput> records{first, second, record(1, 0.5, 1.0, 8.0)};
  converter.mergeDuplicateConstraints(records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].lowerBound, 2.0);
  EXPECT_EQ(records[0].upperBound, 8.0);
  EXPECT_EQ(records[0].lagrangeMultiplier, 7.0);
  EXPECT_EQ(records[0].lowerScaling, std::optional<double>(1.0));
  EXPECT_EQ(records[0].type, FactoryInput::PATH);
}

// Seven records become five, each placed where its first record stood. Variable 1 at 0.5 joins
// [0,4] and [1,3] into [1,3]. Variable 2 at 0.5 joins [1,3] and [0,2] into [1,2]. The 0.5 + 1e-15
// record stays apart, and so does each NaN record, since NaN equals nothing.
TEST(ConstraintMerging, OnlySameVariableAndExactlySameTimeMerge) {
  InputConverter converter;
  std::vector<FactoryInput::ConstraintInput> records{
      record(1, 0.5, 0, 4),  record(2, 0.5, 1, 3),  record(1, 0.5 + 1e-15, 1, 3),
      record(1, kNaN, 0, 4), record(1, kNaN, 1, 3), record(1, 0.5, 1, 3),
      record(2, 0.5, 0, 2)};
  converter.mergeDuplicateConstraints(records);
  ASSERT_EQ(records.size(), 5u);
  const int variables[] = {1, 2, 1, 1, 1};
  const double lowers[] = {1, 1, 1, 0, 1};
  const double uppers[] = {3, 2, 3, 4, 3};
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(records[i].esoIndex, variables[i]);
    EXPECT_EQ(records[i].lowerBound, lowers[i]);
    EXPECT_EQ(records[i].upperBound, uppers[i]);
  }
  EXPECT_EQ(records[2].timePoint, 0.5 + 1e-15);
  EXPECT_TRUE(std::isnan(records[3].timePoint));
  EXPECT_TRUE(std::isnan(records[4].timePoint));
}

// ------------------------------------------------ the records' reader

// A path constraint converted with one multiplier per interval, laid out by
// the constraint factory on the same stage grid: one constraint per grid
// point, the given multipliers on the first ten, the last one starting at 0.
TEST(ConvertedConstraints, TheConstraintFactoryLaysThemOutOnTheCountedGrid) {
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 10);
  std::vector<double> multipliers;
  // The values 1 to 10 are all distinct, so each grid point's multiplier shows which entry it
  // received.
  for (int k = 1; k <= 10; ++k)
    multipliers.push_back(k);
  const FactoryInput::ConstraintInput path = converter.createConstraintInput(
      constraint("x", Constraint::PATH, 0.0, multipliers), stage, stage.eso);
  const std::vector<double> grid = converter.getStageGridPoints(stage);
  const std::vector<StatePointConstraint> constraints =
      ConstraintFactory().createConstraints({path}, grid);
  // One constraint per grid point: eleven here, one more than the number of multipliers given.
  ASSERT_EQ(constraints.size(), grid.size());
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    SCOPED_TRACE("grid point " + std::to_string(i));
    EXPECT_EQ(constraints[i].getTime(), grid[i]);
    EXPECT_EQ(constraints[i].getLagrangeMultiplier(), i < 10 ? multipliers[i] : 0.0);
  }
}

}  // namespace
