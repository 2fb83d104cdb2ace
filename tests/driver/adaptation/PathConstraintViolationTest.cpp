// The violation of path constraints along a trajectory: the integrated
// excess over the bounds, with the right-hand value on each step (the first
// point is not examined), and the times of the largest excess.
//
// The trajectories are hand-made, so each sum is a few products written out
// in its case.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedIterations.hpp"
#include "driver/adaptation/PathConstraintViolation.hpp"
#include "fixtures/log_channels/TextChannel.hpp"

namespace {

constexpr int kXIndex = 0, kYIndex = 1;
constexpr double kNoBound = 1e300;
// The sums are short sums of products of binary fractions.
constexpr double kSumTolerance = 1e-14;

using iteration_test::trajectory;

FactoryInput::ConstraintInput constraint(int esoIndex, double lower, double upper,
                                         int type = FactoryInput::PATH) {
  FactoryInput::ConstraintInput c;
  c.esoIndex = esoIndex;
  c.lowerBound = lower;
  c.upperBound = upper;
  c.type = type;
  return c;
}

// The trajectory of the acceptance case: 1, 1, 1.5, 1.5 at 0, 0.5, 0.75, 1.
const TevoOutput::StateOutput kStep = trajectory(kXIndex, {0, 0.5, 0.75, 1}, {1, 1, 1.5, 1.5});

struct ViolationCase {
  std::string name;
  std::vector<TevoOutput::StateOutput> trajectories;
  std::vector<FactoryInput::ConstraintInput> constraints;
  double sum;
  double lowerTime;
  double upperTime;
};

std::ostream& operator<<(std::ostream& out, const ViolationCase& c) { return out << c.name; }

class Violation : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(Violation, SumAndTimes) {
  const ViolationCase& c = GetParam();
  const StageViolation v =
      measurePathConstraintViolation(c.trajectories, c.constraints, 0, nullptr);
  EXPECT_NEAR(v.sum, c.sum, kSumTolerance);
  EXPECT_DOUBLE_EQ(v.lowerExcessTime, c.lowerTime);
  EXPECT_DOUBLE_EQ(v.upperExcessTime, c.upperTime);
}

INSTANTIATE_TEST_SUITE_P(
    PathConstraintViolation, Violation,
    ::testing::Values(
        // 0.5 * 0.25 at 0.75 and at 1; the first largest excess stays.
        ViolationCase{"UpperBound", {kStep}, {constraint(kXIndex, -kNoBound, 1.0)}, 0.25, 0.0,
                      0.75},
        // Below 1.25 by 0.25 at 0 (not examined), 0.5; the lower excess
        // 0.25 * 0.5 at 0.5.
        ViolationCase{"LowerBound", {kStep}, {constraint(kXIndex, 1.25, kNoBound)}, 0.125, 0.5,
                      0.0},
        // Both sides: 0.125 below 1.125 at 0.5; 0.375 above 1.125 at 0.75
        // and 1 (0.375 * 0.25 each).
        ViolationCase{"BothBounds", {kStep}, {constraint(kXIndex, 1.125, 1.125)},
                      0.125 * 0.5 + 2 * 0.375 * 0.25, 0.5, 0.75},
        // The default bounds never contribute.
        ViolationCase{"DefaultBounds", {kStep}, {constraint(kXIndex, -kNoBound, kNoBound)}, 0.0,
                      0.0, 0.0},
        // A violation only at the first point does not count.
        ViolationCase{"FirstPointNotExamined",
                      {trajectory(kXIndex, {0, 0.5, 1}, {5, 0, 0})},
                      {constraint(kXIndex, -kNoBound, 1.0)},
                      0.0, 0.0, 0.0},
        // Two path constraints on one variable count twice, both against
        // the later one's bounds.
        ViolationCase{"TwoConstraintsOnOneVariable",
                      {kStep},
                      {constraint(kXIndex, -kNoBound, 0.0), constraint(kXIndex, -kNoBound, 1.0)},
                      0.5, 0.0, 0.75},
        // Point and endpoint constraints take no part.
        ViolationCase{"OnlyPathConstraints",
                      {kStep},
                      {constraint(kXIndex, -kNoBound, 1.0, FactoryInput::POINT),
                       constraint(kXIndex, -kNoBound, 1.0, FactoryInput::ENDPOINT)},
                      0.0, 0.0, 0.0},
        // The first trajectory of the variable is read; times are
        // normalised by its last time (stage duration 2).
        ViolationCase{"FirstTrajectoryNormalised",
                      {trajectory(kYIndex, {0, 1}, {9, 9}),
                       trajectory(kXIndex, {0, 1, 2}, {0, 3, 0}),
                       trajectory(kXIndex, {0, 1, 2}, {0, 0, 0})},
                      {constraint(kXIndex, -kNoBound, 1.0)},
                      2.0, 0.0, 0.5}),
    [](const ::testing::TestParamInfo<ViolationCase>& info) { return info.param.name; });

TEST(PathConstraintViolation, TimesOfTheLargestExcessExceptZero) {
  StageViolation v;
  EXPECT_TRUE(v.violationTimes().empty());
  v.upperExcessTime = 0.75;
  v.lowerExcessTime = 0.5;
  EXPECT_EQ(v.violationTimes(), (std::set<double>{0.5, 0.75}));
}

TEST(PathConstraintViolation, CollectsPathConstraintsInOrder) {
  const std::vector<FactoryInput::ConstraintInput> constraints{
      constraint(kYIndex, 0, 1), constraint(kXIndex, 2, 3, FactoryInput::ENDPOINT),
      constraint(kXIndex, 4, 5), constraint(kYIndex, 6, 7)};
  EXPECT_EQ(collectPathConstraintIndices(constraints), (std::vector<int>{kYIndex, kXIndex, kYIndex}));
  const std::map<unsigned, std::vector<double>> bounds = collectPathConstraintBounds(constraints);
  EXPECT_EQ(bounds, (std::map<unsigned, std::vector<double>>{{kXIndex, {4, 5}}, {kYIndex, {6, 7}}}));
}

// A constrained variable without a trajectory is not checked against
// another variable's trajectory: it is skipped with a warning, and so is a
// stage without trajectories.
TEST(PathConstraintViolation, MissingTrajectoriesAreSkippedWithAWarning) {
  auto channel = std::make_shared<TextChannel>(3);
  auto logger = std::make_shared<Logger>();
  logger->setChannel(0, channel);
  // y violates its bound of 0 everywhere; x has no trajectory.
  const std::vector<TevoOutput::StateOutput> onlyY{trajectory(kYIndex, {0, 1}, {5, 5})};
  const StageViolation v = measurePathConstraintViolation(
      onlyY, {constraint(kXIndex, -kNoBound, 0.0)}, 2, logger);
  EXPECT_EQ(v.sum, 0.0);
  EXPECT_EQ(channel->text,
            "Intermediate constraint check: stage 3 has no trajectory of the path-constrained "
            "variable with index 0; its path constraint is not checked.\n");

  channel->text.clear();
  const StageViolation none =
      measurePathConstraintViolation({}, {constraint(kXIndex, -kNoBound, 0.0)}, 1, logger);
  EXPECT_EQ(none.sum, 0.0);
  EXPECT_EQ(channel->text,
            "Intermediate constraint check: stage 2 has no state trajectories; its path "
            "constraints are not checked.\n");

  // Without path constraints there is nothing to report.
  channel->text.clear();
  measurePathConstraintViolation({}, {constraint(kXIndex, 0, 1, FactoryInput::ENDPOINT)}, 1,
                                 logger);
  EXPECT_EQ(channel->text, "");
}

}  // namespace
