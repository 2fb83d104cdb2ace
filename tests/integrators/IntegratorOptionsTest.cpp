// Reading the Lumo and IDAS option texts.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/IntegratorInput.hpp"
#include "integrators/IntegratorInputException.hpp"
#include "integrators/IntegratorOptions.hpp"

namespace {

// Passes nullopt for all four step-control values and FAST_SENSITIVITIES, so only the option map
// varies between callers.
LumoOptions readLumo(const std::map<std::string, std::string>& options) {
  return readLumoOptions(options, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         FAST_SENSITIVITIES);
}

TEST(IntegratorInput, DefaultsMatchTheDocumentedRecord) {
  FactoryInput::IntegratorInput input;
  EXPECT_TRUE(input.integratorOptions.empty());
  // Unset step-control values stay empty in the input record, rather than taking a number.
  EXPECT_FALSE(input.orderDependentDivisor.has_value());
  EXPECT_FALSE(input.orderIndependentSafety.has_value());
  EXPECT_EQ(input.sensitivityStrategy, FAST_SENSITIVITIES);

  // An empty map gives every default; the comparisons are exact.
  const LumoOptions lumo = readLumo({});
  EXPECT_EQ(lumo.initialStepSize, 1e-3);
  EXPECT_EQ(lumo.absoluteTolerance, 1e-5);
  EXPECT_EQ(lumo.relativeTolerance, 1e-5);
  EXPECT_EQ(lumo.timeout, 0.0);
  // The reader is not given an order, so integrationOrder stays 0 until a creator sets it.
  EXPECT_EQ(lumo.integrationOrder, 0);

  const IdasOptions idas = readIdasOptions({});
  EXPECT_EQ(idas.relativeTolerance, 1e-6);
  EXPECT_EQ(idas.absoluteTolerance, 1e-6);
  EXPECT_EQ(idas.maxNumSteps, 100000);
  EXPECT_EQ(idas.maxNumStepsIC, 100);
  EXPECT_EQ(idas.sensMaxNonlinIters, 30);
  EXPECT_TRUE(idas.sensErrCon);
  EXPECT_FALSE(idas.sensitivityRelativeTolerance.has_value());
  EXPECT_FALSE(idas.sensitivityAbsoluteTolerance.has_value());
  EXPECT_EQ(idas.sensMethod, IdasOptions::STAGGERED);
}

// The unknown option is ignored, not refused. The four positional numbers land in the divisors and
// safety factors in the order 0.2, 0.3, 1.5, 1.1.
TEST(LumoOptions, ReadsEveryNumberAndCopiesTheStepControl) {
  const LumoOptions o = readLumoOptions({{"initial stepsize", "1e-4"},
                                         {"absolute tolerance", "2e-7"},
                                         {"relative tolerance", "3e-7"},
                                         {"timeout", "12.5"},
                                         {"unknown option", "whatever"}},
                                        0.2, 0.3, 1.5, 1.1, ERROR_CONTROLLED_SENSITIVITIES);
  EXPECT_EQ(o.initialStepSize, 1e-4);
  EXPECT_EQ(o.absoluteTolerance, 2e-7);
  EXPECT_EQ(o.relativeTolerance, 3e-7);
  EXPECT_EQ(o.timeout, 12.5);
  EXPECT_EQ(o.orderDependentDivisor, 0.2);
  EXPECT_EQ(o.orderIndependentDivisor, 0.3);
  EXPECT_EQ(o.orderDependentSafety, 1.5);
  EXPECT_EQ(o.orderIndependentSafety, 1.1);
  EXPECT_EQ(o.sensitivityStrategy, ERROR_CONTROLLED_SENSITIVITIES);
}

// What the error messages say an option needs.
const char* const kPositive =
    "a number greater than 0 within the range of a double, written whole with a decimal point";
// Used only by the IDAS tolerances, which accept 0, unlike the Lumo numbers that need kPositive.
const char* const kNonNegative =
    "a number of 0 or greater within the range of a double, written whole with a decimal point";
// Used only for the Lumo timeout, the one option allowed to be 0 or negative.
const char* const kSeconds =
    "a number within the range of a double (seconds; 0 or below: no limit), written whole with a "
    "decimal point";

// One value of one option. Both integrators read every number whole: a
// reader that took a leading number would make 1 of "1,0e-8" and 0 of
// "0x10" or of "1e-400" (below the range of a double).
struct NumberCase {
  const char* name;
  const char* option;
  const char* value;
  bool valid;
  // Read only for valid rows; refused rows carry 0.0.
  double expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

// Shared by the Lumo and IDAS rule tests. The IDAS test reinterprets the option column, so one row
// can be valid for one reader and refused by the other.
const NumberCase kNumberCases[] = {
    {"Plain", "initial stepsize", "0.01", true, 0.01},
    {"BlanksAround", "initial stepsize", "  2.5e-3 \t", true, 2.5e-3},
    {"PlusSign", "absolute tolerance", "+1e-7", true, 1e-7},
    {"SmallestNormalDouble", "absolute tolerance", "2.2250738585072014e-308", true,
     2.2250738585072014e-308},
    {"NegativeTimeoutMeansNoLimit", "timeout", "-1", true, -1.0},
    {"NegativeTolerance", "absolute tolerance", "-1e-6", false, 0.0},
    {"ZeroTolerance", "relative tolerance", "0", false, 0.0},
    {"ZeroStepSize", "initial stepsize", "0.0", false, 0.0},
    {"BelowTheRangeOfADouble", "relative tolerance", "1e-400", false, 0.0},
    {"AboveTheRangeOfADouble", "timeout", "1e400", false, 0.0},
    {"NotANumber", "absolute tolerance", "nan", false, 0.0},
    {"Infinity", "timeout", "inf", false, 0.0},
    {"TrailingLetter", "initial stepsize", "1e-3x", false, 0.0},
    {"Empty", "initial stepsize", "", false, 0.0},
    {"OnlyBlanks", "initial stepsize", "   ", false, 0.0},
    {"DecimalComma", "relative tolerance", "1,0e-8", false, 0.0},
    {"Hexadecimal", "absolute tolerance", "0x10", false, 0.0},
    {"Word", "initial stepsize", "small", false, 0.0},
    {"TwoNumbers", "initial stepsize", "1 2", false, 0.0},
    {"TwoSigns", "absolute tolerance", "+-1", false, 0.0},
};

// Any option name other than the first three falls through to the timeout. The table uses only
// these four names.
double lumoValue(const LumoOptions& o, const std::string& option) {
  if (option == "initial stepsize") return o.initialStepSize;
  if (option == "absolute tolerance") return o.absoluteTolerance;
  if (option == "relative tolerance") return o.relativeTolerance;
  return o.timeout;
}

class LumoNumberRule : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LumoNumberRule, AcceptsOnlyAWholeNumberInRange) {
  const NumberCase& c = GetParam();
  const std::map<std::string, std::string> options{{c.option, c.value}};
  if (c.valid) {
    // Exact equality: a whole accepted text must give the same double as the literal, for example
    // 2.2250738585072014e-308 at the bottom of the normal range.
    EXPECT_EQ(lumoValue(readLumo(options), c.option), c.expected);
    return;
  }
  try {
    readLumo(options);
    FAIL() << "no error for '" << c.value << "'";
  } catch (const IntegratorInputException&) {
    // The Lumo number error must not be an IntegratorInputException, even though the factory test
    // catches that class for refusals.
    FAIL() << "the Lumo number error is a plain InputException";
  } catch (const InputException& e) {
    // For example, row ZeroStepSize expects "Invalid numeric Lumo option 'initial stepsize':
    // '0.0'; expected a number greater than 0 …". Only the timeout rows use kSeconds.
    EXPECT_EQ(std::string(e.what()), std::string("Invalid numeric Lumo option '") + c.option +
                                         "': '" + c.value + "'; expected " +
                                         (std::string(c.option) == "timeout" ? kSeconds
                                                                             : kPositive) +
                                         ".");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LumoNumberRule, ::testing::ValuesIn(kNumberCases),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

// IDAS reads its two tolerances by the same rule, except that a tolerance of
// 0 (a purely relative or purely absolute error test) is one IDAS accepts.
class IdasNumberRule : public ::testing::TestWithParam<NumberCase> {};

TEST_P(IdasNumberRule, AcceptsOnlyAWholeNumberInRange) {
  const NumberCase& c = GetParam();
  // Only "relative tolerance" rows keep their option. Initial-stepsize and timeout rows are sent
  // to "absolute tolerance", so every row tests one of IDAS's two tolerances.
  const std::string option = std::string(c.option) == "relative tolerance" ? "relative tolerance"
                                                                            : "absolute tolerance";
  // The timeout's own range does not apply to a tolerance.
  const bool zero = std::string(c.name) == "ZeroTolerance" || std::string(c.name) == "ZeroStepSize";
  // Timeout rows that Lumo accepts are refused here. For example, "-1" is a valid timeout but, as
  // an absolute tolerance, fails kNonNegative.
  const bool valid = (c.valid && std::string(c.option) != "timeout") || zero;
  const std::map<std::string, std::string> options{{option, c.value}};
  if (valid) {
    const IdasOptions o = readIdasOptions(options);
    EXPECT_EQ(option == "relative tolerance" ? o.relativeTolerance : o.absoluteTolerance,
              zero ? 0.0 : c.expected);
    return;
  }
  try {
    readIdasOptions(options);
    FAIL() << "no error for '" << c.value << "'";
  } catch (const FalseOptionInputException& e) {
    EXPECT_EQ(std::string(e.what()), "'" + std::string(c.value) +
                                         "' is no valid input for option " + option +
                                         "; expected " + kNonNegative + ".");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdasNumberRule, ::testing::ValuesIn(kNumberCases),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

TEST(IdasOptions, ReadsTheRelativeToleranceAndTheSensitivityMethod) {
  IdasOptions o = readIdasOptions(
      {{"relative tolerance", "2e-5"}, {"forward sensitivity method", "simultaneous"}});
  EXPECT_EQ(o.relativeTolerance, 2e-5);
  EXPECT_EQ(o.sensMethod, IdasOptions::SIMULTANEOUS);
  o = readIdasOptions({{"forward sensitivity method", "staggered"}});
  EXPECT_EQ(o.sensMethod, IdasOptions::STAGGERED);
  // IDAS ignores the Lumo option names even with non-numeric values, and the method stays at its
  // default, STAGGERED.
  EXPECT_EQ(readIdasOptions({{"initial stepsize", "x"}, {"timeout", "y"}}).sensMethod,
            IdasOptions::STAGGERED);
}

TEST(IdasOptions, RefusesAnyOtherSensitivityMethodSpelling) {
  // The value is quoted as written, so that blanks around it show.
  for (const char* value : {"Simultaneous", "stag gered", "", " ", "STAGGERED", "staggered."}) {
    try {
      readIdasOptions({{"forward sensitivity method", value}});
      ADD_FAILURE() << "accepted '" << value << "'";
    } catch (const FalseOptionInputException& e) {
      // Unlike the numeric refusals, a wrong method word gets no "; expected …" tail.
      EXPECT_EQ(std::string(e.what()), "'" + std::string(value) +
                                           "' is no valid input for option forward sensitivity "
                                           "method");
    }
  }
}

// Blanks around an option's name or value are no part of it: the words and
// numbers are read without them.
TEST(IntegratorOptionTexts, AreReadWithoutTheBlanksAroundThem) {
  // The names and values are trimmed before they are matched: " simultaneous " and "off\t" are
  // read as the bare words.
  const IdasOptions idas = readIdasOptions({{" forward sensitivity method ", " simultaneous "},
                                            {"sensitivity error control", "off\t"},
                                            {"relative tolerance ", " 2e-5"}});
  EXPECT_EQ(idas.sensMethod, IdasOptions::SIMULTANEOUS);
  EXPECT_FALSE(idas.sensErrCon);
  EXPECT_EQ(idas.relativeTolerance, 2e-5);
  EXPECT_EQ(readIdasOptions({{"forward sensitivity method", "staggered "}}).sensMethod,
            IdasOptions::STAGGERED);
  EXPECT_TRUE(readIdasOptions({{"sensitivity error control", "on "}}).sensErrCon);

  // "30" is accepted without a decimal point and read as 30.0.
  const LumoOptions lumo = readLumo({{"\tinitial stepsize", "1e-4"}, {" timeout ", "30"}});
  EXPECT_EQ(lumo.initialStepSize, 1e-4);
  EXPECT_EQ(lumo.timeout, 30.0);
}

// Two names that are one option once their blanks are gone: either value
// would silently win. Both readers refuse them, naming both as written.
TEST(IntegratorOptionTexts, TwoNamesOfOneOptionAreRefusedNamingBoth) {
  // std::map keeps both keys because they differ as strings. Only after trimming do they name one
  // option.
  const std::map<std::string, std::string> options{{"relative tolerance", "1e-6"},
                                                   {"relative tolerance ", "1e-8"}};
  const std::string message =
      "The integrator options 'relative tolerance' and 'relative tolerance ' name the same "
      "option; give it once.";
  // Both readers must refuse with an IntegratorInputException carrying the same text.
  for (bool lumo : {true, false}) {
    try {
      if (lumo)
        readLumo(options);
      else
        readIdasOptions(options);
      // ADD_FAILURE lets the loop go on, so the other reader is still checked.
      ADD_FAILURE() << (lumo ? "Lumo" : "IDAS") << " accepted both";
    } catch (const IntegratorInputException& e) {
      EXPECT_EQ(std::string(e.what()), message) << (lumo ? "Lumo" : "IDAS");
    }
  }
}

// The sensitivity tolerances are optional and set only when given. " 2e-3 " is trimmed like the
// state tolerances.
TEST(IdasOptions, ReadsTheSensitivitiesErrorTestAndTheirOwnTolerances) {
  const IdasOptions o = readIdasOptions({{"sensitivity absolute tolerance", "1e-4"},
                                         {"sensitivity relative tolerance", " 2e-3 "},
                                         {"sensitivity error control", "off"}});
  EXPECT_EQ(o.sensitivityAbsoluteTolerance, 1e-4);
  EXPECT_EQ(o.sensitivityRelativeTolerance, 2e-3);
  EXPECT_FALSE(o.sensErrCon);
  EXPECT_TRUE(readIdasOptions({{"sensitivity error control", "on"}}).sensErrCon);

  // The tolerances follow the whole-text rule of the states' tolerances.
  const std::string number =
      "; expected a number of 0 or greater within the range of a double, written whole with a "
      "decimal point.";
  // A numeric refusal ends with the kNonNegative tail. The error-control words take no tail, and
  // only the exact lowercase "on" and "off" pass.
  const struct {
    const char* name;
    const char* value;
    std::string expected;
  } refused[] = {{"sensitivity absolute tolerance", "tight", number},
                 {"sensitivity relative tolerance", "", number},
                 {"sensitivity relative tolerance", "2e-3 per column", number},
                 {"sensitivity absolute tolerance", "-1e-4", number},
                 {"sensitivity error control", "On", ""},
                 {"sensitivity error control", "true", ""}};
  for (const auto& c : refused) {
    try {
      readIdasOptions({{c.name, c.value}});
      ADD_FAILURE() << c.name << " accepted '" << c.value << "'";
    } catch (const FalseOptionInputException& e) {
      EXPECT_EQ(std::string(e.what()),
                "'" + std::string(c.value) + "' is no valid input for option " + c.name +
                    c.expected);
    }
  }
}

struct ColumnCase {
  double absoluteTolerance;
  double relativeTolerance;
  int maxColumn;
};

// The column falls as the tolerances loosen: 1e-12 gives 7, 1e-8 gives 5, 1e-6 gives 3, 1e-4 gives
// 2 and 0.5 gives 1. The results stay between 1 and 9, including at zero, negative, NaN and
// infinite inputs.
TEST(ForwardIntegratorLumo, MaximalColumnFollowsTheTolerances) {
  const ColumnCase table[] = {
      {1e-5, 1e-5, 3}, {1e-12, 1e-12, 7}, {0.5, 0.5, 1}, {5e-21, 5e-21, 9}, {1e-8, 1e-8, 5},
      {1e-4, 1e-4, 2}, {1e-6, 1e-6, 3},
      // Sums outside the range of the formula: zero is the limit of tight
      // tolerances, infinity that of loose ones, a negative sum (log10 NaN)
      // is treated as zero.
      {0.0, 0.0, 9}, {0.0, 1e-300, 9}, {std::numeric_limits<double>::infinity(), 1e-6, 1},
      {1e300, 1e300, 1}, {-1.0, -1.0, 9}, {std::numeric_limits<double>::quiet_NaN(), 1e-6, 9}};
  for (const ColumnCase& c : table) {
    // EXPECT_EQ keeps the loop going, and the streamed tolerances identify each failing row.
    EXPECT_EQ(ForwardIntegratorLumo::maxColumnForTolerances(c.absoluteTolerance,
                                                            c.relativeTolerance),
              c.maxColumn)
        << "atol " << c.absoluteTolerance << ", rtol " << c.relativeTolerance;
  }
}

}  // namespace
