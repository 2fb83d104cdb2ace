// The numeric values of the public enums (hosts compiled against older
// headers and stored documents depend on them, so they are checked at
// compile time), the names the JSON documents write for them, and the
// exception for a value outside an enum.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "core/InputException.hpp"
#include "records/EnumException.hpp"
#include "records/EnumNames.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

// ---- numeric values, input side -------------------------------------------
using In = UserInput::Input;
using InEso = UserInput::EsoInput;
using InParameter = UserInput::ParameterInput;
using InGrid = UserInput::ParameterGridInput;
using InAdaptation = UserInput::AdaptationInput;
using InConstraint = UserInput::ConstraintInput;
using InIntegrator = UserInput::IntegratorInput;
using InDaeInit = UserInput::DaeInitializationInput;
using InLinear = UserInput::LinearSolverInput;
using InNonLinear = UserInput::NonLinearSolverInput;
using InOptimizer = UserInput::OptimizerInput;
using InAdaptationOptions = UserInput::AdaptationOptionsInput;

// These asserts fail the build rather than a test run when an enumerator is renumbered or
// reordered; each pins the listed enumerators to consecutive values counted from zero.
static_assert(In::SIMULATION == 0 && In::SINGLE_SHOOTING == 1 && In::MULTIPLE_SHOOTING == 2 &&
              In::SENSITIVITY_INTEGRATION == 3);
static_assert(InEso::MAVO == 0 && InEso::MAVO2 == 1 && InEso::FMI == 2);
static_assert(InParameter::INITIAL == 0 && InParameter::TIME_INVARIANT == 1 &&
              InParameter::PROFILE == 2 && InParameter::DURATION == 3);
static_assert(InParameter::FULL == 0 && InParameter::FRACTIONAL == 1 && InParameter::NO == 2);
static_assert(InGrid::PIECEWISE_CONSTANT == 0 && InGrid::PIECEWISE_LINEAR == 1);
static_assert(InAdaptation::WAVELET == 0 && InAdaptation::SWITCHING_FUNCTION == 1);
static_assert(InConstraint::PATH == 0 && InConstraint::POINT == 1 && InConstraint::ENDPOINT == 2 &&
              InConstraint::MULTIPLE_SHOOTING == 3);
static_assert(InIntegrator::LUMO == 0 && InIntegrator::LIMEX == 1 && InIntegrator::IDAS == 2);
static_assert(InIntegrator::ZEROTH == 0 && InIntegrator::FIRST_FORWARD == 1 &&
              InIntegrator::FIRST_REVERSE == 2 && InIntegrator::SECOND_REVERSE == 3);
static_assert(InIntegrator::NO_SENSITIVITIES == 0 && InIntegrator::FAST_SENSITIVITIES == 1 &&
              InIntegrator::ERROR_CONTROLLED_SENSITIVITIES == 2);
// InDaeInit::NO is 0 while InParameter::NO above is 2, so a document or host that mixes up these
// two enums reads a different value under the same name.
static_assert(InDaeInit::NO == 0 && InDaeInit::FULL == 1 && InDaeInit::BLOCK == 2 &&
              InDaeInit::FMI == 3);
static_assert(InLinear::MA28 == 0 && InLinear::KLU == 1);
static_assert(InNonLinear::NLEQ1S == 0 && InNonLinear::CMINPACK == 1);
// The input OptimizerType uses the same numbering as the output OptimizerType asserted below, and
// kOptimizerTypeNames relies on that for both converters.
static_assert(InOptimizer::SNOPT == 0 && InOptimizer::IPOPT == 1 && InOptimizer::UNO_IPOPT == 2 &&
              InOptimizer::UNO_FILTERSQP == 3 && InOptimizer::NPSOL == 4 &&
              InOptimizer::FILTER_SQP == 5 && InOptimizer::SENSITIVITY_INTEGRATION == 6 &&
              InOptimizer::KNITRO == 7 && InOptimizer::SLSQP == 8);
// The input side uses mixed-case enumerators here; the names the documents write for them are not
// tested in this file.
static_assert(InOptimizer::Minimize == 0 && InOptimizer::Maximize == 1);
static_assert(InAdaptationOptions::NOADAPTATION == 0 && InAdaptationOptions::ADAPTATION == 1 &&
              InAdaptationOptions::STRUCTURE_DETECTION == 2 &&
              InAdaptationOptions::ADAPT_STRUCTURE == 3);

