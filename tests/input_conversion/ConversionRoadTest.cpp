// The conversion entry for each running mode: problem type, optimizer type
// and integration orders, the refusal of an unknown mode before any model
// loads, the multiple-shooting additions (what each mapping hands over
// joined and nothing else, each later stage over its own model, a state the
// first model lacks joined where a mapping hands it over, the host's own
// constraints in place of those added), the total-end-time constraint, and
// the per-point result files wired into the optimizer input.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "ConverterTestSupport.hpp"
#include "core/InputException.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/OutputLogger.hpp"
#include "records/EnumException.hpp"

namespace {

namespace fs = std::filesystem;
using conversion_test::expectRaises;
using conversion_test::LinearModelParts;
using conversion_test::ScriptedConverter;
using conversion_test::userInput;
using conversion_test::userStage;
using Constraint = UserInput::ConstraintInput;
using Mode = UserInput::Input::RunningMode;
using Order = UserInput::IntegratorInput::IntegrationOrder;

// Two differential states named `first` and `second` (in that variable
// order) and the parameter k.
LinearModelParts twoStates(const std::string& first, const std::string& second) {
  LinearModelParts parts = conversion_test::chainModelParts(2);
  parts.states = {first, second};
  return parts;
}

// A stage without controls over the model `model` of two states a and b:
// objective a at the end, a path constraint on b.
UserInput::StageInput stateStage(const std::string& model, double duration = 1.0) {
  UserInput::StageInput stage;
  stage.eso.model = model;
  stage.integrator.duration.name = "T";
  stage.integrator.duration.value = duration;
  stage.optimizer.objective = Constraint("a", Constraint::ENDPOINT);
  stage.optimizer.constraints = {Constraint("b", Constraint::PATH)};
  return stage;
}

// A model whose variables have bounds and start values of their own.
struct ModelWithBounds {
  LinearModelParts parts;
  std::vector<double> lower, upper, start;  // one per variable
};

class BoundedEso : public FakeLinearEso {
 public:
  explicit BoundedEso(const ModelWithBounds& m)
      : FakeLinearEso(m.parts.states, m.parts.parameters, m.parts.a, m.parts.b, m.parts.algebraic),
        lower(m.lower),
        upper(m.upper) {
    FakeLinearEso::setAllVariableValues(static_cast<int>(m.start.size()), m.start.data());
  }
  void getAllBounds(int, double* lo, double* up) override {
    std::copy(lower.begin(), lower.end(), lo);
    std::copy(upper.begin(), upper.end(), up);
  }

 private:
  std::vector<double> lower, upper;
};

// ScriptedConverter, with bounded models for the names in `bounded`.
class BoundedConverter : public ScriptedConverter {
 public:
  std::shared_ptr<GenericEso> loadEso(const FactoryInput::EsoInput& eso,
                                      UserInput::IntegratorInput::IntegrationOrder order,
                                      const DeclaredStructureCheck& check) override {
    const auto found = bounded.find(eso.model);
    if (found == bounded.end())
      return ScriptedConverter::loadEso(eso, order, check);
    loads.push_back(eso);
    return std::make_shared<BoundedEso>(found->second);
  }
  std::map<std::string, ModelWithBounds> bounded;
};

// ---------------------------------------------------------------- the modes

TEST(ConversionRoad, SingleShootingWithZerothOrderIntegratesWithFirstForwardSensitivities) {
  UserInput::Input input = userInput({userStage()});
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.integratorInput.order = UserInput::IntegratorInput::ZEROTH;
  ScriptedConverter converter;
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  EXPECT_EQ(converted.problemType, FactoryInput::PROBLEM_OPTIMIZATION);
  EXPECT_EQ(converted.optimizerInput.integratorInput.order, FIRST_FORWARD);
  EXPECT_EQ(converted.integratorInput.order, FIRST_FORWARD);
  // The optimizer's own integrator and the stage container of the other.
  EXPECT_EQ(converted.optimizerInput.integratorInput.integratorMetaData.stages.size(), 1u);
  EXPECT_EQ(converted.integratorInput.integratorMetaData.stages.size(), 1u);
  EXPECT_EQ(converted.optimizerInput.type, UserInput::OptimizerInput::IPOPT);
  // Asked for no result files.
  EXPECT_FALSE(converted.optimizerInput.outputCallback);
  // The caller's record gained its model and nothing else.
  EXPECT_TRUE(input.stages[0].esoPtr);
  EXPECT_EQ(input.integratorInput.order, UserInput::IntegratorInput::ZEROTH);
}

struct ModeCase {
  std::string name;
  Mode mode;
  Order order;
  FactoryInput::ProblemType problemType;
  int optimizerType;       // of the converted optimizer input
  IntegrationOrder inner;  // the optimizer's integrator
  IntegrationOrder outer;  // the integrator input of the result
  std::size_t optimizerStages;
};

class ConversionRoadModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ConversionRoadModes, SetTheProblemTypeTheOptimizerAndTheOrders) {
  const ModeCase& c = GetParam();
  UserInput::Input input = userInput({userStage(), userStage()});
  input.runningMode = c.mode;
  input.integratorInput.order = c.order;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  const UserInput::Input before = input;
  ScriptedConverter converter;
  const FactoryInput::Input converted = converter.createFactoryInput(input);

