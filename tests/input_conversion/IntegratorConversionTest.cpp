// The integrator side of the conversion: a stage's duration, parameters and
// plot grid; what is refused before any model is loaded; the mappings
// between stages; the integrator settings. Models are the fake linear model
// and chains of decaying states (ConverterTestSupport.hpp).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "model/fmi/FMIGenericEso.hpp"
#include "records/EnumException.hpp"

namespace {

using conversion_test::CapturedConverter;
using conversion_test::chainModelParts;
using conversion_test::expectRaises;
using conversion_test::linearModel;
using conversion_test::makeLinearModel;
using conversion_test::ScriptedConverter;
using conversion_test::userInput;
using conversion_test::userStage;
using Grid = UserInput::ParameterGridInput;
using Parameter = UserInput::ParameterInput;

// Tests that build user input, convert it with `InputConverter` or a test converter, and compare
// the factory records, exception types and message texts, and what a converter loaded or wrote to
// its channel. `createIntegratorStageInput` is tested on one stage; `createIntegratorInput` on
// whole problems; `createMappingInput` directly on hand-built stage records, so no model is
// loaded. The helpers `stageWithDuration`, `gridOf` and `parameter` assemble stages field by
// field. Refusals are tabled in parameterized suites whose `name` field becomes the test name,
// through `PrintTo` and the name generator. Two suites load a copied FMU fixture through
// `FmuDirectoryTest` next to the fake linear model.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The duration parameter is named "T", so duration refusals begin "For parameter: T"; all other
// stage fields keep their defaults.
UserInput::IntegratorStageInput stageWithDuration(double duration) {
  UserInput::IntegratorStageInput stage;
  stage.duration.name = "T";
  stage.duration.value = duration;
  return stage;
}

// Builds a grid of `intervals` piecewise-constant intervals lasting `duration`. For a profile's
// last grid this duration is replaced by what the stage leaves, and for a time-invariant parameter
// it is not used at all.
Grid gridOf(double duration, unsigned intervals = 1) {
  Grid g(intervals, Grid::PIECEWISE_CONSTANT);
  g.duration = duration;
  return g;
}

// Bounds are always 0 and 1. `grids` is moved into the record, and an empty default gives a
// parameter with no grid, which a control needs.
Parameter parameter(const std::string& name, Parameter::ParameterType type,
                    std::vector<Grid> grids = {}, double value = 0.0) {
  Parameter p;
  p.name = name;
  p.paramType = type;
  p.lowerBound = 0.0;
  p.upperBound = 1.0;
  p.value = value;
  p.grids = std::move(grids);
  return p;
}

// ------------------------------------------------------------ one stage

TEST(StageConversion, TheLastGridLastsWhatTheStageLeaves) {
  UserInput::IntegratorStageInput stage = stageWithDuration(10.0);
  // The last grid's own 7 is ignored: the stage leaves 10 - (2 + 3) = 5 for it, which is what the
  // converter stores.
  stage.parameters = {parameter("u", Parameter::PROFILE, {gridOf(2.0), gridOf(3.0), gridOf(7.0)})};
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput converted =
      converter.createIntegratorStageInput(stage, linearModel());
  ASSERT_EQ(converted.controls.size(), 1u);
  const FactoryInput::ParameterInput& u = converted.controls[0];
  EXPECT_EQ(u.esoIndex, conversion_test::uIndex);
  ASSERT_EQ(u.grids.size(), 3u);
  EXPECT_EQ(u.grids[0].duration, 2.0);
  EXPECT_EQ(u.grids[1].duration, 3.0);
  EXPECT_EQ(u.grids[2].duration, 5.0);
  EXPECT_EQ(converted.duration.value, 10.0);
  EXPECT_EQ(converted.duration.type, FactoryInput::PARAMETER_DURATION);
}

TEST(StageConversion, ATimeInvariantParameterBecomesAControlOnOneConstantGrid) {
  // The given grid has three intervals and lasts 1, yet the converter replaces it with one
  // constant interval over the whole 4 of the stage, carrying only the parameter's value 0.3.
  UserInput::IntegratorStageInput stage = stageWithDuration(4.0);
  stage.parameters = {parameter("v", Parameter::TIME_INVARIANT, {gridOf(1.0, 3)}, 0.3)};
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput converted =
      converter.createIntegratorStageInput(stage, linearModel());
  ASSERT_EQ(converted.controls.size(), 1u);
  const FactoryInput::ParameterInput& v = converted.controls[0];
  EXPECT_EQ(v.type, FactoryInput::PARAMETER_TIME_INVARIANT);
  EXPECT_EQ(v.esoIndex, conversion_test::vIndex);
  ASSERT_EQ(v.grids.size(), 1u);
  EXPECT_EQ(v.grids[0].approximation, FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT);
  EXPECT_EQ(v.grids[0].timePoints, (std::vector<double>{0.0, 4.0}));
  EXPECT_EQ(v.grids[0].values, (std::vector<double>{0.3}));
  EXPECT_EQ(v.grids[0].duration, 4.0);
  EXPECT_FALSE(v.grids[0].hasFreeDuration);
  // A time-invariant parameter is a control, not an initial value, even though it holds a single
  // value.
  EXPECT_TRUE(converted.initialValues.empty());
}

TEST(StageConversion, InitialValuesKeepNoGridsButTheirGridsAreChecked) {
  UserInput::IntegratorStageInput stage = stageWithDuration(1.0);
  // The grid of two intervals is given only to show that an INITIAL parameter's grids are dropped
  // from the output.
  stage.parameters = {parameter("x", Parameter::INITIAL, {gridOf(1.0, 2)}, 2.5)};
  InputConverter converter;
  const FactoryInput::IntegratorMetaDataInput converted =
      converter.createIntegratorStageInput(stage, linearModel());
  ASSERT_EQ(converted.initialValues.size(), 1u);
  EXPECT_EQ(converted.initialValues[0].esoIndex, conversion_test::xIndex);
  EXPECT_EQ(converted.initialValues[0].value, 2.5);
  EXPECT_TRUE(converted.initialValues[0].grids.empty());
  EXPECT_TRUE(converted.controls.empty());

  // Time points 1 and 2 are both 0.5, so they are not strictly increasing; the refusal names this
  // pair even though the grid is not kept.
  stage.parameters[0].grids[0].timePoints = {0.0, 0.5, 0.5, 1.0};
  expectRaises<InputException>(
      [&] { converter.createIntegratorStageInput(stage, linearModel()); },
      "For parameter: x\nWrong grid structure: parameterGridInput.timePoints[1] >= "
      "parameterGridInput.timePoints[2]");
}

TEST(StageConversion, ADurationAmongTheParametersIsDroppedSilently) {
  UserInput::IntegratorStageInput stage = stageWithDuration(1.0);
  // A DURATION parameter in the list goes into neither controls nor initial values; the stage's
  // own duration comes from `stage.duration`.
  stage.parameters = {parameter("v", Parameter::DURATION),
                      parameter("u", Parameter::PROFILE, {gridOf(1.0)})};
  CapturedConverter captured(0);
  const FactoryInput::IntegratorMetaDataInput converted =
      captured.converter.createIntegratorStageInput(stage, linearModel());
  ASSERT_EQ(converted.controls.size(), 1u);
  EXPECT_EQ(converted.controls[0].esoIndex, conversion_test::uIndex);
  EXPECT_TRUE(converted.initialValues.empty());
  // The captured channel stays empty at verbosity 0, so dropping the parameter writes no warning.
  EXPECT_EQ(captured.channel->text, "");
}

TEST(StageConversion, AControlWithoutGridsIsRefused) {
  UserInput::IntegratorStageInput stage = stageWithDuration(1.0);
  // The default empty grid list is what makes this PROFILE parameter a control without grids.
  stage.parameters = {parameter("u", Parameter::PROFILE)};
  InputConverter converter;
  expectRaises<NoGridsDefinedOnControlException>(
      [&] { converter.createIntegratorStageInput(stage, linearModel()); },
      "No parameterization grid defined for a profile parameter.");
}

// A control must name a parameter of the model (an input of an FMU); on a
// state it would overwrite what the model computes. The refusal says what
// the variable is: a state of the linear model (x differential, y
// algebraic) or of the tank unit (h its continuous state, y its output).
struct ControlOnStateCase {
  // Used as the test name through `PrintTo` and the name generator.
  const char* name;
  // Chooses the copied tank FMU over the fake linear model.
  bool tankUnit;
  const char* variable;
  Parameter::ParameterType type;
  std::string message;
};

void PrintTo(const ControlOnStateCase& c, std::ostream* os) {
  *os << c.name;
}

// The expected text is spelled out here, so any change to the converter's wording must also be
// made in this builder.
std::string controlOnStateMessage(const std::string& type, const std::string& variable,
                                  const std::string& role) {
  return "The " + type + " parameter '" + variable + "' is " + role +
         ", which the model computes; a PROFILE or TIME_INVARIANT parameter must name a "
         "parameter of the model (an input of an FMU). A state's start value is given by an "
         "INITIAL parameter.";
}

// Derives from `FmuDirectoryTest` for `copyFixture` and takes its cases through
// `WithParamInterface`.
class ControlOnStateRule : public fmutest::FmuDirectoryTest,
                           public ::testing::WithParamInterface<ControlOnStateCase> {
 protected:
  // Each call builds a new model, so the refusal and the accepted conversion below do not share
  // one. The tank fixture is copied, then loaded with the same 1e-8 used for every FMU load in
  // this file.
  std::shared_ptr<GenericEso> model(bool tankUnit) const {
    if (tankUnit)
      return std::make_shared<FMIGenericEso>(copyFixture("tank"), 1e-8);
    return linearModel();
  }
};

TEST_P(ControlOnStateRule, IsRefusedSayingWhatTheVariableIs) {
  const ControlOnStateCase& c = GetParam();
  UserInput::IntegratorStageInput stage = stageWithDuration(1.0);
  // Two intervals and value 0.5 make a well-formed control, so the only thing that can be refused
  // is the variable it names.
  stage.parameters = {parameter(c.variable, c.type, {gridOf(1.0, 2)}, 0.5)};
  InputConverter converter;
  expectRaises<ControlNamesAStateException>(
      [&] { converter.createIntegratorStageInput(stage, model(c.tankUnit)); }, c.message);

  // The model's parameters are what controls are for.
  stage.parameters[0].name = c.tankUnit ? "q" : "v";
  // Only the name has changed since the refusal; type, grid and value are the same, so the name
  // alone decides between refusal and acceptance.
  const FactoryInput::IntegratorMetaDataInput converted =
      converter.createIntegratorStageInput(stage, model(c.tankUnit));
  ASSERT_EQ(converted.controls.size(), 1u);
  // The tank's parameter q is expected at index 2; for the linear model, v is expected at
  // `vIndex`.
  EXPECT_EQ(converted.controls[0].esoIndex, c.tankUnit ? 2 : conversion_test::vIndex);
}

// Two cases use the linear model, with x differential and y algebraic, and two use the tank FMU,
// with h a state and y an output. Each role word in the message comes from the model kind.
INSTANTIATE_TEST_SUITE_P(
    Variables, ControlOnStateRule,
    ::testing::Values(
        ControlOnStateCase{
            "ProfileOnADifferentialState", false, "x", Parameter::PROFILE,
            controlOnStateMessage("PROFILE", "x", "a differential state of the model")},
        ControlOnStateCase{
            "TimeInvariantOnAnAlgebraicState", false, "y", Parameter::TIME_INVARIANT,
            controlOnStateMessage("TIME_INVARIANT", "y", "an algebraic state of the model")},
        ControlOnStateCase{"ProfileOnTheStateOfAnFmu", true, "h", Parameter::PROFILE,
                           controlOnStateMessage("PROFILE", "h", "a continuous state of the FMU")},
        ControlOnStateCase{"TimeInvariantOnTheOutputOfAnFmu", true, "y", Parameter::TIME_INVARIANT,
                           controlOnStateMessage("TIME_INVARIANT", "y", "an output of the FMU")}),
    [](const ::testing::TestParamInfo<ControlOnStateCase>& info) { return info.param.name; });

// Durations that every grid and every normalised time divides by.
struct DurationCase {
  const char* name;
  double stageDuration;
  std::vector<double> gridDurations;  // empty: no control
  // The complete exception text that `expectRaises` compares against.
  std::string message;
};

void PrintTo(const DurationCase& c, std::ostream* os) {
  *os << c.name;
}

class DurationRule : public ::testing::TestWithParam<DurationCase> {};

// Every case expects the same exception type, so the message text is what tells the cases apart.
TEST_P(DurationRule, IsRefusedNamingTheParameter) {
  const DurationCase& c = GetParam();
  UserInput::IntegratorStageInput stage = stageWithDuration(c.stageDuration);
  // Cases with no grid durations add no parameter, so a refusal in those cases can only be about
  // the stage duration "T".
  if (!c.gridDurations.empty()) {
    std::vector<Grid> grids;
    for (double d : c.gridDurations)
      grids.push_back(gridOf(d));
    stage.parameters = {parameter("u", Parameter::PROFILE, grids)};
  }
  InputConverter converter;
  expectRaises<InputException>([&] { converter.createIntegratorStageInput(stage, linearModel()); },
                               c.message);
}

// NaN fails the "greater than 0" test and prints as "nan". For the grid cases the last grid's own
// duration is ignored: 2 + 3 = 5 leaves 1 - 5 = -4, and 0.5 + 0.5 = 1 leaves 1 - 1 = 0, both
// refused. In the last case, grid 1, counted from zero, lasts 0 and is refused before the sum is
// checked.
INSTANTIATE_TEST_SUITE_P(
    Durations, DurationRule,
    ::testing::Values(
        DurationCase{"ZeroStage",
                     0.0,
                     {},
                     "For parameter: T\nThe stage duration must be greater than 0, but it is 0."},
        DurationCase{"NegativeStage",
                     -1.5,
                     {},
                     "For parameter: T\nThe stage duration must be greater than 0, but it is "
                     "-1.5."},
        DurationCase{"NaNStage",
                     kNaN,
                     {},
                     "For parameter: T\nThe stage duration must be greater than 0, but it is "
                     "nan."},
        DurationCase{"GridsLongerThanTheStage",
                     1.0,
                     {2.0, 3.0, 7.0},
                     "For parameter: u\nThe last grid lasts what the stage duration leaves after "
                     "the other grids: 1 - 5 = -4; the other grids must together last less than "
                     "the stage duration."},
        DurationCase{"GridsFillingTheStage",
                     1.0,
                     {0.5, 0.5, 0.25},
                     "For parameter: u\nThe last grid lasts what the stage duration leaves after "
                     "the other grids: 1 - 1 = 0; the other grids must together last less than "
                     "the stage duration."},
        DurationCase{"AnEmptyGridBeforeTheLast",
                     1.0,
                     {0.5, 0.0, 0.25},
                     "For parameter: u\nGrid 1 lasts 0; every grid of a control must last longer "
                     "than 0."}),
    [](const ::testing::TestParamInfo<DurationCase>& info) { return info.param.name; });

TEST(StageConversion, PlotGridResolutionZeroIsRefusedAndAboveTenThousandWarned) {
  UserInput::IntegratorStageInput stage = stageWithDuration(1.0);
  // Zero is refused with a type of its own, without a message being compared.
  stage.plotGridResolution = 0;
  InputConverter converter;
  EXPECT_THROW(converter.createIntegratorStageInput(stage, linearModel()),
               SetZeroForPlotGridResolutionException);

  // 10000 is the largest resolution accepted without a warning, and it is copied to the output
  // unchanged.
  CapturedConverter verbose(1);
  stage.plotGridResolution = 10000;
  EXPECT_EQ(verbose.converter.createIntegratorStageInput(stage, linearModel()).plotGridResolution,
            10000);
  EXPECT_EQ(verbose.channel->text, "");
  stage.plotGridResolution = 10001;
  // One more than the limit is still converted; it only writes the warning at verbosity 1.
  verbose.converter.createIntegratorStageInput(stage, linearModel());
  EXPECT_EQ(verbose.channel->text,
            "Warning: set 10001 as plot grid resolution. This might slow down the final state "
            "integration significantly.");

  CapturedConverter quiet(2);  // the warning is of level 1
  quiet.converter.createIntegratorStageInput(stage, linearModel());
  EXPECT_EQ(quiet.channel->text, "");
}

TEST(StageConversion, TheExplicitPlotGridIsCopiedAndChecked) {
  UserInput::IntegratorStageInput stage = stageWithDuration(1.0);
  // Points inside the unit-length stage and in ascending order are copied as given.
  stage.explicitPlotGrid = {0.2, 0.7};
  InputConverter converter;
  EXPECT_EQ(converter.createIntegratorStageInput(stage, linearModel()).explicitPlotGrid,
            (std::vector<double>{0.2, 0.7}));
  // Points in descending order are refused.
  stage.explicitPlotGrid = {0.5, 0.2};
  EXPECT_THROW(converter.createIntegratorStageInput(stage, linearModel()),
               ExplicitPlotGridNotOrderedException);
}

// ------------------------------------------------------------ refused before loading

struct EarlyRefusal {
  const char* name;
  // Changes one field of a valid two-stage input so that the input must be refused.
  std::function<void(UserInput::Input&)> breakInput;
  std::string message;
};

void PrintTo(const EarlyRefusal& c, std::ostream* os) {
  *os << c.name;
}

// Each case runs against a fresh input and a fresh `ScriptedConverter`.
class RefusedBeforeAnyModelIsLoaded : public ::testing::TestWithParam<EarlyRefusal> {};

// The first stage's model would load fine; nothing is loaded all the same.
TEST_P(RefusedBeforeAnyModelIsLoaded, WithItsText) {
  // Without `breakInput`, both default stages would convert.
  UserInput::Input input = userInput({userStage(), userStage()});
  GetParam().breakInput(input);
  ScriptedConverter converter;
  // A plain try/catch is used instead of `expectRaises` because the converter and the input must
  // still be inspected after the throw.
  try {
    converter.createIntegratorInput(input.runningMode, input.integratorInput, input);
    FAIL() << "expected: " << GetParam().message;
  } catch (const InputException& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
  // No load was recorded, and no stage got a cached model pointer, so the check ran over the whole
  // input before anything was loaded.
  EXPECT_TRUE(converter.loads.empty());
  for (const UserInput::StageInput& stage : input.stages)
    EXPECT_EQ(stage.esoPtr, nullptr);
}

// Half of the cases break only the second stage, so they show that a valid first stage does not
// start loading before every stage is checked. The unknown enum value is refused with the enum
// check's own text.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedBeforeAnyModelIsLoaded,
    ::testing::Values(EarlyRefusal{"NoStages", [](UserInput::Input& in) { in.stages.clear(); },
                                   "The input has no stages; a problem needs at least one stage."},
                      EarlyRefusal{"Limex",
                                   [](UserInput::Input& in) {
                                     in.integratorInput.type = UserInput::IntegratorInput::LIMEX;
                                   },
                                   "The integrator type LIMEX is not supported."},
                      EarlyRefusal{"Mavo2OnTheSecondStage",
                                   [](UserInput::Input& in) {
                                     in.stages[1].eso.type = UserInput::EsoInput::MAVO2;
                                   },
                                   "The model type MAVO2 is not supported."},
                      EarlyRefusal{"UnknownModelType",
                                   [](UserInput::Input& in) {
                                     // 7 is not an `EsoType` member, so the enum check names the
                                     // raw number.
                                     in.stages[1].eso.type =
                                         static_cast<UserInput::EsoInput::EsoType>(7);
                                   },
                                   "7 is no member of enum EsoType"},
                      EarlyRefusal{"NoModelNameOnTheSecondStage",
                                   [](UserInput::Input& in) { in.stages[1].eso.model.clear(); },
                                   "A model name has not been provided for an EsoInput struct."},
                      EarlyRefusal{"MappingOnTheLastStage",
                                   [](UserInput::Input& in) {
                                     // The last stage has no next stage to map onto.
                                     in.stages[1].mapping.fullStateMapping = true;
                                   },
                                   "Mapping data defined for last stage."}),
    [](const ::testing::TestParamInfo<EarlyRefusal>& info) { return info.param.name; });

// ------------------------------------------------------------ mappings

// Two stages over models of the given parts, joined by `mapping`.
UserInput::Input twoStages(UserInput::MappingInput mapping) {
  // Models come from the converter's `models` table by the names "first" and "second". The mapping
  // goes only on the first stage, since mapping data on the last stage is refused.
  UserInput::Input input = userInput({userStage("first"), userStage("second")});
  input.stages[0].mapping = std::move(mapping);
  // Clearing the parameters removes the controls, so the mappings are the only part that can fail.
  for (UserInput::StageInput& stage : input.stages)
    stage.integrator.parameters.clear();
  return input;
}

UserInput::MappingInput fullStateMapping() {
  UserInput::MappingInput mapping;
  mapping.fullStateMapping = true;
  return mapping;
}

// A chain whose model reports one equation more than it has states.
class ExtraEquationEso : public FakeLinearEso {
 public:
  using FakeLinearEso::FakeLinearEso;
  // With chains of three states this reports four equations, so only the equation count differs
  // between the stages.
  int getNumEquations() override { return FakeLinearEso::getNumEquations() + 1; }
};

TEST(MappingConversion, FullStateMappingNeedsEqualNumbersOfStatesAndEquations) {
  ScriptedConverter converter;
  // Three states against four are refused through the whole conversion, and the earlier stage's
  // count is printed first.
  converter.models = {{"first", chainModelParts(3)}, {"second", chainModelParts(4)}};
  UserInput::Input input = twoStages(fullStateMapping());
  expectRaises<IncompatibleStagesForFullStateMappingException>(
      [&] { converter.createIntegratorInput(input.runningMode, input.integratorInput, input); },
      "Full state mapping chosen, but ESOs to be mapped are not compatible:Numbers of states do "
      "not match (3 != 4)");

  // Hand-built stage records with equal state counts isolate the equation check, and because
  // `createMappingInput` takes models directly, nothing is loaded.
  FactoryInput::IntegratorMetaDataInput earlier, later;
  earlier.eso = makeLinearModel(chainModelParts(3));
  later.eso = makeLinearModel<ExtraEquationEso>(chainModelParts(3));
  expectRaises<IncompatibleStagesForFullStateMappingException>(
      [&] {
        converter.createMappingInput(UserInput::Input::SINGLE_SHOOTING, fullStateMapping(), earlier,
                                     later);
      },
      "Full state mapping chosen, but ESOs to be mapped are not compatible:Numbers of equations "
      "do not match (3 != 4)");
}

TEST(MappingConversion, FullStateMappingMapsEveryStateAndEquationOntoItself) {
  ScriptedConverter converter;
  converter.models = {{"first", chainModelParts(3)}, {"second", chainModelParts(3)}};
  UserInput::Input input = twoStages(fullStateMapping());
  const FactoryInput::IntegratorInput converted =
      converter.createIntegratorInput(input.runningMode, input.integratorInput, input);
  ASSERT_EQ(converted.integratorMetaData.mappings.size(), 1u);
  const FactoryInput::MappingInput& mapping = converted.integratorMetaData.mappings[0];
  // With three states on each side, every index from 0 to 2 maps onto itself, for variables and
  // equations alike.
  const std::map<unsigned, unsigned> identity{{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(mapping.variableIndexMap, identity);
  EXPECT_EQ(mapping.equationIndexMap, identity);
  // Type 0 is expected here; only multiple shooting gives 1, as a later test shows.
  EXPECT_EQ(mapping.type, 0);
}

TEST(MappingConversion, StateNamesMapVariablesAndTheirEquations) {
  ScriptedConverter converter;
  UserInput::MappingInput one;
  one.stateNameMapping = {{"x", "y"}};
  // No `models` are set on this converter, so the names x, y and z are expected to resolve to the
  // linear model's indices.
  UserInput::Input input = twoStages(one);
  FactoryInput::IntegratorInput converted =
      converter.createIntegratorInput(input.runningMode, input.integratorInput, input);
  ASSERT_EQ(converted.integratorMetaData.mappings.size(), 1u);
  using conversion_test::xIndex;
  using conversion_test::yIndex;
  using conversion_test::zIndex;
  // Equation i of the linear model determines state i.
  EXPECT_EQ(converted.integratorMetaData.mappings[0].variableIndexMap,
            (std::map<unsigned, unsigned>{{xIndex, yIndex}}));
  EXPECT_EQ(converted.integratorMetaData.mappings[0].equationIndexMap,
            (std::map<unsigned, unsigned>{{xIndex, yIndex}}));

  UserInput::MappingInput two;
  // Two sources may map onto the same target; each map is keyed by its source, so both entries are
  // kept.
  two.stateNameMapping = {{"x", "y"}, {"z", "y"}};
  input = twoStages(two);
  converted = converter.createIntegratorInput(input.runningMode, input.integratorInput, input);
  EXPECT_EQ(converted.integratorMetaData.mappings[0].variableIndexMap,
            (std::map<unsigned, unsigned>{{xIndex, yIndex}, {zIndex, yIndex}}));
  EXPECT_EQ(converted.integratorMetaData.mappings[0].equationIndexMap,
            (std::map<unsigned, unsigned>{{xIndex, yIndex}, {zIndex, yIndex}}));

  UserInput::MappingInput unknown;
  // "X" names no variable of the later model, so the entry is refused before any index is stored.
  unknown.stateNameMapping = {{"x", "X"}};
  input = twoStages(unknown);
  EXPECT_THROW(converter.createIntegratorInput(input.runningMode, input.integratorInput, input),
               VariableNotFoundException);
}

// A state name mapping carries states over: a parameter on either side (an
// input of an FMU) has no final value to give or no initial value to take.
struct MappedNonStateCase {
  const char* name;
  bool tankUnit;
  // The source variable name, looked up in the earlier stage's model.
  const char* from;
  // The target variable name, looked up in the later stage's model.
  const char* to;
  std::string message;
};

void PrintTo(const MappedNonStateCase& c, std::ostream* os) {
  *os << c.name;
}

// `variable` is whichever side of the entry is refused, and `role` says which stage it belongs to.
std::string mappedNonStateMessage(const std::string& from, const std::string& to,
                                  const std::string& variable, const std::string& role) {
  return "The stateNameMapping entry '" + from + "' -> '" + to + "' names '" + variable +
         "', which is " + role +
         "; a state name mapping carries states of one stage over to states of the next.";
}

// No members of its own; `copyFixture` comes from `FmuDirectoryTest`.
class MappedNonStateRule : public fmutest::FmuDirectoryTest,
                           public ::testing::WithParamInterface<MappedNonStateCase> {};

TEST_P(MappedNonStateRule, IsRefusedSayingWhatTheVariableIs) {
  const MappedNonStateCase& c = GetParam();
  FactoryInput::IntegratorMetaDataInput earlier, later;
  if (c.tankUnit) {
    // The two stages get separate copies of the tank FMU, the second under its own file name, so
    // each has its own model.
    earlier.eso = std::make_shared<FMIGenericEso>(copyFixture("tank"), 1e-8);
    later.eso = std::make_shared<FMIGenericEso>(copyFixture("tank", "later.fmu"), 1e-8);
  } else {
    earlier.eso = linearModel();
    later.eso = linearModel();
  }
  UserInput::MappingInput mapping;
  // A single entry, so the refusal can only be about that entry.
  mapping.stateNameMapping = {{c.from, c.to}};
  InputConverter converter;
  expectRaises<MappedVariableIsNoStateException>(
      [&] {
        converter.createMappingInput(UserInput::Input::SINGLE_SHOOTING, mapping, earlier, later);
      },
      c.message);
}

// The linear cases put the parameters u and v on each side, and the FMU cases put its input q on
// each side; each message names the variable that is refused.
INSTANTIATE_TEST_SUITE_P(
    Entries, MappedNonStateRule,
    ::testing::Values(
        MappedNonStateCase{
            "ParameterAsTarget", false, "x", "u",
            mappedNonStateMessage("x", "u", "u", "a parameter of the later stage's model")},
        MappedNonStateCase{
            "ParameterAsSource", false, "v", "y",
            mappedNonStateMessage("v", "y", "v", "a parameter of the earlier stage's model")},
        MappedNonStateCase{
            "InputOfAnFmuAsSource", true, "q", "h",
            mappedNonStateMessage("q", "h", "q", "an input of the earlier stage's FMU")},
        MappedNonStateCase{
            "InputOfAnFmuAsTarget", true, "y", "q",
            mappedNonStateMessage("y", "q", "q", "an input of the later stage's FMU")}),
    [](const ::testing::TestParamInfo<MappedNonStateCase>& info) { return info.param.name; });

TEST(MappingConversion, OnlyMultipleShootingGivesMappingTypeOne) {
  ScriptedConverter converter;
  // Every running mode is tried; only MULTIPLE_SHOOTING is expected to give type 1.
  const std::map<UserInput::Input::RunningMode, int> types{
      {UserInput::Input::SIMULATION, 0},
      {UserInput::Input::SINGLE_SHOOTING, 0},
      {UserInput::Input::MULTIPLE_SHOOTING, 1},
      {UserInput::Input::SENSITIVITY_INTEGRATION, 0}};
  for (const auto& entry : types) {
    // The input is rebuilt in each pass, and three stages give one mapping per neighbouring pair,
    // which makes two.
    UserInput::Input input = userInput({userStage(), userStage(), userStage()});
    const FactoryInput::IntegratorInput converted =
        converter.createIntegratorInput(entry.first, input.integratorInput, input);
    ASSERT_EQ(converted.integratorMetaData.mappings.size(), 2u);
    for (const FactoryInput::MappingInput& mapping : converted.integratorMetaData.mappings) {
      EXPECT_EQ(mapping.type, entry.second) << "running mode " << entry.first;
      // Default stages carry no mapping data, so both index maps stay empty whatever the type.
      EXPECT_TRUE(mapping.variableIndexMap.empty());
      EXPECT_TRUE(mapping.equationIndexMap.empty());
    }
  }
}

// ------------------------------------------------------------ settings

TEST(IntegratorSettings, AreCopiedAndCodedWithTheStagesAndTheirModels) {
  // The assertions below show this stage lasting 2.0, with one control holding four values.
  UserInput::Input input = userInput({userStage("linear", 2.0, 4)});
  UserInput::IntegratorInput& in = input.integratorInput;
  in.integratorOptions = {{"absolute tolerance", "1e-9"}};
  // Only this one step-control field is set; the three optional fields compared below stay unset
  // in the output.
  in.lumoStepControl.orderDependentSafety = 0.3;
  in.lumoSensitivityStrategy = UserInput::IntegratorInput::ERROR_CONTROLLED_SENSITIVITIES;
  in.type = UserInput::IntegratorInput::IDAS;
  in.order = UserInput::IntegratorInput::FIRST_REVERSE;
  // FULL is expected to become type 1, while the linear and nonlinear solver types come out as 0
  // with no input setting them.
  in.daeInit.daeInitializationType = UserInput::DaeInitializationInput::FULL;
  in.daeInit.maximumErrorTolerance = 1e-7;
  in.daeInit.nonLinSolver.tolerance = 1e-12;

  ScriptedConverter converter;
  const FactoryInput::IntegratorInput converted =
      converter.createIntegratorInput(UserInput::Input::SIMULATION, in, input);
  EXPECT_EQ(converted.integratorOptions, in.integratorOptions);
  EXPECT_EQ(converted.orderDependentSafety, 0.3);
  EXPECT_FALSE(converted.orderDependentDivisor.has_value());
  EXPECT_FALSE(converted.orderIndependentDivisor.has_value());
  EXPECT_FALSE(converted.orderIndependentSafety.has_value());
  EXPECT_EQ(converted.sensitivityStrategy, ERROR_CONTROLLED_SENSITIVITIES);
  EXPECT_EQ(converted.type, IDAS);
  EXPECT_EQ(converted.order, FIRST_REVERSE);
  EXPECT_EQ(converted.daeInit.type, 1);
  EXPECT_EQ(converted.daeInit.linearSolverType, 0);
  EXPECT_EQ(converted.daeInit.nonLinearSolver.type, 0);
  EXPECT_EQ(converted.daeInit.nonLinearSolver.tolerance, 1e-12);
  EXPECT_EQ(converted.daeInit.maximumErrorTolerance, 1e-7);

  // The model was loaded once, for a run of that order, and is cached in
  // the caller's record.
  ASSERT_EQ(converter.loads.size(), 1u);
  // The converter recorded FIRST_REVERSE as the order for its single load, as set in `in.order`.
  EXPECT_EQ(converter.orders[0], UserInput::IntegratorInput::FIRST_REVERSE);
  ASSERT_EQ(converted.integratorMetaData.stages.size(), 1u);
  const FactoryInput::IntegratorMetaDataInput& stage = converted.integratorMetaData.stages[0];
  // The converted stage holds the same pointer that was stored in `input.stages[0]`, so a later
  // conversion of this input can reuse it.
  EXPECT_EQ(stage.eso, input.stages[0].esoPtr);
  EXPECT_EQ(stage.duration.value, 2.0);
  ASSERT_EQ(stage.controls.size(), 1u);
  EXPECT_EQ(stage.controls[0].grids[0].values.size(), 4u);
  // A single stage has no neighbour, so no mapping is made.
  EXPECT_TRUE(converted.integratorMetaData.mappings.empty());
}

}  // namespace
