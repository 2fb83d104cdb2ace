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

LumoOptions readLumo(const std::map<std::string, std::string>& options) {
  return readLumoOptions(options, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         FAST_SENSITIVITIES);
}

TEST(IntegratorInput, DefaultsMatchTheDocumentedRecord) {
  FactoryInput::IntegratorInput input;
  EXPECT_TRUE(input.integratorOptions.empty());
  EXPECT_FALSE(input.orderDependentDivisor.has_value());
  EXPECT_FALSE(input.orderIndependentSafety.has_value());
  EXPECT_EQ(input.sensitivityStrategy, FAST_SENSITIVITIES);

  const LumoOptions lumo = readLumo({});
  EXPECT_EQ(lumo.initialStepSize, 1e-3);
  EXPECT_EQ(lumo.absoluteTolerance, 1e-5);
  EXPECT_EQ(lumo.relativeTolerance, 1e-5);
  EXPECT_EQ(lumo.timeout, 0.0);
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

struct LumoNumberCase {
  const char* name;
  const char* value;
  bool valid;
  double expected;
};

void PrintTo(const LumoNumberCase& c, std::ostream* os) { *os << c.name; }


class LumoNumberRule : public ::testing::TestWithParam<LumoNumberCase> {};

TEST_P(LumoNumberRule, AcceptsOnlyAWholeNumberText) {
  const LumoNumberCase& c = GetParam();
  const std::map<std::string, std::string> options{{"initial stepsize", c.value}};
  if (c.valid) {
    EXPECT_EQ(readLumo(options).initialStepSize, c.expected);
    return;
  }
  try {
    readLumo(options);
    FAIL() << "no error for '" << c.value << "'";
  } catch (const IntegratorInputException&) {
    FAIL() << "the Lumo number error is a plain InputException";
  } catch (const InputException& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("Invalid numeric Lumo option 'initial stepsize': ") + c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LumoNumberRule,
    ::testing::Values(LumoNumberCase{"plain", "0.01", true, 0.01},
                      LumoNumberCase{"blanks_around", "  2.5e-3 \t", true, 2.5e-3},
                      LumoNumberCase{"negative", "-1", true, -1.0},
                      LumoNumberCase{"trailing_letter", "1e-3x", false, 0.0},
                      LumoNumberCase{"empty", "", false, 0.0},
                      LumoNumberCase{"only_blanks", "   ", false, 0.0},
                      LumoNumberCase{"decimal_comma", "0,5", false, 0.0},
                      LumoNumberCase{"word", "small", false, 0.0},
                      LumoNumberCase{"two_numbers", "1 2", false, 0.0}),
    [](const ::testing::TestParamInfo<LumoNumberCase>& info) { return info.param.name; });

struct IdasNumberCase {
  const char* name;
  const char* value;
  bool valid;
  double expected;
};

void PrintTo(const IdasNumberCase& c, std::ostream* os) { *os << c.name; }


class IdasNumberRule : public ::testing::TestWithParam<IdasNumberCase> {};

TEST_P(IdasNumberRule, NeedsOnlyALeadingNumber) {
  const IdasNumberCase& c = GetParam();
  const std::map<std::string, std::string> options{{"absolute tolerance", c.value}};
  if (c.valid) {
    EXPECT_EQ(readIdasOptions(options).absoluteTolerance, c.expected);
    return;
  }
  try {
    readIdasOptions(options);
    FAIL() << "no error for '" << c.value << "'";
  } catch (const FalseOptionInputException& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(c.value) + " is no valid input for option absolute tolerance");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdasNumberRule,
    ::testing::Values(IdasNumberCase{"plain", "1e-8", true, 1e-8},
                      IdasNumberCase{"leading_blanks", "  3e-7", true, 3e-7},
                      IdasNumberCase{"number_then_letters", "1e-7abc", true, 1e-7},
                      IdasNumberCase{"starts_with_letter", "abc", false, 0.0},
                      IdasNumberCase{"empty", "", false, 0.0}),
    [](const ::testing::TestParamInfo<IdasNumberCase>& info) { return info.param.name; });

TEST(IdasOptions, ReadsTheRelativeToleranceAndTheSensitivityMethod) {
  IdasOptions o = readIdasOptions(
      {{"relative tolerance", "2e-5"}, {"forward sensitivity method", "simultaneous"}});
  EXPECT_EQ(o.relativeTolerance, 2e-5);
  EXPECT_EQ(o.sensMethod, IdasOptions::SIMULTANEOUS);
  o = readIdasOptions({{"forward sensitivity method", "staggered"}});
  EXPECT_EQ(o.sensMethod, IdasOptions::STAGGERED);
  EXPECT_EQ(readIdasOptions({{"initial stepsize", "x"}, {"timeout", "y"}}).sensMethod,
            IdasOptions::STAGGERED);
}

TEST(IdasOptions, RefusesAnyOtherSensitivityMethodSpelling) {
  for (const char* value : {"Simultaneous", "staggered ", "", "STAGGERED"}) {
    try {
      readIdasOptions({{"forward sensitivity method", value}});
      ADD_FAILURE() << "accepted '" << value << "'";
    } catch (const FalseOptionInputException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(value) + " is no valid input for option forward sensitivity method");
    }
  }
}

TEST(IdasOptions, ReadsTheSensitivitiesErrorTestAndTheirOwnTolerances) {
  const IdasOptions o = readIdasOptions({{"sensitivity absolute tolerance", "1e-4"},
                                         {"sensitivity relative tolerance", "2e-3 per column"},
                                         {"sensitivity error control", "off"}});
  EXPECT_EQ(o.sensitivityAbsoluteTolerance, 1e-4);
  EXPECT_EQ(o.sensitivityRelativeTolerance, 2e-3);
  EXPECT_FALSE(o.sensErrCon);
  EXPECT_TRUE(readIdasOptions({{"sensitivity error control", "on"}}).sensErrCon);

  const std::pair<const char*, const char*> refused[] = {
      {"sensitivity absolute tolerance", "tight"},
      {"sensitivity relative tolerance", ""},
      {"sensitivity error control", "On"},
      {"sensitivity error control", "true"}};
  for (const auto& [name, value] : refused) {
    try {
      readIdasOptions({{name, value}});
      ADD_FAILURE() << name << " accepted '" << value << "'";
    } catch (const FalseOptionInputException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(value) + " is no valid input for option " + name);
    }
  }
}

struct ColumnCase {
  double absoluteTolerance;
  double relativeTolerance;
  int maxColumn;
};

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
    EXPECT_EQ(ForwardIntegratorLumo::maxColumnForTolerances(c.absoluteTolerance,
                                                            c.relativeTolerance),
              c.maxColumn)
        << "atol " << c.absoluteTolerance << ", rtol " << c.relativeTolerance;
  }
}

}  // namespace