  EXPECT_EQ(converted.problemType, c.problemType);
  EXPECT_EQ(converted.optimizerInput.type, c.optimizerType);
  EXPECT_EQ(converted.optimizerInput.integratorInput.order, c.inner);
  EXPECT_EQ(converted.integratorInput.order, c.outer);
  EXPECT_EQ(converted.optimizerInput.optimizerMetaData.stages.size(), c.optimizerStages);
  EXPECT_EQ(converted.integratorInput.integratorMetaData.stages.size(), 2u);
  // Whatever the mode changed, it changed on a copy.
  EXPECT_EQ(input.optimizerInput.type, before.optimizerInput.type);
  EXPECT_EQ(input.stages, before.stages);
  EXPECT_EQ(converter.loads.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    ConversionRoad, ConversionRoadModes,
    ::testing::Values(
        // A simulation needs no sensitivities and no optimizer.
        ModeCase{"SimulationZeroth", UserInput::Input::SIMULATION,
                 UserInput::IntegratorInput::ZEROTH, FactoryInput::PROBLEM_SIMULATION, 0, ZEROTH,
                 ZEROTH, 0},
        ModeCase{"SimulationFirstForward", UserInput::Input::SIMULATION,
                 UserInput::IntegratorInput::FIRST_FORWARD, FactoryInput::PROBLEM_SIMULATION, 0,
                 ZEROTH, FIRST_FORWARD, 0},
        // Second order: one run of the pseudo-optimizer.
        ModeCase{"SimulationSecondReverse", UserInput::Input::SIMULATION,
                 UserInput::IntegratorInput::SECOND_REVERSE, FactoryInput::PROBLEM_OPTIMIZATION,
                 UserInput::OptimizerInput::SENSITIVITY_INTEGRATION, SECOND_REVERSE, ZEROTH, 2},
        ModeCase{"SingleShootingFirstReverse", UserInput::Input::SINGLE_SHOOTING,
                 UserInput::IntegratorInput::FIRST_REVERSE, FactoryInput::PROBLEM_OPTIMIZATION,
                 UserInput::OptimizerInput::IPOPT, FIRST_REVERSE, ZEROTH, 2},
        ModeCase{"MultipleShootingZeroth", UserInput::Input::MULTIPLE_SHOOTING,
                 UserInput::IntegratorInput::ZEROTH, FactoryInput::PROBLEM_OPTIMIZATION,
                 UserInput::OptimizerInput::IPOPT, FIRST_FORWARD, FIRST_FORWARD, 2},
        ModeCase{"SensitivityIntegrationZeroth", UserInput::Input::SENSITIVITY_INTEGRATION,
                 UserInput::IntegratorInput::ZEROTH, FactoryInput::PROBLEM_OPTIMIZATION,
                 UserInput::OptimizerInput::SENSITIVITY_INTEGRATION, FIRST_FORWARD, FIRST_FORWARD,
                 2}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(ConversionRoad, ASimulationKeepsTheWholeIntegratorInput) {
  UserInput::Input input = userInput({userStage()});
  input.runningMode = UserInput::Input::SIMULATION;
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {{"absolute tolerance", "1e-8"}};
  ScriptedConverter converter;
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  EXPECT_EQ(converted.integratorInput.type, IDAS);
  EXPECT_EQ(converted.integratorInput.integratorOptions, input.integratorInput.integratorOptions);
  EXPECT_FALSE(converted.optimizerInput.outputCallback);
}

TEST(ConversionRoad, ASensitivityIntegrationTreatsNoObjective) {
  UserInput::Input input = userInput({userStage(), userStage()});
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  ScriptedConverter converter;
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  EXPECT_EQ(converted.optimizerInput.optimizerMetaData.treatObjective,
            (std::vector<bool>{false, false}));
  EXPECT_TRUE(input.stages[0].treatObjective);
  EXPECT_TRUE(input.stages[1].treatObjective);

  // It goes through the optimizer side and its rules.
  for (UserInput::StageInput& stage : input.stages)
    stage.optimizer.constraints.clear();
  EXPECT_THROW(converter.createFactoryInput(input), NoConstraintDefinedException);
}

TEST(ConversionRoad, AnUnknownRunningModeIsRefusedBeforeAnythingLoads) {
  UserInput::Input input = userInput({userStage()});
  input.runningMode = static_cast<Mode>(4);
  ScriptedConverter converter;
  expectRaises<EnumException>([&] { converter.createFactoryInput(input); },
                              "4 is no member of enum RunningMode");
  EXPECT_TRUE(converter.loads.empty());
  EXPECT_FALSE(input.stages[0].esoPtr);
}

// ---------------------------------------------------------------- multiple shooting

// Every state is handed on by the full state mapping, and joined where it
// is: at every boundary, except b at the start of the third stage, which
// starts from the user's own initial value.
TEST(ConversionRoad, MultipleShootingAddsContinuityConstraintsAndLaterInitialValues) {
  UserInput::Input input = userInput({stateStage("ab"), stateStage("ab"), stateStage("ab")});
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages[0].mapping.fullStateMapping = true;
  input.stages[1].mapping.fullStateMapping = true;
  // The user's own initial value of b on the third stage wins.
  UserInput::ParameterInput own;
  own.name = "b";
  own.paramType = UserInput::ParameterInput::INITIAL;
  own.value = 0.75;
  input.stages[2].integrator.parameters = {own};
  ScriptedConverter converter;
  converter.models["ab"] = twoStates("a", "b");
  const FactoryInput::Input converted = converter.createFactoryInput(input);

  const std::vector<FactoryInput::ConstraintInput>& global =
      converted.optimizerInput.optimizerMetaData.constraints;
  ASSERT_EQ(global.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(global[i].type, FactoryInput::MULTIPLE_SHOOTING);
    EXPECT_EQ(global[i].esoIndex, i);
    EXPECT_EQ(global[i].timePoint, 0.0);
  }
  EXPECT_TRUE(input.optimizerInput.globalConstraints.empty());

  const std::vector<FactoryInput::IntegratorMetaDataInput>& stages =
      converted.optimizerInput.integratorInput.integratorMetaData.stages;
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_TRUE(stages[0].initialValues.empty());
  ASSERT_EQ(stages[1].initialValues.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const FactoryInput::ParameterInput& added = stages[1].initialValues[i];
    EXPECT_EQ(added.esoIndex, i);
    EXPECT_EQ(added.type, FactoryInput::PARAMETER_INITIAL_VALUE);
    EXPECT_EQ(added.sensType, FactoryInput::SENSITIVITY_FULL);
    EXPECT_TRUE(added.grids.empty());
    EXPECT_EQ(added.lowerBound, -1e300);
    EXPECT_EQ(added.upperBound, 1e300);
  }
  ASSERT_EQ(stages[2].initialValues.size(), 2u);
  EXPECT_EQ(stages[2].initialValues[0].esoIndex, 1);
  EXPECT_EQ(stages[2].initialValues[0].value, 0.75);
  EXPECT_EQ(stages[2].initialValues[1].esoIndex, 0);
  // b's record joins nothing at the second boundary; no join besides the
  // records'.
  const FactoryInput::OptimizerMetaDataInput& container =
      converted.optimizerInput.optimizerMetaData;
  EXPECT_TRUE(container.boundaryJoins.empty());
  ASSERT_EQ(container.unjoinedRecords.size(), 1u);
  EXPECT_EQ(container.unjoinedRecords[0].boundary, 1u);
  EXPECT_EQ(container.unjoinedRecords[0].esoIndex, 1);
  // Multiple-shooting mappings between the stages.
  ASSERT_EQ(converted.optimizerInput.integratorInput.integratorMetaData.mappings.size(), 2u);
  EXPECT_EQ(converted.optimizerInput.integratorInput.integratorMetaData.mappings[0].type, 1);
  // The container of the result's own integrator input has no additions.
  EXPECT_TRUE(converted.integratorInput.integratorMetaData.stages[1].initialValues.empty());
}

// Mappings that hand nothing over, or leave a state out: single shooting
// starts those states from the model's start values, and multiple shooting
// joins them to nothing.
TEST(ConversionRoad, MultipleShootingJoinsNothingAMappingLeavesOut) {
  UserInput::Input input = userInput({stateStage("ab"), stateStage("ab"), stateStage("ab")});
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages[1].mapping.stateNameMapping = {{"b", "b"}};
  ScriptedConverter converter;
  converter.models["ab"] = twoStates("a", "b");
  const FactoryInput::Input converted = converter.createFactoryInput(input);

  const FactoryInput::OptimizerMetaDataInput& container =
      converted.optimizerInput.optimizerMetaData;
  ASSERT_EQ(container.constraints.size(), 2u);  // a and b, by name
  EXPECT_TRUE(container.boundaryJoins.empty());
  // a and b at the first boundary, a at the second.
  ASSERT_EQ(container.unjoinedRecords.size(), 3u);
  const unsigned boundary[] = {0, 0, 1};
  const int record[] = {0, 1, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(container.unjoinedRecords[i].boundary, boundary[i]) << i;
    EXPECT_EQ(container.unjoinedRecords[i].esoIndex, record[i]) << i;
  }
  const std::vector<FactoryInput::IntegratorMetaDataInput>& stages =
      converted.optimizerInput.integratorInput.integratorMetaData.stages;
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_TRUE(stages[1].initialValues.empty());
  ASSERT_EQ(stages[2].initialValues.size(), 1u);
  EXPECT_EQ(stages[2].initialValues[0].esoIndex, 1);
  EXPECT_EQ(stages[2].initialValues[0].sensType, FactoryInput::SENSITIVITY_FULL);
}

// A MULTIPLE_SHOOTING constraint the host gives on a state takes the place of
// the one the conversion adds on it, with the host's start multipliers.
TEST(ConversionRoad, AHostsMultipleShootingConstraintTakesThePlaceOfTheOneAdded) {
  UserInput::Input input = userInput({stateStage("ab"), stateStage("ab")});
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages[0].mapping.fullStateMapping = true;
  Constraint host("b", Constraint::MULTIPLE_SHOOTING);
  host.lagrangeMultiplierVector = {0.5};
  input.optimizerInput.globalConstraints = {host};
  ScriptedConverter converter;
  converter.models["ab"] = twoStates("a", "b");
  const FactoryInput::Input converted = converter.createFactoryInput(input);

  const std::vector<FactoryInput::ConstraintInput>& global =
      converted.optimizerInput.optimizerMetaData.constraints;
  ASSERT_EQ(global.size(), 2u);
  EXPECT_EQ(global[0].esoIndex, 1);
  EXPECT_EQ(global[0].lagrangeMultiplierVector, std::vector<double>{0.5});
  EXPECT_EQ(global[1].esoIndex, 0);
  EXPECT_EQ(global[1].type, FactoryInput::MULTIPLE_SHOOTING);
}

// Stage 2's model lists b before a, with bounds and start values of its own:
// the values it gains are those of its own variables.
TEST(ConversionRoad, EachLaterStageTakesIndexBoundsAndValueFromItsOwnModel) {
  UserInput::Input input = userInput({stateStage("ab"), stateStage("ba")});
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages[0].mapping.stateNameMapping = {{"a", "a"}, {"b", "b"}};
  BoundedConverter converter;
  converter.bounded["ab"] = {twoStates("a", "b"), {-1, -2, -3}, {1, 2, 3}, {0.1, 0.2, 0.3}};
  converter.bounded["ba"] = {twoStates("b", "a"), {-20, -10, -30}, {20, 10, 30}, {2.0, 1.0, 3.0}};
  const FactoryInput::Input converted = converter.createFactoryInput(input);

  const std::vector<FactoryInput::ParameterInput>& added =
      converted.optimizerInput.integratorInput.integratorMetaData.stages.at(1).initialValues;
  ASSERT_EQ(added.size(), 2u);
  // a, then b: the order of the first stage's states.
  EXPECT_EQ(added[0].esoIndex, 1);
  EXPECT_EQ(added[0].lowerBound, -10.0);
  EXPECT_EQ(added[0].upperBound, 10.0);
  EXPECT_EQ(added[0].value, 1.0);
  EXPECT_EQ(added[1].esoIndex, 0);
  EXPECT_EQ(added[1].lowerBound, -20.0);
  EXPECT_EQ(added[1].upperBound, 20.0);
  EXPECT_EQ(added[1].value, 2.0);
}

// The second model has a and c, and the mapping hands b onto c: a is joined
// by name, c to b, and b's record joins nothing there.
TEST(ConversionRoad, ALaterModelWithoutAStateOfTheFirstIsJoinedAsTheMappingSays) {
  UserInput::Input input = userInput({stateStage("ab"), stateStage("ab")});
  input.stages[1].optimizer.constraints = {Constraint("c", Constraint::PATH)};
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages[0].mapping.stateNameMapping = {{"a", "a"}, {"b", "c"}};
  ScriptedConverter converter;
  converter.models["ab"] = twoStates("a", "b");
  input.stages[1].eso.model = "ac";
  converter.models["ac"] = twoStates("a", "c");
  const FactoryInput::Input converted = converter.createFactoryInput(input);

  const FactoryInput::OptimizerMetaDataInput& container =
      converted.optimizerInput.optimizerMetaData;
  ASSERT_EQ(container.boundaryJoins.size(), 1u);
  EXPECT_EQ(container.boundaryJoins[0].boundary, 0u);
  EXPECT_EQ(container.boundaryJoins[0].endEsoIndex, 1);
  EXPECT_EQ(container.boundaryJoins[0].startEsoIndex, 1);
  ASSERT_EQ(container.unjoinedRecords.size(), 1u);
  EXPECT_EQ(container.unjoinedRecords[0].esoIndex, 1);
  const std::vector<FactoryInput::ParameterInput>& added =
      converted.optimizerInput.integratorInput.integratorMetaData.stages.at(1).initialValues;
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].esoIndex, 0);
  EXPECT_EQ(added[1].esoIndex, 1);
}

// The first model has a only; the later ones a and b, and the second stage's
// mapping hands b on. Every boundary is joined on a; the second is joined on
// b too, unless the third stage gives b an INITIAL parameter of its own.
TEST(ConversionRoad, MultipleShootingJoinsAStateTheFirstModelLacksWhereTheMappingHandsItOver) {
  for (bool givenByTheThirdStage : {false, true}) {
    UserInput::StageInput first = stateStage("a");
    first.optimizer.constraints.clear();
    first.treatObjective = false;
    first.mapping.stateNameMapping = {{"a", "a"}};
    UserInput::StageInput second = stateStage("ab");
    second.treatObjective = false;
    second.mapping.stateNameMapping = {{"a", "a"}, {"b", "b"}};
    UserInput::StageInput third = stateStage("ab");
    if (givenByTheThirdStage) {
      UserInput::ParameterInput own;
      own.name = "b";
      own.paramType = UserInput::ParameterInput::INITIAL;
      own.value = 0.75;
      third.integrator.parameters = {own};
    }
    UserInput::Input input = userInput({first, second, third});
    input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
    ScriptedConverter converter;
    LinearModelParts one = conversion_test::chainModelParts(1);
    one.states = {"a"};
    converter.models["a"] = one;
    converter.models["ab"] = twoStates("a", "b");
    const FactoryInput::Input converted = converter.createFactoryInput(input);

    const FactoryInput::OptimizerMetaDataInput& container =
        converted.optimizerInput.optimizerMetaData;
    ASSERT_EQ(container.constraints.size(), 1u);  // a, at every boundary
    EXPECT_EQ(container.constraints[0].type, FactoryInput::MULTIPLE_SHOOTING);
    const std::vector<FactoryInput::IntegratorMetaDataInput>& stages =
        converted.optimizerInput.integratorInput.integratorMetaData.stages;
    ASSERT_EQ(stages.size(), 3u);
    ASSERT_EQ(stages[1].initialValues.size(), 1u);  // b is not handed to stage 2
    EXPECT_EQ(stages[1].initialValues[0].esoIndex, 0);
    if (givenByTheThirdStage) {
      EXPECT_TRUE(container.boundaryJoins.empty());
      ASSERT_EQ(stages[2].initialValues.size(), 2u);
      EXPECT_EQ(stages[2].initialValues[0].value, 0.75);
      continue;
    }
    ASSERT_EQ(container.boundaryJoins.size(), 1u);
    EXPECT_EQ(container.boundaryJoins[0].boundary, 1u);
    EXPECT_EQ(container.boundaryJoins[0].endEsoIndex, 1);
    EXPECT_EQ(container.boundaryJoins[0].startEsoIndex, 1);
    ASSERT_EQ(stages[2].initialValues.size(), 2u);
    const FactoryInput::ParameterInput& added = stages[2].initialValues[1];
    EXPECT_EQ(added.esoIndex, 1);
    EXPECT_EQ(added.type, FactoryInput::PARAMETER_INITIAL_VALUE);
    EXPECT_EQ(added.sensType, FactoryInput::SENSITIVITY_FULL);
  }
}

// A value handed onto an algebraic state is not used: the stage derives the
// state at its start, and multiple shooting joins nothing onto it.
TEST(ConversionRoad, MultipleShootingJoinsNothingOntoAnAlgebraicState) {
  UserInput::Input input = userInput({stateStage("ab"), stateStage("ab")});
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages[0].mapping.fullStateMapping = true;
  ScriptedConverter converter;
  converter.models["ab"] = twoStates("a", "b");
  LinearModelParts algebraic = twoStates("a", "b");
  algebraic.algebraic = {1};
  converter.models["ab_algebraic"] = algebraic;
  input.stages[1].eso.model = "ab_algebraic";
  const FactoryInput::Input converted = converter.createFactoryInput(input);

  const FactoryInput::OptimizerMetaDataInput& container =
      converted.optimizerInput.optimizerMetaData;
  EXPECT_TRUE(container.boundaryJoins.empty());
  ASSERT_EQ(container.unjoinedRecords.size(), 1u);
  EXPECT_EQ(container.unjoinedRecords[0].esoIndex, 1);
  const std::vector<FactoryInput::ParameterInput>& added =
      converted.optimizerInput.integratorInput.integratorMetaData.stages.at(1).initialValues;
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].esoIndex, 0);
}