// ---- numeric values, output side ------------------------------------------
using Out = UserOutput::Output;
using OutEso = UserOutput::EsoOutput;
using OutIntegrator = UserOutput::IntegratorOutput;
using OutOptimizer = UserOutput::OptimizerOutput;
using OutConstraint = UserOutput::ConstraintOutput;
using OutParameter = UserOutput::ParameterOutput;
using OutGrid = UserOutput::ParameterGridOutput;

static_assert(Out::SIMULATION == 0 && Out::SINGLE_SHOOTING == 1 && Out::MULTIPLE_SHOOTING == 2 &&
              Out::SENSITIVITY_INTEGRATION == 3);
static_assert(OutEso::MAVO == 0 && OutEso::MAVO2 == 1 && OutEso::FMI == 2);
static_assert(OutIntegrator::LUMO == 0 && OutIntegrator::LIMEX == 1 && OutIntegrator::IDAS == 2);
static_assert(OutIntegrator::ZEROTH == 0 && OutIntegrator::FIRST_FORWARD == 1 &&
              OutIntegrator::FIRST_REVERSE == 2 && OutIntegrator::SECOND_REVERSE == 3);
static_assert(OutOptimizer::SNOPT == 0 && OutOptimizer::IPOPT == 1 &&
              OutOptimizer::UNO_IPOPT == 2 && OutOptimizer::UNO_FILTERSQP == 3 &&
              OutOptimizer::NPSOL == 4 && OutOptimizer::FILTER_SQP == 5 &&
              OutOptimizer::SENSITIVITY_INTEGRATION == 6 && OutOptimizer::KNITRO == 7 &&
              OutOptimizer::SLSQP == 8);
// FAILED is 5, so the 7 used by caughtAs below lies outside this enum.
static_assert(OutOptimizer::OK == 0 && OutOptimizer::TOO_MANY_ITERATIONS == 1 &&
              OutOptimizer::INFEASIBLE == 2 && OutOptimizer::WRONG_GRADIENTS == 3 &&
              OutOptimizer::NOT_OPTIMAL == 4 && OutOptimizer::FAILED == 5);
static_assert(OutConstraint::PATH == 0 && OutConstraint::POINT == 1 &&
              OutConstraint::ENDPOINT == 2 && OutConstraint::MULTIPLE_SHOOTING == 3);
static_assert(OutParameter::INITIAL == 0 && OutParameter::TIME_INVARIANT == 1 &&
              OutParameter::PROFILE == 2 && OutParameter::DURATION == 3);
static_assert(OutParameter::FULL == 0 && OutParameter::FRACTIONAL == 1 && OutParameter::NO == 2);
static_assert(OutGrid::PIECEWISE_CONSTANT == 0 && OutGrid::PIECEWISE_LINEAR == 1);

// Every enum is stored as a 32-bit integer.
static_assert(sizeof(In::RunningMode) == 4 && sizeof(InOptimizer::OptimizerType) == 4 &&
              sizeof(OutOptimizer::ResultFlag) == 4 && sizeof(InGrid::ApproximationType) == 4);

// ---- names -------------------------------------------------------------------

// One converter applied to a numeric value.
struct Converter {
  // The suffix of each instantiated test name, given by the instantiation lambda below, so it must
  // hold only characters gtest accepts in a name.
  const char* name;
  // Takes a plain int so that one Converter type can hold the converter of any enum; the cast to
  // the enum happens inside.
  std::function<std::string(int)> toString;
  // The names of the values 0, 1, ...
  std::vector<std::string> names;
  // The enum name the exception carries.
  std::string enumName;
};

// Test output names the case, not its bytes.
void PrintTo(const Converter& testCase, std::ostream* os) { *os << testCase.name; }

// Builds a Converter::toString for Enum; the static_cast lets the tests hand any int, including -1
// and 1000, to the enumToString overload for Enum.
template <class Enum>
std::function<std::string(int)> converter() {
  return [](int value) { return enumToString(static_cast<Enum>(value)); };
}

// Indexed by the numeric value: kOptimizerTypeNames[8] is "SLSQP". It is shared because the input
// and output OptimizerType enums are asserted to have the same numbering.
const std::vector<std::string> kOptimizerTypeNames = {
    "SNOPT",      "IPOPT",   "UNO_IPOPT", "UNO_FILTERSQP", "NPSOL", "FILTER_SQP",
    "SENSITIVITY_INTEGRATION", "KNITRO", "SLSQP"};

