// The Ipopt option tables: which kind each option is added as, which values
// are reported and skipped, and what is logged on channel 2 (the messages
// are the product here, so they are compared exactly).
//
// The sink below answers like a runtime: it rejects unknown names (those
// starting with "no_such_") and string values for names it knows as numbers.
// Channel 2 of its logger keeps what is reported, from the given level on.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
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
    {"IntegerWithTrailingText", "max_iter", " 500abc", "int max_iter 500\n", ""},
    {"IntegerBelowRange", "max_iter", "-1", "",
     "Value out of bound for option max_iter\nValue -1 did not fit bounds [0,2147483647]\n"},
    {"IntegerAboveRange", "print_level", "13", "",
     "Value out of bound for option print_level\nValue 13 did not fit bounds [0,12]\n"},
    {"IntegerWithoutRange", "ma77_print_level", "-5", "int ma77_print_level -5\n", ""},
    // No leading integer: the runtime judges the text, and rejects it.
    {"IntegerWithoutLeadingInteger", "max_iter", "abc", "str max_iter abc\n",
     "\nunrecognized option or not convertible value, try to set it as string option\n"
     "IPOPT rejected option 'max_iter' with value 'abc'.\n"},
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
    {"NumericWithoutLeadingNumber", "tol", "small", "str tol small\n",
     "\nunrecognized option or not convertible value, try to set it as string option\n"
     "IPOPT rejected option 'tol' with value 'small'.\n"},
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
