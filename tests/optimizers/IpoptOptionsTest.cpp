// The Ipopt option tables: which kind each option is added as, which values
// are reported and skipped, which texts are refused, and what is logged on
// channel 2 (the messages are the product here, so they are compared
// exactly).
//
// The sink below answers like a runtime: it rejects unknown names (those
// starting with "no_such_") and string values for names it knows as numbers.
// Channel 2 of its logger keeps what is reported, from the given level on.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "fixtures/log_channels/TextChannel.hpp"
#include "optimizers/IpoptOptions.hpp"

namespace {

struct RecordingSink {
  explicit RecordingSink(int verbosity = 0) : channel(std::make_shared<TextChannel>(verbosity)) {
    logger.setChannel(2, channel);
  }

  Logger logger;
  std::shared_ptr<TextChannel> channel;  // channel 2
  std::string added;                     // "<kind> <name> <value>\n" per option added

  IpoptOptionSink sink() {
    IpoptOptionSink s;
    s.addString = [this](const std::string& name, const std::string& value) {
      added += "str " + name + " " + value + "\n";
      return name.rfind("no_such_", 0) != 0 && name != "max_iter" && name != "tol";
    };
    s.addInteger = [this](const std::string& name, int value) {
      added += "int " + name + " " + std::to_string(value) + "\n";
      return true;
    };
    s.addNumber = [this](const std::string& name, double value) {
      char text[64];
      std::snprintf(text, sizeof(text), "%.17g", value);
      added += "num " + name + " " + text + "\n";
      return true;
    };
    return s;
  }
};

struct OptionCase {
  const char* label;
  const char* name;
  const char* value;
  const char* added;   // what reaches the runtime ("" when skipped)
  const char* logged;  // channel 2, all levels
};

std::string caseName(const ::testing::TestParamInfo<OptionCase>& info) {
  return info.param.label;
}

const OptionCase kCases[] = {
    {"IntegerInRange", "max_iter", "500", "int max_iter 500\n", ""},
    // Blanks around a name or a value are no part of it.
    {"IntegerWithBlanksAround", "max_iter", " 500\t", "int max_iter 500\n", ""},
    {"NameWithBlanksAround", " tol ", "0.5", "num tol 0.5\n", ""},
    {"StringWithBlanksAround", "linear_solver", " ma57 ", "str linear_solver ma57\n", ""},
    {"IntegerBelowRange", "max_iter", "-1", "",
     "Value out of bound for option max_iter\nValue -1 did not fit bounds [0,2147483647]\n"},
    {"IntegerAboveRange", "print_level", "13", "",
     "Value out of bound for option print_level\nValue 13 did not fit bounds [0,12]\n"},
    {"IntegerWithoutRange", "ma77_print_level", "-5", "int ma77_print_level -5\n", ""},
    {"NumericOnOpenLowerBound", "tol", "0", "",
     "Value out of bound for option tol\nValue 0 did not fit bounds [0,inf]\n"},
    {"NumericInRange", "tol", "0.5", "num tol 0.5\n", ""},
    {"NumericZeroIncluded", "bound_relax_factor", "0", "num bound_relax_factor 0\n", ""},
    {"NumericBelowZeroIncluded", "bound_relax_factor", "-1", "",
     "Value out of bound for option bound_relax_factor\nValue -1 did not fit bounds "
     "[-1e-20,inf]\n"},
    {"NumericOnOpenUpperBound", "mu_superlinear_decrease_power", "2", "",
     "Value out of bound for option mu_superlinear_decrease_power\nValue 2 did not fit bounds "
     "[1,2]\n"},
    {"NumericWithoutRange", "obj_scaling_factor", "-3", "num obj_scaling_factor -3\n", ""},
    {"NumericMisspeltName", "limited_meory_init_val_min", "0.25",
     "num limited_meory_init_val_min 0.25\n", ""},
    {"String", "linear_solver", "ma57", "str linear_solver ma57\n", ""},
    {"StringLooksNumeric", "print_user_options", "1", "str print_user_options 1\n", ""},
    {"UnknownName", "no_such_option", "1", "str no_such_option 1\n",
     "\nunrecognized option or not convertible value, try to set it as string option\n"
     "IPOPT rejected option 'no_such_option' with value '1'.\n"},
};

class IpoptOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(IpoptOption, AddedAsItsKindOrReportedAndSkipped) {
  const OptionCase& c = GetParam();
  RecordingSink runtime;
  setIpoptOptions(runtime.sink(), {{c.name, c.value}}, runtime.logger);
  EXPECT_EQ(runtime.added, c.added);
  EXPECT_EQ(runtime.channel->text, c.logged);
}

INSTANTIATE_TEST_SUITE_P(Tables, IpoptOption, ::testing::ValuesIn(kCases), caseName);

// A value of an integer or numeric option that is not wholly a number of
// that kind: read from the front, "1,0e-8" would run as 1 and "1e3" as 1.
// It is refused before any option reaches the runtime, naming the option
// and the text as written.
struct RefusedCase {
  const char* label;
  std::string name;
  std::string value;
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.label;
}

// A text with a NUL character inside it.
std::string withNul(const char* before, const char* after) {
  return std::string(before) + '\0' + after;
}

const RefusedCase kRefusedCases[] = {
    {"IntegerWithTrailingText", "max_iter", " 500abc",
     "Invalid integer value ' 500abc' for IPOPT option 'max_iter'"},
    {"IntegerInExponentForm", "max_iter", "1e3",
     "Invalid integer value '1e3' for IPOPT option 'max_iter'"},
    {"IntegerWithFraction", "print_level", "5.0",
     "Invalid integer value '5.0' for IPOPT option 'print_level'"},
    {"IntegerBeyondInt", "ma77_print_level", "3000000000",
     "Invalid integer value '3000000000' for IPOPT option 'ma77_print_level'"},
    {"IntegerWord", "max_iter", "abc", "Invalid integer value 'abc' for IPOPT option 'max_iter'"},
    {"NumericWithDecimalComma", "tol", "1,0e-8",
     "Invalid floating-point value '1,0e-8' for IPOPT option 'tol'"},
    {"NumericHexadecimal", "obj_scaling_factor", "0x10",
     "Invalid floating-point value '0x10' for IPOPT option 'obj_scaling_factor'"},
    {"NumericNotANumber", "obj_scaling_factor", "nan",
     "Invalid floating-point value 'nan' for IPOPT option 'obj_scaling_factor'"},
    {"NumericBeyondDouble", "tol", "1e400",
     "Invalid floating-point value '1e400' for IPOPT option 'tol'"},
    {"NumericWord", "tol", "small", "Invalid floating-point value 'small' for IPOPT option 'tol'"},
    {"NumericEmpty", " tol", " ", "Invalid floating-point value ' ' for IPOPT option 'tol'"},
    // The runtime reads names and values as C strings, up to the first NUL:
    // "adaptive\0x" would run as "adaptive", "mu_strategy\0x" as
    // mu_strategy.
    {"StringValueWithNul", "mu_strategy", withNul("adaptive", "x"),
     "Invalid value 'adaptive\\0x' for IPOPT option 'mu_strategy': it holds a NUL character, "
     "after which IPOPT would read nothing."},
    {"NumericValueWithNul", "tol", withNul("1e-8", ""),
     "Invalid value '1e-8\\0' for IPOPT option 'tol': it holds a NUL character, after which "
     "IPOPT would read nothing."},
    {"UnknownValueWithNul", "no_such_option", withNul("", "1"),
     "Invalid value '\\01' for IPOPT option 'no_such_option': it holds a NUL character, after "
     "which IPOPT would read nothing."},
    {"NameWithNul", withNul("mu_strategy", "x"), "adaptive",
     "Invalid IPOPT option name 'mu_strategy\\0x': it holds a NUL character, after which IPOPT "
     "would read nothing."},
};

std::string refusedName(const ::testing::TestParamInfo<RefusedCase>& info) {
  return info.param.label;
}

class IpoptRefusedOption : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(IpoptRefusedOption, StopsBeforeAnyOptionReachesTheRuntime) {
  const RefusedCase& c = GetParam();
  RecordingSink runtime;
  try {
    // "linear_solver" comes first in name order and is valid.
    setIpoptOptions(runtime.sink(), {{c.name, c.value}, {"linear_solver", "ma57"}},
                    runtime.logger);
    ADD_FAILURE() << "accepted '" << c.value << "'";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(runtime.added, "");
  EXPECT_EQ(runtime.channel->text, "");
}

INSTANTIATE_TEST_SUITE_P(Tables, IpoptRefusedOption, ::testing::ValuesIn(kRefusedCases),
                         refusedName);

TEST(IpoptOptions, TwoNamesOfOneOptionAreRefusedNamingBoth) {
  RecordingSink runtime;
  try {
    setIpoptOptions(runtime.sink(), {{"tol", "1e-8"}, {"tol ", "1e-6"}}, runtime.logger);
    ADD_FAILURE() << "two values of tol accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "IPOPT options 'tol' and 'tol ' name the same option; give it once.");
  }
  EXPECT_EQ(runtime.added, "");
}

TEST(IpoptOptions, AppliedInAscendingNameOrderAndEachFailureSkipsOnlyItsOption) {
  RecordingSink runtime;
  IpoptOptionSink sink = runtime.sink();
  const auto addNumber = sink.addNumber;
  sink.addNumber = [&](const std::string& name, double value) -> bool {
    if (name == "acceptable_tol")
      throw std::runtime_error("runtime failure");
    return addNumber(name, value);
  };
  setIpoptOptions(sink,
                  {{"tol", "0.5"},
                   {"hessian_approximation", "exact"},
                   {"max_iter", "-1"},
                   {"acceptable_tol", "0.25"},
                   {"print_level", "3"}},
                  runtime.logger);
  EXPECT_EQ(runtime.added, "str hessian_approximation exact\nint print_level 3\nnum tol 0.5\n");
  EXPECT_EQ(runtime.channel->text,
            "unknown exception thrown while setting options for IPOPT\n"
            "Value out of bound for option max_iter\nValue -1 did not fit bounds "
            "[0,2147483647]\n");
}

TEST(IpoptOptions, ReportsGoToChannelTwoAtTheirLevels) {
  RecordingSink runtime(3);
  setIpoptOptions(runtime.sink(), {{"no_such_option", "1"}, {"tol", "0"}}, runtime.logger);
  // The unrecognized-option note is progress (level 2); rejections and
  // out-of-range values are errors (level 3).
  EXPECT_EQ(runtime.channel->text,
            "IPOPT rejected option 'no_such_option' with value '1'.\n"
            "Value out of bound for option tol\nValue 0 did not fit bounds [0,inf]\n");
}

}  // namespace