// The enum name in the message is not always the test name: both solver types carry "SolverType",
// and the result OptimizerType carries a longer text, so every converter states its own expected
// message.
std::vector<Converter> converters() {
  return {
      {"ResultOptimizerType", converter<OutOptimizer::OptimizerType>(), kOptimizerTypeNames,
       "OptimizerType in convert user output to xml json"},
      {"ResultFlag", converter<OutOptimizer::ResultFlag>(),
       {"OK", "TOO_MANY_ITERATIONS", "INFEASIBLE", "WRONG_GRADIENTS", "NOT_OPTIMAL", "FAILED"},
       "ResultFlag"},
      {"InputOptimizerType", converter<InOptimizer::OptimizerType>(), kOptimizerTypeNames,
       "OptimizerType"},
      {"AdaptationType", converter<InAdaptation::AdaptationType>(),
       {"WAVELET", "SWITCHING_FUNCTION"}, "AdaptationType"},
      {"DaeInitializationType", converter<InDaeInit::DaeInitializationType>(),
       {"NO", "FULL", "BLOCK", "FMI"}, "DaeInitializationType"},
      {"LinearSolverType", converter<InLinear::SolverType>(), {"MA28", "KLU"}, "SolverType"},
      {"NonLinearSolverType", converter<InNonLinear::SolverType>(), {"NLEQ1S", "CMINPACK"},
       "SolverType"},
      {"LumoSensitivityStrategy", converter<InIntegrator::LumoSensitivityStrategy>(),
       {"NO_SENSITIVITIES", "FAST_SENSITIVITIES", "ERROR_CONTROLLED_SENSITIVITIES"},
       "LumoSensitivityStrategy"},
  };
}

class EnumNames : public ::testing::TestWithParam<Converter> {};

TEST_P(EnumNames, NamesEveryValue) {
  const Converter& c = GetParam();
  // Walks 0 up to names.size() - 1; for DaeInitializationType the values 0 to 3 must read NO,
  // FULL, BLOCK and FMI.
  for (int value = 0; value < static_cast<int>(c.names.size()); ++value) {
    EXPECT_EQ(c.toString(value), c.names[value]) << "value " << value;
  }
}

// The text is the value in signed decimal, " is no member of enum " and the
// enum's name, just above and just below the table.
TEST_P(EnumNames, RefusesValuesOutsideTheTable) {
  const Converter& c = GetParam();
  // The first value past the table: 9 for both OptimizerTypes, 2 for each solver type.
  const int past = static_cast<int>(c.names.size());
  // -1 checks that the message keeps the sign: for AdaptationType the text is "-1 is no member of
  // enum AdaptationType", and 1000 lies far past every table.
  for (int value : {-1, past, 1000}) {
    try {
      c.toString(value);
      // Reached only when toString returned; any exception not derived from EnumException escapes
      // the try and fails the test as uncaught.
      ADD_FAILURE() << "no exception for value " << value;
    } catch (const EnumException& error) {
      EXPECT_EQ(std::string(error.what()),
                std::to_string(value) + " is no member of enum " + c.enumName);
    }
  }
}

// One instance per converter for each TEST_P, named for example
// Converters/EnumNames.NamesEveryValue/ResultFlag.
INSTANTIATE_TEST_SUITE_P(Converters, EnumNames, ::testing::ValuesIn(converters()),
                         [](const ::testing::TestParamInfo<Converter>& info) {
                           return std::string(info.param.name);
                         });

// The text of an out-of-range ResultFlag, caught as `Base`.
template <class Base>
std::string caughtAs() {
  try {
    // The value 7 is outside ResultFlag, whose last member FAILED is 5, so enumToString is
    // expected to throw here.
    enumToString(static_cast<OutOptimizer::ResultFlag>(7));
  } catch (const Base& error) {
    return error.what();
  }
  // Reached only when enumToString returned without throwing; the text then makes the comparison
  // in the test fail with a readable value.
  return "no exception";
}

// The test compiles and passes only if EnumException can be caught as each of these bases, and
// what() gives the same text through each of them.
TEST(EnumException, ReadsTheSameThroughEveryBase) {
  const std::string text = "7 is no member of enum ResultFlag";
  EXPECT_EQ(caughtAs<EnumException>(), text);
  EXPECT_EQ(caughtAs<InputException>(), text);
  EXPECT_EQ(caughtAs<std::runtime_error>(), text);
  EXPECT_EQ(caughtAs<std::exception>(), text);
}

}  // namespace