// ---------------------------------------------------------------- total end time

struct EndTimeCase {
  std::string name;
  Mode mode;
  double lower, upper;
  bool constrained;
  double fixedSum;
};

class TotalEndTime : public ::testing::TestWithParam<EndTimeCase> {};

// Durations 2 and 3 fixed, a third one free (4).
TEST_P(TotalEndTime, IsConstrainedWhenEitherBoundIsFinite) {
  const EndTimeCase& c = GetParam();
  UserInput::Input input =
      userInput({userStage("m", 2.0), userStage("m", 3.0), userStage("m", 4.0)});
  input.stages[2].integrator.duration.sensType = UserInput::ParameterInput::FULL;
  input.stages[2].integrator.duration.lowerBound = 1.0;
  input.stages[2].integrator.duration.upperBound = 5.0;
  input.runningMode = c.mode;
  if (c.mode == UserInput::Input::SIMULATION)
    input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  input.totalEndTimeLowerBound = c.lower;
  input.totalEndTimeUpperBound = c.upper;
  ScriptedConverter converter;
  const FactoryInput::OptimizerMetaDataInput md =
      converter.createFactoryInput(input).optimizerInput.optimizerMetaData;
  EXPECT_EQ(md.hasTotalEndTimeConstraint, c.constrained);
  EXPECT_EQ(md.fixedDurationSum, c.fixedSum);
  if (c.constrained) {
    EXPECT_EQ(md.totalEndTimeLowerBound, c.lower);
    EXPECT_EQ(md.totalEndTimeUpperBound, c.upper);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ConversionRoad, TotalEndTime,
    ::testing::Values(
        EndTimeCase{"Unbounded", UserInput::Input::SINGLE_SHOOTING, -1e300, 1e300, false, 0.0},
        EndTimeCase{"LowerBoundOnly", UserInput::Input::SINGLE_SHOOTING, 0.0, 1e300, true, 5.0},
        EndTimeCase{"UpperBoundOnly", UserInput::Input::SINGLE_SHOOTING, -1e300, 10.0, true, 5.0},
        EndTimeCase{"Bounded", UserInput::Input::SINGLE_SHOOTING, 0.0, 10.0, true, 5.0},
        EndTimeCase{"BoundedMultipleShooting", UserInput::Input::MULTIPLE_SHOOTING, 0.0, 10.0, true,
                    5.0},
        // The one-shot second-order run sets no constraint of its own making.
        EndTimeCase{"SecondOrderSimulationUnbounded", UserInput::Input::SIMULATION, -1e300, 1e300,
                    false, 0.0},
        EndTimeCase{"SecondOrderSimulationBounded", UserInput::Input::SIMULATION, 0.0, 10.0, true,
                    5.0}),
    [](const ::testing::TestParamInfo<EndTimeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- result files

TEST(ConversionRoad, TheOptimizerInputWritesTheResultFilesTheInputAsksFor) {
  const fs::path folder =
      fs::temp_directory_path() / ("tevo_conversion_road_" + std::to_string(::getpid())) / "points";
  fs::remove_all(folder.parent_path());
  UserInput::Input input = userInput({userStage()});
  input.callback.logFullOutput = true;
  input.callback.path = folder.string();

  // A simulation has no points and makes no folder.
  input.runningMode = UserInput::Input::SIMULATION;
  ScriptedConverter converter;
  converter.createFactoryInput(input);
  EXPECT_FALSE(fs::exists(folder));

  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  ASSERT_TRUE(converted.optimizerInput.outputCallback);
  EXPECT_TRUE(fs::is_directory(folder));
  converted.optimizerInput.outputCallback(2.0, std::vector<TevoOutput::StageOutput>(1));
  EXPECT_TRUE(fs::is_regular_file(folder / outputIterationFileName(0)));
  EXPECT_GT(fs::file_size(folder / outputIterationFileName(0)), 0u);
  fs::remove_all(folder.parent_path());

  input.callback.path.clear();
  expectRaises<InputException>([&] { converter.createFactoryInput(input); },
                               "A path must be provided when callback logging is enabled.");
}

}  // namespace
