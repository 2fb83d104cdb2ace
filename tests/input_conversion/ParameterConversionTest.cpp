// Parameters, their grids and the grids' adaptation settings: time points,
// first-guess values, per-point bounds, the grid rules with their texts as a
// caller sees them ("For parameter: " + name + a newline + the rule), and
// the warnings on channel 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "input_conversion/InputRuleExceptions.hpp"

namespace {

using conversion_test::CapturedConverter;
using conversion_test::expectRaises;
using Grid = UserInput::ParameterGridInput;
using Parameter = UserInput::ParameterInput;

// Used only as test data: NaN for the time-point cases and infinity for the first-guess cases, so
// both stay readable by name in the tables.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds a user-side parameter from only a name, two bounds and its grids; all other fields keep
// their defaults, so each test sets just what it checks.
Parameter profile(const std::string& name, double lower, double upper, std::vector<Grid> grids) {
  Parameter p;
  p.name = name;
  p.lowerBound = lower;
  p.upperBound = upper;
  p.grids = std::move(grids);
  return p;
}

// Every helper grid gets a duration of 1.0; the remaining fields come from Grid's constructor,
// which takes the interval count and the approximation.
Grid grid(unsigned intervals, Grid::ApproximationType approximation = Grid::PIECEWISE_CONSTANT) {
  Grid g(intervals, approximation);
  g.duration = 1.0;
  return g;
}

// Keeps numIntervals at 1 and sets explicit points; the conversion takes the points and ignores
// the count, as GivenTimePointsReplaceTheNumberOfIntervals shows.
Grid gridWithPoints(std::vector<double> points) {
  Grid g = grid(1);
  g.timePoints = std::move(points);
  return g;
}

// ------------------------------------------------------------ time points

TEST(GridConversion, FourIntervalsGiveFiveUniformPointsAndTheMiddleOfTheBounds) {
  InputConverter converter;
  // Four intervals over a duration of 1.0 give a step of 0.25 and so five points; a constant grid
  // needs one value per interval, each (0 + 10) / 2 = 5.
  const FactoryInput::ParameterInput p =
      converter.createParameterInput(profile("u", 0.0, 10.0, {grid(4)}));
  ASSERT_EQ(p.grids.size(), 1u);
  EXPECT_EQ(p.grids[0].timePoints, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(p.grids[0].values, (std::vector<double>{5.0, 5.0, 5.0, 5.0}));
  EXPECT_EQ(p.grids[0].approximation, 1);
  // With no per-point bounds given, both bound lists stay empty rather than being filled from the
  // parameter.
  EXPECT_TRUE(p.grids[0].lowerBounds.empty());
  EXPECT_TRUE(p.grids[0].upperBounds.empty());
}

TEST(GridConversion, APiecewiseLinearGridHasOneValuePerPoint) {
  InputConverter converter;
  const FactoryInput::ParameterInput p =
      converter.createParameterInput(profile("u", 0.0, 10.0, {grid(4, Grid::PIECEWISE_LINEAR)}));
  EXPECT_EQ(p.grids[0].approximation, 2);
  EXPECT_EQ(p.grids[0].values, std::vector<double>(5, 5.0));
}

TEST(GridConversion, GivenTimePointsReplaceTheNumberOfIntervals) {
  InputConverter converter;
  Grid g = gridWithPoints({0.0, 0.1, 1.0});
  // A count of 7 would give eight points; the three given points win instead.
  g.numIntervals = 7;
  EXPECT_EQ(converter.createParameterInput(profile("u", 0.0, 1.0, {g})).grids[0].timePoints,
            (std::vector<double>{0.0, 0.1, 1.0}));
  // Two points, 0 and 1, are enough to pass every time-point rule.
  EXPECT_EQ(converter.createParameterInput(profile("u", 0.0, 1.0, {gridWithPoints({0.0, 1.0})}))
                .grids[0]
                .timePoints,
            (std::vector<double>{0.0, 1.0}));
}

// ------------------------------------------------------ grid rule refusals

struct RefusalCase {
  // Serves both as the printed case and as the suffix of the generated test name, so it must be a
  // valid identifier.
  const char* name;
  Grid grid;
  std::string message;  // after "For parameter: u\n"
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

Grid withValues(Grid g, std::vector<double> values) {
  g.values = std::move(values);
  return g;
}

Grid withBounds(Grid g, std::vector<double> lower, std::vector<double> upper) {
  g.lowerBounds = std::move(lower);
  g.upperBounds = std::move(upper);
  // Adaptation steps are cleared so that per-point bounds do not trigger the level-two adaptation
  // warning tested further down.
  g.adapt.maxAdaptSteps = 0;
  return g;
}

// Zero intervals together with an empty time-point list leave nothing to build a grid from.
Grid withoutIntervals() {
  Grid g = grid(1);
  g.numIntervals = 0;
  return g;
}

// Casts an int straight into the enum, so the conversion meets a value outside its members.
Grid withApproximation(int code) {
  Grid g = grid(2);
  g.approximationType = static_cast<Grid::ApproximationType>(code);
  return g;
}

Grid withAdaptType(int code) {
  Grid g = grid(2);
  g.adapt.adaptType = static_cast<UserInput::AdaptationInput::AdaptationType>(code);
  return g;
}

// Shared head of the ordering rule's text; each case appends the pair "i] >=
// parameterGridInput.timePoints[i+1]".
const std::string kRising = "Wrong grid structure: parameterGridInput.timePoints[";

// The NaN cases pin the order of the checks: front first, then each neighbouring pair, then back.
// NaNFirst fails front before any pair, NaNLast passes front and fails the pair 1, 2 before back
// is reached, and OnlyZero has no pair and fails back.
std::vector<RefusalCase> refusalCases() {
  // Bound cases: two constant intervals need two bounds per side, and two linear intervals need
  // three. An empty lower list is not held against the upper list's length; only the upper list is
  // checked against the needed size.
  return {
      {"RepeatedPoint", gridWithPoints({0.0, 0.5, 0.5, 1.0}),
       kRising + "1] >= parameterGridInput.timePoints[2]"},
      {"FallingPoint", gridWithPoints({0.0, 0.6, 0.4, 1.0}),
       kRising + "1] >= parameterGridInput.timePoints[2]"},
      // A NaN fails the test it takes part in, with that test's text.
      {"NaNInside", gridWithPoints({0.0, kNaN, 1.0}),
       kRising + "0] >= parameterGridInput.timePoints[1]"},
      {"NaNLast", gridWithPoints({0.0, 0.5, kNaN}),
       kRising + "1] >= parameterGridInput.timePoints[2]"},
      {"NaNFirst", gridWithPoints({kNaN, 1.0}),
       "Wrong grid structure: parameterGridInput.timePoints.front() != 0.0"},
      {"FirstNotZero", gridWithPoints({0.1, 1.0}),
       "Wrong grid structure: parameterGridInput.timePoints.front() != 0.0"},
      {"OnlyZero", gridWithPoints({0.0}),
       "Wrong grid structure: parameterGridInput.timePoints.back() != 1.0"},
      {"LastNotOne", gridWithPoints({0.0, 0.5, 0.9}),
       "Wrong grid structure: parameterGridInput.timePoints.back() != 1.0"},
      {"NoIntervalsAndNoPoints", withoutIntervals(),
       "Neither time points or number of grids given in ParameterGridInput."},
      {"FiveValuesOnFourConstantIntervals", withValues(grid(4), {1, 2, 3, 4, 5}),
       "For ParameterGridInput::ApproximationType: PIECEWISE_CONSTANT: values.size() == "
       "5does not match convertedInput.timePoints.size(). The grid has 5 values, but a "
       "PIECEWISE_CONSTANT grid of 4 intervals needs 4, one per interval."},
      {"FourValuesOnFourLinearIntervals", withValues(grid(4, Grid::PIECEWISE_LINEAR), {1, 2, 3, 4}),
       "For ParameterGridInput::ApproximationType: PIECEWISE_LINEAR: values.size() == 4does "
       "not match convertedInput.timePoints.size(). The grid has 4 values, but a "
       "PIECEWISE_LINEAR grid of 4 intervals needs 5, one per grid point."},
      {"BoundListsOfDifferentLengths", withBounds(grid(2), {0, 1}, {1, 2, 3}),
       "For ParameterGridInput::ApproximationType: PIECEWISE_CONSTANT: lowerBounds.size() == "
       "2does not match upperBounds.size() == 3"},
      {"BoundListsLongerThanTheGrid", withBounds(grid(2), {0, 1, 2}, {1, 2, 3}),
       "For ParameterGridInput::ApproximationType: PIECEWISE_CONSTANT: upperBounds.size() == "
       "3does not match neededSize.size() == 2"},
      {"OneSidedBoundListTooShortForLinear",
       withBounds(grid(2, Grid::PIECEWISE_LINEAR), {}, {1, 2}),
       "For ParameterGridInput::ApproximationType: PIECEWISE_LINEAR: upperBounds.size() == "
       "2does not match neededSize.size() == 3"},
      {"ApproximationOutsideItsEnum", withApproximation(2),
       "2 is no member of enum ApproximationType"},
      {"AdaptationTypeOutsideItsEnum", withAdaptType(-1), "-1 is no member of enum AdaptationType"},
  };
}

// Every refusal case runs through the same parameter-level call.
class GridRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The rule's class stays behind: the caller gets a plain InputException
// naming the parameter.
TEST_P(GridRefusal, ReachesTheCallerNamingTheParameter) {
  InputConverter converter;
  // The valid first grid shows that a broken later grid still aborts the whole parameter.
  const Parameter p = profile("u", 0.0, 1.0, {grid(1), GetParam().grid});
  expectRaises<InputException>([&] { converter.createParameterInput(p); },
                               "For parameter: u\n" + GetParam().message);
}

// Names the generated tests after the case names instead of gtest's running index.
INSTANTIATE_TEST_SUITE_P(Grids, GridRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(GridConversion, TheRulesRaiseTheirOwnClassesOnASingleGrid) {
  InputConverter converter;
  // Called directly, the single-grid conversion throws each rule's own exception class, which the
  // parameter-level call then turns into a plain InputException.
  EXPECT_THROW(
      converter.createParameterizationGridInput(gridWithPoints({0.0, 0.5, 0.5, 1.0}), 0, 1),
      WrongGridStructureException);
  EXPECT_THROW(converter.createParameterizationGridInput(withoutIntervals(), 0, 1),
               NoGridDefinedException);
  EXPECT_THROW(
      converter.createParameterizationGridInput(withValues(grid(4), {1, 2, 3, 4, 5}), 0, 1),
      WrongNumberOfParameterValuesDefinedException);
  EXPECT_THROW(
      converter.createParameterizationGridInput(withBounds(grid(2), {0, 1}, {1, 2, 3}), 0, 1),
      WrongNumberOfParameterBoundValuesDefinedException);
}

TEST(GridConversion, ValueCountsThatFitTheGridPass) {
  InputConverter converter;
  // Four values on four constant intervals and five on four linear intervals are the exact needed
  // counts, and they pass through unchanged.
  EXPECT_EQ(
      converter.createParameterizationGridInput(withValues(grid(4), {1, 2, 3, 4}), 0, 10).values,
      (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(converter
                .createParameterizationGridInput(
                    withValues(grid(4, Grid::PIECEWISE_LINEAR), {1, 2, 3, 4, 5}), 0, 10)
                .values,
            (std::vector<double>{1, 2, 3, 4, 5}));
}

// -------------------------------------------------------- first guesses

TEST(GridConversion, PerPointBoundsGiveTheirMiddlesAsValues) {
  InputConverter converter;
  // Per-point bounds take precedence over the parameter's: the middles are (0 + 1) / 2 = 0.5 and
  // (2 + 4) / 2 = 3. The parameter's bounds would give 0 instead.
  const FactoryInput::ParameterInput p = converter.createParameterInput(
      profile("u", -10.0, 10.0, {withBounds(grid(2), {0, 2}, {1, 4})}));
  EXPECT_EQ(p.grids[0].values, (std::vector<double>{0.5, 3.0}));
  EXPECT_EQ(p.grids[0].lowerBounds, (std::vector<double>{0, 2}));
  EXPECT_EQ(p.grids[0].upperBounds, (std::vector<double>{1, 4}));
}

// A list for one side only is completed with the parameter's bound.
TEST(GridConversion, AOneSidedBoundListTakesTheParametersOtherBound) {
  InputConverter converter;
  const FactoryInput::ParameterInput p =
      converter.createParameterInput(profile("u", 0.0, 10.0, {withBounds(grid(2), {}, {1, 4})}));
  EXPECT_EQ(p.grids[0].lowerBounds, (std::vector<double>{0, 0}));
  EXPECT_EQ(p.grids[0].upperBounds, (std::vector<double>{1, 4}));
  EXPECT_EQ(p.grids[0].values, (std::vector<double>{0.5, 2.0}));
}

// One bound pair and the first guess expected from it, run once as parameter bounds and once as
// per-point bounds.
struct GuessCase {
  const char* name;
  double lower;
  double upper;
  double value;
};

// Prints only the case name, as for RefusalCase.
void PrintTo(const GuessCase& c, std::ostream* os) {
  *os << c.name;
}

// -1e300 and 1e300 mean "no bound": the middle of an open side (about
// 5e299) is no first guess; the finite bound is, or 0 without either.
const GuessCase kGuesses[] = {
    {"BothBounds", 0.0, 10.0, 5.0},           {"NegativeRange", -4.0, -2.0, -3.0},
    {"NoLowerBound", -1e300, 4.0, 4.0},       {"NoUpperBound", 2.0, 1e300, 2.0},
    {"NeitherBound", -1e300, 1e300, 0.0},     {"InfiniteBounds", -kInf, kInf, 0.0},
    {"InfiniteUpperBound", -3.0, kInf, -3.0},
};

class FirstGuess : public ::testing::TestWithParam<GuessCase> {};

// A constant grid of two intervals needs two values, and both carry the same guess.
TEST_P(FirstGuess, FromTheParametersBounds) {
  InputConverter converter;
  const GuessCase& c = GetParam();
  const FactoryInput::ParameterInput p =
      converter.createParameterInput(profile("u", c.lower, c.upper, {grid(2)}));
  EXPECT_EQ(p.grids[0].values, std::vector<double>(2, c.value));
}

// A single per-point bound pair on one interval follows the same rule. The parameter's bounds of
// -1 and 1 are ignored for the guess, which would otherwise be 0.
TEST_P(FirstGuess, FromPerPointBounds) {
  InputConverter converter;
  const GuessCase& c = GetParam();
  const FactoryInput::ParameterInput p = converter.createParameterInput(
      profile("u", -1.0, 1.0, {withBounds(grid(1), {c.lower}, {c.upper})}));
  EXPECT_EQ(p.grids[0].values, std::vector<double>(1, c.value));
}

INSTANTIATE_TEST_SUITE_P(Bounds, FirstGuess, ::testing::ValuesIn(kGuesses),
                         [](const ::testing::TestParamInfo<GuessCase>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------------ parameter fields

TEST(ParameterConversion, CopiesTheParameterAndItsGridSettings) {
  InputConverter converter;
  // Starts with no grids; the configured grid is assigned further down, after its own fields are
  // set.
  Parameter p = profile("u", -2.0, 3.0, {});
  p.value = 0.75;
  p.lowerScaling = -1.0;
  p.upperScaling = 2.0;
  p.paramType = Parameter::TIME_INVARIANT;
  Grid g = grid(3);
  g.duration = 2.5;
  g.hasFreeDuration = true;
  g.pcresolution = 4;
  p.grids = {g};
  const FactoryInput::ParameterInput converted = converter.createParameterInput(p);
  EXPECT_EQ(converted.type, FactoryInput::PARAMETER_TIME_INVARIANT);
  // sensType is never set here, yet the result is full sensitivity: the default type with distinct
  // bounds stays full.
  EXPECT_EQ(converted.sensType, FactoryInput::SENSITIVITY_FULL);
  EXPECT_EQ(converted.lowerBound, -2.0);
  EXPECT_EQ(converted.upperBound, 3.0);
  EXPECT_EQ(converted.value, 0.75);
  EXPECT_EQ(converted.lowerScaling, std::optional<double>(-1.0));
  EXPECT_EQ(converted.upperScaling, std::optional<double>(2.0));
  ASSERT_EQ(converted.grids.size(), 1u);
  EXPECT_EQ(converted.grids[0].duration, 2.5);
  EXPECT_TRUE(converted.grids[0].hasFreeDuration);
  EXPECT_EQ(converted.grids[0].pcresolution, 4);
  // The grid is expected not to be fixed, although nothing in the input asks for that.
  EXPECT_FALSE(converted.grids[0].isFixed);
}

// The stage conversion warns about a pinned parameter, naming its stage
// (tests/driver/ChainWarningsTest.cpp); the parameter's own conversion, which
// knows no stage, only converts it.
TEST(ParameterConversion, EqualBoundsTurnFullSensitivitiesIntoFractional) {
  // Each case pairs bounds and a user sensitivity type with the integer code the converted
  // sensType must equal.
  struct Case {
    double lower, upper;
    Parameter::ParameterSensitivityType sensType;
    int expected;
  };
  // Equal bounds with FULL give code 1, equal bounds with NO keep 0, and distinct bounds with FULL
  // give 2. Only the first case changes the type.
  const Case cases[] = {
      {2.0, 2.0, Parameter::FULL, 1}, {2.0, 2.0, Parameter::NO, 0}, {1.0, 2.0, Parameter::FULL, 2}};
  for (const Case& c : cases) {
    // Lower bound and expected code together tell the three cases apart in a failure report.
    SCOPED_TRACE(std::to_string(c.lower) + " " + std::to_string(c.expected));
    CapturedConverter captured(0);
    Parameter p = profile("p", c.lower, c.upper, {});
    p.sensType = c.sensType;
    p.paramType = Parameter::INITIAL;
    EXPECT_EQ(captured.converter.createParameterInput(p).sensType, c.expected);
    // Captured with argument 0, the conversion writes nothing even when it changes the type.
    EXPECT_EQ(captured.channel->text, "");
  }
}

// The warning tells what adaptation does with the bounds, which are kept.
TEST(ParameterConversion, PerPointBoundsWithAdaptationWarnAtLevelTwoAndAreKept) {
  const std::string warning =
      "Warning: individual bounds have been set on grid level together with "
      "adapt.maxAdaptSteps != 0. Each bound stays on the time span it was given for: grid "
      "adaptation keeps the grid points where the bounds change, and every new interval takes "
      "the bounds of the interval that contains it. Structure detection does not rebuild the "
      "grids of a stage on which the bounds of a control change in time. The adaptation itself "
      "judges the values against the bounds of the whole parameter.\n";
  // withBounds clears maxAdaptSteps, so it is set back to 1 here to produce the combination the
  // warning is about.
  Grid adapted = withBounds(grid(2), {0, 2}, {1, 4});
  adapted.adapt.maxAdaptSteps = 1;
  CapturedConverter captured(2);
  const FactoryInput::ParameterInput p =
      captured.converter.createParameterInput(profile("u", 0.0, 5.0, {adapted}));
  // The warning changes nothing: the bound lists come back as they were given.
  EXPECT_EQ(captured.channel->text, warning);
  EXPECT_EQ(p.grids[0].lowerBounds, (std::vector<double>{0, 2}));
  EXPECT_EQ(p.grids[0].upperBounds, (std::vector<double>{1, 4}));

  // The same input captured with argument 3 writes nothing.
  CapturedConverter quiet(3);
  quiet.converter.createParameterInput(profile("u", 0.0, 5.0, {adapted}));
  EXPECT_EQ(quiet.channel->text, "");

  // Per-point bounds with zero adaptation steps write nothing either.
  CapturedConverter silent(0);
  silent.converter.createParameterInput(
      profile("u", 0.0, 5.0, {withBounds(grid(2), {0, 2}, {1, 4})}));
  EXPECT_EQ(silent.channel->text, "");
}

TEST(ParameterConversion, ADurationMustBeDeclaredAsDuration) {
  InputConverter converter;
  // The value 3.0 lies outside the bounds 1.0 to 1.0 and is still copied unchanged.
  Parameter duration = profile("T", 1.0, 1.0, {});
  duration.paramType = Parameter::DURATION;
  duration.value = 3.0;
  const FactoryInput::ParameterInput converted = converter.createDurationParameterInput(duration);
  EXPECT_EQ(converted.type, FactoryInput::PARAMETER_DURATION);
  EXPECT_EQ(converted.value, 3.0);

  // A PROFILE type with a valid grid gets past grid conversion and then fails the type check with
  // its own exception class.
  duration.paramType = Parameter::PROFILE;
  duration.grids = {grid(2)};
  expectRaises<TypeOfDurationParameterNotSetToDURATIONExeption>(
      [&] { converter.createDurationParameterInput(duration); },
      "Type of UserInput::ParameterInput is not set to DURATION");
  // Its grids are converted first: a broken grid is reported before the type.
  duration.grids = {withoutIntervals()};
  // Only the wrapped InputException appears here, not the duration type's exception.
  expectRaises<InputException>(
      [&] { converter.createDurationParameterInput(duration); },
      "For parameter: T\nNeither time points or number of grids given in ParameterGridInput.");
}

// ----------------------------------------------------------- adaptation

TEST(AdaptationConversion, SwitchingFunctionOnALinearGridFillsOnlyItsPart) {
  InputConverter converter;
  Grid g = grid(4, Grid::PIECEWISE_LINEAR);
  g.adapt.adaptType = UserInput::AdaptationInput::SWITCHING_FUNCTION;
  g.adapt.maxAdaptSteps = 3;
  g.adapt.swAdapt.includeTol = 0.05;
  g.adapt.swAdapt.maxRefinementLevel = 6;
  // The switching part takes the grid's linear approximation code 2 and the whole parameter's
  // bounds, -1 and 2.
  const FactoryInput::AdaptationInput a =
      converter.createParameterInput(profile("u", -1.0, 2.0, {g})).grids[0].adaptation;
  EXPECT_EQ(a.maxAdaptSteps, 3);
  EXPECT_EQ(a.adaptType, 1);
  EXPECT_EQ(a.switching.approximation, 2);
  EXPECT_EQ(a.switching.includeTol, 0.05);
  EXPECT_EQ(a.switching.maxRefinementLevel, 6);
  EXPECT_EQ(a.switching.lowerBound, -1.0);
  EXPECT_EQ(a.switching.upperBound, 2.0);
  // The wavelet part is left at FactoryInput's own defaults, so only the chosen adaptation type is
  // filled.
  const FactoryInput::WaveletAdaptationInput defaults;
  EXPECT_EQ(a.wavelet.approximation, defaults.approximation);
  EXPECT_EQ(a.wavelet.lowerBound, defaults.lowerBound);
  EXPECT_EQ(a.wavelet.upperBound, defaults.upperBound);
  EXPECT_EQ(a.wavelet.horRefinementDepth, defaults.horRefinementDepth);
}

// The depths are the public ones (whose horizontal default is 1), the
// bounds those of the whole parameter, even with per-point bounds.
TEST(AdaptationConversion, WaveletSettingsCopyThePublicValues) {
  InputConverter converter;
  // withBounds has set maxAdaptSteps to 0, which is why the step count below is 0 and not the
  // default.
  Grid g = withBounds(grid(4, Grid::PIECEWISE_LINEAR), {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1});
  g.adapt.adaptWave.maxRefinementLevel = 8;
  g.adapt.adaptWave.minRefinementLevel = 2;
  g.adapt.adaptWave.verRefinementDepth = 3;
  g.adapt.adaptWave.etres = 1e-6;
  g.adapt.adaptWave.epsilon = 0.5;
  const FactoryInput::AdaptationInput a =
      converter.createParameterInput(profile("u", -4.0, 6.0, {g})).grids[0].adaptation;
  EXPECT_EQ(a.maxAdaptSteps, 0);
  EXPECT_EQ(a.adaptType, 0);
  EXPECT_EQ(a.wavelet.approximation, 2);
  EXPECT_EQ(a.wavelet.maxRefinementLevel, 8);
  EXPECT_EQ(a.wavelet.minRefinementLevel, 2);
  // This is compared with the UserInput default because FactoryInput's default for this depth is
  // 0, as the last test shows.
  EXPECT_EQ(a.wavelet.horRefinementDepth, UserInput::WaveletAdaptationInput().horRefinementDepth);
  EXPECT_EQ(a.wavelet.verRefinementDepth, 3);
  EXPECT_EQ(a.wavelet.etres, 1e-6);
  EXPECT_EQ(a.wavelet.epsilon, 0.5);
  // The wavelet bounds are the parameter's, -4 and 6, not the per-point 0 and 1.
  EXPECT_EQ(a.wavelet.lowerBound, -4.0);
  EXPECT_EQ(a.wavelet.upperBound, 6.0);
  EXPECT_TRUE(a.wavelet.indices.empty());
  // With the default adaptation type, the switching part keeps its defaults.
  const FactoryInput::SWAdaptationInput defaults;
  EXPECT_EQ(a.switching.approximation, defaults.approximation);
  EXPECT_EQ(a.switching.includeTol, defaults.includeTol);
  EXPECT_EQ(a.switching.lowerBound, defaults.lowerBound);
}

TEST(AdaptationConversion, ADefaultRecordHasOneStepOfWaveletRefinement) {
  // A default-built record, not produced by any conversion, so these values are what an unset
  // adaptation carries.
  const FactoryInput::AdaptationInput a;
  EXPECT_EQ(a.maxAdaptSteps, 1);
  EXPECT_EQ(a.adaptType, 0);
  EXPECT_EQ(a.wavelet.horRefinementDepth, 0);
  EXPECT_EQ(a.wavelet.verRefinementDepth, 1);
}

}  // namespace
