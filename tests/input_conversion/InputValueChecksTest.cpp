// The value checks of the conversion on their own: where each limit lies
// (the limit itself is accepted, one above it refused), which bounds and
// values pass (infinite bounds mean no bound; reversed bounds of a value that
// is no decision variable, and a control's unused value, are carried along),
// and the warnings about option names an integrator does not know. Whole
// calls with these inputs are in tests/driver/HostileInputTest.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include "core/InputException.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "integrators/IntegratorInputException.hpp"

namespace {

using Grid = UserInput::ParameterGridInput;
using Parameter = UserInput::ParameterInput;

// A quiet NaN is a value that is no number. The cases expect it refused wherever the checked field
// is read, and passed where it is not read, as with a MAVO model's FMU tolerance or a control's
// own value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinite bounds pass as no bound. An infinite value, divisor or tolerance is refused.
const double kInf = std::numeric_limits<double>::infinity();

// One check on one record: refused with exactly `message`, or accepted when
// the message is empty.
struct CheckCase {
  // The instantiation's name generator turns this into the gtest test name, so it must be unique
  // and hold only letters, digits and underscores.
  const char* name;
  // Builds one record inside the lambda and runs one input_checks call on it. A refusal must come
  // as an InputException for the test to compare its text.
  std::function<void()> check;
  // The exact what() text of the refusal. Empty means the call must return without throwing.
  std::string message;
};

// gtest prints a parameter through PrintTo when it reports a failure. Printing only the name keeps
// the std::function member out of that report.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

// The constructor sets numIntervals and no time points are given, so the size counted is intervals
// times pcresolution. For example, gridOf(4, 250001) gives 1000004 sub-steps, which is over the
// million.
Grid gridOf(unsigned intervals, int pcresolution = 1) {
  Grid grid(intervals, Grid::PIECEWISE_CONSTANT);
  grid.pcresolution = pcresolution;
  return grid;
}

// Time points less one give the interval count: 1000001 points are a million intervals and pass,
// while 1000002 are refused. The constructor's single interval is then not read.
Grid gridWithTimePoints(std::size_t points) {
  Grid grid(1, Grid::PIECEWISE_CONSTANT);
  grid.timePoints.assign(points, 0.0);
  return grid;
}

// Builds one interval per lower bound. Values default to empty, so no grid values are checked
// unless a case passes some.
Grid gridWithBounds(std::vector<double> lower, std::vector<double> upper,
                    std::vector<double> values = {}) {
  Grid grid(static_cast<unsigned>(lower.size()), Grid::PIECEWISE_CONSTANT);
  grid.lowerBounds = std::move(lower);
  grid.upperBounds = std::move(upper);
  grid.values = std::move(values);
  return grid;
}

// Every parameter is named u, which appears in each refusal's first line through forU.
Parameter parameter(Parameter::ParameterType type, Parameter::ParameterSensitivityType sensType,
                    double lower, double upper, double value = 0.0, std::vector<Grid> grids = {}) {
  Parameter p;
  p.name = "u";
  p.paramType = type;
  p.sensType = sensType;
  p.lowerBound = lower;
  p.upperBound = upper;
  p.value = value;
  p.grids = std::move(grids);
  return p;
}

// An endpoint constraint on x; the cases vary only its bounds.
UserInput::ConstraintInput constraintBetween(double lower, double upper) {
  UserInput::ConstraintInput c("x", UserInput::ConstraintInput::ENDPOINT);
  c.lowerBound = lower;
  c.upperBound = upper;
  return c;
}

UserInput::Input totalEndTime(double lower, double upper) {
  UserInput::Input input;
  input.totalEndTimeLowerBound = lower;
  input.totalEndTimeUpperBound = upper;
  return input;
}

// The tolerance is checked only for an FMI model: the MAVO case passes with NaN.
UserInput::EsoInput esoWithTolerance(UserInput::EsoInput::EsoType type, double tolerance) {
  UserInput::EsoInput eso;
  eso.model = "unit.fmu";
  eso.type = type;
  eso.relativeFmuTolerance = tolerance;
  return eso;
}

// Each of these small builders sets one field on an otherwise default record, so a case tests that
// field alone.
UserInput::LumoStepControlInput divisor(double value) {
  UserInput::LumoStepControlInput stepControl;
  stepControl.orderIndependentDivisor = value;
  return stepControl;
}

UserInput::DaeInitializationInput maximumError(double value) {
  UserInput::DaeInitializationInput daeInit;
  daeInit.maximumErrorTolerance = value;
  return daeInit;
}

UserInput::AdaptationOptionsInput intermediatePoints(unsigned n) {
  UserInput::AdaptationOptionsInput adaptation;
  adaptation.numOfIntermPoints = n;
  return adaptation;
}

UserInput::WaveletAdaptationInput waveletLevel(int level) {
  UserInput::WaveletAdaptationInput wavelet;
  wavelet.maxRefinementLevel = level;
  return wavelet;
}

std::string forU(const std::string& message) {
  return "For parameter: u\n" + message;
}

// The shared tail of every NaN-bound refusal. TotalEndTimeUnbounded passes with exactly the -1e300
// and 1e300 it names.
const std::string kNoBound = ": a bound must be a number (-1e300 and 1e300 stand for no bound).";

// Limits come in pairs: the limit itself passes, and one above it is refused with the field, the
// value and the rule in the message.
const CheckCase kCases[] = {
    // Sizes: a million grid intervals, pcresolution sub-steps counted.
    {"GridOfAMillionIntervals", [] { input_checks::checkGridSize(gridOf(1000000)); }, ""},
    {"GridOfAMillionAndOne", [] { input_checks::checkGridSize(gridOf(1000001)); },
     "ParameterGridInput.numIntervals = 1000001: it must not exceed 1000000."},
    {"TimePointsOfAMillionIntervals",
     [] { input_checks::checkGridSize(gridWithTimePoints(1000001)); }, ""},
    // Given time points are named as given: numIntervals is then not read.
    {"TimePointsOfAMillionAndOne",
     [] { input_checks::checkGridSize(gridWithTimePoints(1000002)); },
     "ParameterGridInput.timePoints.size() = 1000002: the time points less one (1000001 "
     "intervals) must not exceed 1000000."},
    {"SubStepsUpToAMillion", [] { input_checks::checkGridSize(gridOf(4, 250000)); }, ""},
    {"SubStepsAboveAMillion", [] { input_checks::checkGridSize(gridOf(4, 250001)); },
     "ParameterGridInput.pcresolution = 250001: numIntervals times pcresolution (1000004) must "
     "not exceed 1000000."},
    {"SubStepsOfTimePointsAboveAMillion",
     [] {
       // Five time points give four intervals, and 4 times 250001 is 1000004, which is over the
       // limit. Because the time points were given, the message speaks of them rather than
       // numIntervals.
       Grid grid = gridWithTimePoints(5);
       grid.pcresolution = 250001;
       input_checks::checkGridSize(grid);
     },
     "ParameterGridInput.pcresolution = 250001: the time points less one times pcresolution "
     "(1000004) must not exceed 1000000."},
    {"NoSubStepsBelowOne", [] { input_checks::checkGridSize(gridOf(1000000, -7)); }, ""},
    {"PlotGridOfAMillion", [] { input_checks::checkPlotGridResolution(1000000); }, ""},
    {"PlotGridOfAMillionAndOne", [] { input_checks::checkPlotGridResolution(1000001); },
     "IntegratorStageInput.plotGridResolution = 1000001: it must not exceed 1000000."},
    {"AThousandIntermediatePoints",
     [] { input_checks::checkIntermediatePoints(intermediatePoints(1000)); }, ""},
    {"AThousandAndOneIntermediatePoints",
     [] { input_checks::checkIntermediatePoints(intermediatePoints(1001)); },
     "AdaptationOptionsInput.numOfIntermPoints = 1001: it must not exceed 1000."},
    {"WaveletLevelTwenty", [] { input_checks::checkWaveletLevel(waveletLevel(20)); }, ""},
    {"WaveletLevelTwentyOne", [] { input_checks::checkWaveletLevel(waveletLevel(21)); },
     "WaveletAdaptationInput.maxRefinementLevel = 21: it must not exceed 20."},

    // Parameters: bounds are numbers; in order where they bound a decision
    // variable; values that are read are finite.
    {"InfiniteBoundsMeanNone",
     [] {
       // Infinite bounds on the parameter and on a grid point both pass as no bound, even for a
       // FULL decision variable.
       input_checks::checkParameterNumbers(
           parameter(Parameter::PROFILE, Parameter::FULL, -kInf, kInf, 0.0,
                     {gridWithBounds({-kInf, 0.0}, {kInf, 1.0}, {0.5, 0.5})}));
     },
     ""},
    {"UpperBoundNaNOfAFixedValue",
     [] {
       // With sensitivity NO the value is fixed, yet a NaN bound is still refused: a bound must be
       // a number whatever the type.
       input_checks::checkParameterNumbers(
           parameter(Parameter::INITIAL, Parameter::NO, 0.0, kNaN, 1.0));
     },
     forU("ParameterInput.upperBound = nan" + kNoBound)},
    {"ReversedBoundsOfADecisionVariable",
     [] {
       // FULL makes this a decision variable, so reversed bounds are refused. The same bounds with
       // NO in the next case pass.
       input_checks::checkParameterNumbers(
           parameter(Parameter::INITIAL, Parameter::FULL, 1.0, -1.0, 0.0));
     },
     forU("ParameterInput.lowerBound = 1 is greater than ParameterInput.upperBound = -1.")},
    {"ReversedBoundsOfAFixedValueAreCarriedAlong",
     [] {
       input_checks::checkParameterNumbers(
           parameter(Parameter::INITIAL, Parameter::NO, 1.0, -1.0, 0.0));
     },
     ""},
    {"ReversedBoundsOfAFreeDuration",
     [] {
       // A free duration's bounds are reported under the stage duration's field names, not
       // ParameterInput's.
       input_checks::checkParameterNumbers(
           parameter(Parameter::DURATION, Parameter::FULL, 3.0, 2.5, 2.0));
     },
     forU("IntegratorStageInput.duration.lowerBound = 3 is greater than "
          "IntegratorStageInput.duration.upperBound = 2.5.")},
    {"ReversedPointBoundsOfADecisionVariable",
     [] {
       // The second grid's second point is reversed. The message indexes grid and point from zero,
       // as grids[1] and lowerBounds[1].
       input_checks::checkParameterNumbers(parameter(
           Parameter::PROFILE, Parameter::FULL, 0.0, 2.0, 0.0,
           {gridOf(1), gridWithBounds({0.0, 1.5, 0.0}, {1.0, 0.5, 1.0})}));
     },
     forU("ParameterInput.grids[1].lowerBounds[1] = 1.5 is greater than "
          "ParameterInput.grids[1].upperBounds[1] = 0.5.")},
    {"ReversedPointBoundsOfAFixedControlAreCarriedAlong",
     [] {
       // A fixed control's reversed point bounds are carried along, like a fixed value's.
       input_checks::checkParameterNumbers(parameter(Parameter::PROFILE, Parameter::NO, 0.0, 2.0,
                                                     0.0, {gridWithBounds({1.5}, {0.5})}));
     },
     ""},
    {"PointLowerBoundNaN",
     [] {
       // Sensitivity NO spares only reversed point bounds; a NaN point bound is still refused.
       input_checks::checkParameterNumbers(parameter(Parameter::PROFILE, Parameter::NO, 0.0, 2.0,
                                                     0.0, {gridWithBounds({kNaN}, {1.0})}));
     },
     forU("ParameterInput.grids[0].lowerBounds[0] = nan" + kNoBound)},
    {"InfiniteControlValue",
     [] {
       // The value at index 1 is -inf. Unlike a bound, a value that is read must be finite.
       input_checks::checkParameterNumbers(parameter(Parameter::PROFILE, Parameter::FULL, 0.0,
                                                     2.0, 0.0,
                                                     {gridWithBounds({0.0, 0.0}, {1.0, 1.0},
                                                                     {0.5, -kInf})}));
     },
     forU("ParameterInput.grids[0].values[1] = -inf: it must be a finite number.")},
    {"AControlsOwnValueIsNotRead",
     [] {
       // A profile's own value is not read, so NaN there passes.
       input_checks::checkParameterNumbers(
           parameter(Parameter::PROFILE, Parameter::FULL, 0.0, 2.0, kNaN, {gridOf(2)}));
     },
     ""},
    {"TimeInvariantValueNaN",
     [] {
       // A time-invariant parameter does read its value, so NaN is refused here.
       input_checks::checkParameterNumbers(
           parameter(Parameter::TIME_INVARIANT, Parameter::NO, 0.0, 2.0, kNaN));
     },
     forU("ParameterInput.value = nan: it must be a finite number.")},

    // Constraints and the total end time.
    {"ConstraintOnOneValue",
     [] { input_checks::checkConstraintBounds(constraintBetween(1.0, 1.0)); }, ""},
    {"ConstraintLowerBoundNaN",
     [] { input_checks::checkConstraintBounds(constraintBetween(kNaN, 1.0)); },
     "For constraint: x\nConstraintInput.lowerBound = nan" + kNoBound},
    {"ConstraintBoundsReversed",
     [] { input_checks::checkConstraintBounds(constraintBetween(1.0, 0.25)); },
     "For constraint: x\nConstraintInput.lowerBound = 1 is greater than "
     "ConstraintInput.upperBound = 0.25."},
    {"TotalEndTimeUnbounded", [] { input_checks::checkTotalEndTime(totalEndTime(-1e300, 1e300)); },
     ""},
    {"TotalEndTimeUpperBoundNaN",
     [] { input_checks::checkTotalEndTime(totalEndTime(0.0, kNaN)); },
     "Input.totalEndTimeUpperBound = nan" + kNoBound},

    // Tolerances and step-control constants.
    {"FmuToleranceZero",
     [] { input_checks::checkFmuTolerance(esoWithTolerance(UserInput::EsoInput::FMI, 0.0)); },
     ""},
    {"FmuToleranceNegative",
     [] { input_checks::checkFmuTolerance(esoWithTolerance(UserInput::EsoInput::FMI, -1e-6)); },
     "EsoInput.relativeFmuTolerance = -1e-06: it must be a finite number, 0 or greater."},
    {"FmuToleranceOfAMavoModelIsNotRead",
     [] { input_checks::checkFmuTolerance(esoWithTolerance(UserInput::EsoInput::MAVO, kNaN)); },
     ""},
    {"StepControlUnset",
     [] { input_checks::checkLumoStepControl(UserInput::LumoStepControlInput{}); }, ""},
    {"StepControlZero", [] { input_checks::checkLumoStepControl(divisor(0.0)); },
     "IntegratorInput.lumoStepControl.orderIndependentDivisor = 0: it must be a finite number "
     "greater than 0."},
    {"StepControlInfinite", [] { input_checks::checkLumoStepControl(divisor(kInf)); },
     "IntegratorInput.lumoStepControl.orderIndependentDivisor = inf: it must be a finite number "
     "greater than 0."},
    {"InitializationToleranceZero", [] { input_checks::checkDaeInitialization(maximumError(0.0)); },
     ""},
    {"InitializationToleranceInfinite",
     [] { input_checks::checkDaeInitialization(maximumError(kInf)); },
     "DaeInitializationInput.maximumErrorTolerance = inf: it must be a finite number, 0 or "
     "greater."},
};

class ValueCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ValueCheck, AcceptsOrRefusesWithTheFieldTheValueAndTheRule) {
  const CheckCase& c = GetParam();
  try {
    // Any exception other than InputException escapes the catch, and gtest reports it as a failure
    // of this test.
    c.check();
    // Reached only when the check returned. A non-empty expected message then fails with
    // "accepted".
    EXPECT_EQ(c.message, "") << "accepted";
  } catch (const InputException& e) {
    // The whole text must match, including the "For parameter" or "For constraint" line.
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------------ integrator options

struct OptionsCase {
  const char* name;
  UserInput::IntegratorInput::IntegratorType type;
  std::map<std::string, std::string> options;
  // The whole text the channel collects: one newline-ended line per unknown name, or empty when
  // every name is known.
  std::string warnings;
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
  *os << c.name;
}

// Unknown names are reported in map key order, since std::map iterates its keys sorted: 'forward
// sensitivity method' comes before 'relativ tolerance'.
const OptionsCase kOptionsCases[] = {
    {"LumoKnowsItsOwn",
     UserInput::IntegratorInput::LUMO,
     {{"absolute tolerance", "1e-8"}, {"initial stepsize", "1e-4"}, {"timeout", "0"}},
     ""},
    // Each name it does not know, once, with the names it knows.
    {"LumoKnowsNotTheIdasMethod",
     UserInput::IntegratorInput::LUMO,
     {{"forward sensitivity method", "staggered"}, {"relativ tolerance", "1e-8"}},
     "Warning: the integrator LUMO has no option 'forward sensitivity method'; it is ignored. The "
     "options of LUMO are 'absolute tolerance', 'initial stepsize', 'relative tolerance' and "
     "'timeout'.\n"
     "Warning: the integrator LUMO has no option 'relativ tolerance'; it is ignored. The options "
     "of LUMO are 'absolute tolerance', 'initial stepsize', 'relative tolerance' and "
     "'timeout'.\n"},
    {"IdasKnowsNotTheLumoStepSize",
     UserInput::IntegratorInput::IDAS,
     {{"initial stepsize", "1e-4"},
      {"relative tolerance", "1e-8"},
      {"sensitivity error control", "off"},
      {"sensitivity relative tolerance", "1e-6"}},
     "Warning: the integrator IDAS has no option 'initial stepsize'; it is ignored. The options "
     "of IDAS are 'absolute tolerance', 'forward sensitivity method', 'relative tolerance', "
     "'sensitivity absolute tolerance', 'sensitivity error control' and 'sensitivity relative "
     "tolerance'.\n"},
    // Names are read without the blanks around them; an unknown one is
    // shown as written.
    {"NamesWithBlanksAround",
     UserInput::IntegratorInput::LUMO,
     {{" relative tolerance\t", "1e-8"}, {"timeout ", "0"}, {" relativ tolerance", "1e-8"}},
     "Warning: the integrator LUMO has no option ' relativ tolerance'; it is ignored. The "
     "options of LUMO are 'absolute tolerance', 'initial stepsize', 'relative tolerance' and "
     "'timeout'.\n"},
};

class IntegratorOptionNames : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(IntegratorOptionNames, AnUnknownNameIsReportedAsAnErrorLevelWarning) {
  const OptionsCase& c = GetParam();
  UserInput::IntegratorInput integrator;
  integrator.type = c.type;
  integrator.integratorOptions = c.options;
  // The checks write to this logger; the test reads back only what reaches the text channel.
  auto logger = std::make_shared<Logger>();
  // Verbosity 3: the warnings must be visible where only errors are.
  auto channel = std::make_shared<TextChannel>(3);
  // With the TextChannel on slot 0, the warnings collect in channel->text, which is compared whole
  // with the expected warnings.
  logger->setChannel(0, channel);
  input_checks::checkIntegratorOptions(integrator, logger);
  EXPECT_EQ(channel->text, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegratorOptionNames, ::testing::ValuesIn(kOptionsCases),
                         [](const ::testing::TestParamInfo<OptionsCase>& info) {
                           return std::string(info.param.name);
                         });

// Values are parsed the way each integrator parses them. A trailing blank after 1e-8 is accepted
// for both LUMO and IDAS, while IDAS refuses 'Staggered' with a capital by throwing
// FalseOptionInputException, not by warning.
TEST(IntegratorOptionValues, AreReadAsTheChosenIntegratorReadsThem) {
  UserInput::IntegratorInput integrator;
  integrator.integratorOptions = {{"relative tolerance", "1e-8 "}};
  // This logger's output is not checked; only whether the call throws matters here.
  auto logger = std::make_shared<StandardLogger>();
  integrator.type = UserInput::IntegratorInput::LUMO;
  EXPECT_NO_THROW(input_checks::checkIntegratorOptions(integrator, logger));
  integrator.type = UserInput::IntegratorInput::IDAS;
  EXPECT_NO_THROW(input_checks::checkIntegratorOptions(integrator, logger));
  integrator.integratorOptions = {{"forward sensitivity method", "Staggered"}};
  EXPECT_THROW(input_checks::checkIntegratorOptions(integrator, logger),
               FalseOptionInputException);
}

}  // namespace
