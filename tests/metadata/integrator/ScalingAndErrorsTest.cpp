/*
 * Runs scaleValue, scalingRange and unscaleValue over a table of Scaling bounds and checks that
 * unscaling inverts scaling. It also covers an upper bound of zero and a NaN lower bound. Finally
 * it checks that every metadata exception text starts with the MetaDataException prefix, including
 * after a copy through the base type.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/integrator/Scaling.hpp"

namespace {

struct ScalingCase {
  const char* name;
  std::optional<double> lower;
  std::optional<double> upper;
  double x;
  double expectedScaled;
  double expectedRange;
};

class ScalingTest : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(ScalingTest, ScalesAndUnscales) {
  const ScalingCase& c = GetParam();
  const Scaling s{c.lower, c.upper};
  EXPECT_DOUBLE_EQ(scaleValue(s, c.x), c.expectedScaled);
  EXPECT_DOUBLE_EQ(scalingRange(s), c.expectedRange);
  // unscaleValue is the inverse of scaleValue
  EXPECT_DOUBLE_EQ(unscaleValue(s, scaleValue(s, c.x)), c.x);
  EXPECT_DOUBLE_EQ(unscaleValue(s, c.expectedScaled), c.x);
}

// With two different bounds, x maps to (x - lower) / (upper - lower), e.g. (4 - 2) / 4 = 0.5.
// Equal bounds or an upper bound alone divide x by upper: 10 / 5 = 2 and 10 / 4 = 2.5. With no
// upper bound, x is unchanged and the range is 1. Each case name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScalingTest,
    ::testing::Values(ScalingCase{"none", std::nullopt, std::nullopt, 4.0, 4.0, 1.0},
                      ScalingCase{"onlyLower", 2.0, std::nullopt, 4.0, 4.0, 1.0},
                      ScalingCase{"range", 2.0, 6.0, 4.0, 0.5, 4.0},
                      ScalingCase{"rangeAtLower", 2.0, 6.0, 2.0, 0.0, 4.0},
                      ScalingCase{"rangeAtUpper", 2.0, 6.0, 6.0, 1.0, 4.0},
                      ScalingCase{"equalIsDivisor", 5.0, 5.0, 10.0, 2.0, 5.0},
                      ScalingCase{"onlyUpper", std::nullopt, 4.0, 10.0, 2.5, 4.0},
                      ScalingCase{"negativeRange", 6.0, 2.0, 4.0, 0.5, -4.0}),
    [](const ::testing::TestParamInfo<ScalingCase>& info) { return std::string(info.param.name); });

// An upper bound of 0 alone divides by zero and yields infinity rather than an error.
TEST(Scaling, UpperZeroFollowsFloatingPointDivision) {
  const Scaling s{std::nullopt, 0.0};
  EXPECT_TRUE(std::isinf(scaleValue(s, 1.0)));
  EXPECT_DOUBLE_EQ(scalingRange(s), 0.0);
}

// A NaN lower bound never compares equal to the upper one, so the two-bound formula runs and
// yields NaN.
TEST(Scaling, NanLowerDiffersFromUpper) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Scaling s{nan, 4.0};
  EXPECT_TRUE(std::isnan(scaleValue(s, 1.0)));
}

TEST(MetaDataErrors, TextsBeginWithFamilyPrefix) {
  const std::string prefix = "MetaDataException: ";
  EXPECT_STREQ(MetaDataException("abc").what(), "MetaDataException: abc");
  EXPECT_EQ(std::string(ModelHasConditionsException().what()),
            prefix + "Up to now handling of conditions is not implemented.");
  EXPECT_EQ(std::string(MassMatrixIsNotTimeInvariantException().what()),
            prefix + "Used a model with a non constant mass matrix,this cannot be handled by Tevo");
  EXPECT_EQ(std::string(InitialSectionException("xyz").what()), prefix + "xyz");
  EXPECT_EQ(std::string(MissingOutputException().what()),
            prefix + "output fields had fewer entries than expected.");
}

TEST(MetaDataErrors, CopiesKeepTheText) {
  try {
    throw InitialSectionException("lost?");
  } catch (const MetaDataException& e) {
    // Copying into the base type keeps the full prefixed text.
    MetaDataException copy = e;
    EXPECT_STREQ(copy.what(), "MetaDataException: lost?");
  }
}

} // namespace
