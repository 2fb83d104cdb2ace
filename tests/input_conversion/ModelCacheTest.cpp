// The model cache in each stage's esoPtr: a second conversion of a record
// reuses a model only when it was built from the very same model record
// (its stamp); any change that alters what is built loads anew. First with
// stamped fakes whose loads are counted, then with a kit model and the tank
// unit through the real model factory.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "ConverterTestSupport.hpp"
#include "KitLibraries.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "model/factory/ModelStamp.hpp"
#include "model/initialization/MavoGenericEsoWithInitialization.hpp"

namespace {

using conversion_test::linearModel;
using conversion_test::ScriptedConverter;
using conversion_test::userInput;
using conversion_test::userStage;

FactoryInput::IntegratorInput convert(InputConverter& converter, const UserInput::Input& input) {
  return converter.createIntegratorInput(input.runningMode, input.integratorInput, input);
}

struct CacheCase {
  const char* name;
  UserInput::EsoInput::EsoType type;
  std::function<void(UserInput::EsoInput&)> change;
  bool reloads;
};

void PrintTo(const CacheCase& c, std::ostream* os) {
  *os << c.name;
}

class ModelCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(ModelCache, ReusesAModelOnlyForTheRecordItWasBuiltFrom) {
  const CacheCase& c = GetParam();
  UserInput::Input input = userInput({userStage("unit")});
  input.stages[0].eso.type = c.type;
  input.stages[0].eso.relativeFmuTolerance = 1e-6;
  ScriptedConverter converter;
  const FactoryInput::IntegratorInput first = convert(converter, input);
  const std::shared_ptr<GenericEso> cached = input.stages[0].esoPtr;
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(first.integratorMetaData.stages[0].eso, cached);

  c.change(input.stages[0].eso);
  const FactoryInput::IntegratorInput second = convert(converter, input);
  const std::shared_ptr<GenericEso> now = input.stages[0].esoPtr;
  EXPECT_EQ(second.integratorMetaData.stages[0].eso, now);
  EXPECT_EQ(converter.loads.size(), c.reloads ? 2u : 1u);
  EXPECT_EQ(now == cached, !c.reloads);
  // The model in the cache is always the one of the current record.
  ASSERT_NE(getModelStamp(*now), nullptr);
  EXPECT_EQ(*getModelStamp(*now), converter.createEsoInput(input.stages[0].eso));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ModelCache,
    ::testing::Values(
        CacheCase{"Nothing", UserInput::EsoInput::FMI, [](UserInput::EsoInput&) {}, false},
        CacheCase{"FmuTolerance", UserInput::EsoInput::FMI,
                  [](UserInput::EsoInput& eso) { eso.relativeFmuTolerance = 1e-8; }, true},
        CacheCase{"InitialModel", UserInput::EsoInput::MAVO,
                  [](UserInput::EsoInput& eso) { eso.initialModel = "initial"; }, true},
        CacheCase{"Type", UserInput::EsoInput::MAVO,
                  [](UserInput::EsoInput& eso) { eso.type = UserInput::EsoInput::FMI; }, true},
        CacheCase{"ModelName", UserInput::EsoInput::FMI,
                  [](UserInput::EsoInput& eso) { eso.model = "other unit"; }, true},
        // A Mavo model reads no tolerance, so its record holds none.
        CacheCase{"ToleranceOfAMavoModel", UserInput::EsoInput::MAVO,
                  [](UserInput::EsoInput& eso) { eso.relativeFmuTolerance = 1e-8; }, false}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return info.param.name; });

TEST(ModelCacheStamp, AModelWithoutAStampIsReplaced) {
  UserInput::Input input = userInput({userStage("unit")});
  const std::shared_ptr<GenericEso> foreign = linearModel();
  input.stages[0].esoPtr = foreign;
  ScriptedConverter converter;
  convert(converter, input);
  EXPECT_EQ(converter.loads.size(), 1u);
  EXPECT_NE(input.stages[0].esoPtr, foreign);
  EXPECT_NE(getModelStamp(*input.stages[0].esoPtr), nullptr);
}

// A copy of an input shares the models cached in it. A model holds the
// state of its evaluations, so a copy converted on another thread (a host
// running copies in parallel) gets a model of its own; the thread that
// built a model keeps reusing it.
TEST(ModelCacheStamp, AModelBuiltOnAnotherThreadIsNotReused) {
  UserInput::Input input = userInput({userStage("unit")});
  ScriptedConverter converter;
  convert(converter, input);
  const std::shared_ptr<GenericEso> built = input.stages[0].esoPtr;
  ASSERT_NE(built, nullptr);

  const UserInput::Input copy = input;
  ScriptedConverter elsewhere;
  FactoryInput::IntegratorInput converted;
  std::thread([&] { converted = convert(elsewhere, copy); }).join();
  EXPECT_EQ(elsewhere.loads.size(), 1u);
  EXPECT_NE(copy.stages[0].esoPtr, built);
  EXPECT_EQ(converted.integratorMetaData.stages[0].eso, copy.stages[0].esoPtr);
  EXPECT_EQ(input.stages[0].esoPtr, built);

  // Back on this thread the original reuses its model; the copy, whose
  // model came from the other thread, loads one of this thread's.
  convert(converter, input);
  EXPECT_EQ(input.stages[0].esoPtr, built);
  const std::shared_ptr<GenericEso> fromThere = copy.stages[0].esoPtr;
  convert(converter, copy);
  EXPECT_NE(copy.stages[0].esoPtr, fromThere);
  EXPECT_EQ(converter.loads.size(), 2u);
}

TEST(ModelCacheStamp, AFailedLoadKeepsTheModelsOfTheEarlierStages) {
  UserInput::Input input = userInput({userStage("unit"), userStage("unit")});
  input.stages[0].mapping.stateNameMapping = {{"x", "x"}};
  // The second stage's control names a variable its model does not have.
  input.stages[1].integrator.parameters[0].name = "missing";
  ScriptedConverter converter;
  EXPECT_THROW(convert(converter, input), VariableNotFoundException);
  EXPECT_NE(input.stages[0].esoPtr, nullptr);
  EXPECT_NE(input.stages[1].esoPtr, nullptr);  // loaded before its stage failed
}

// ------------------------------------------------------------ real models

// x' = -p x over one stage of duration 1 with p a control on two pieces.
UserInput::Input decayInput(const std::string& model, UserInput::EsoInput::EsoType type) {
  UserInput::StageInput stage;
  stage.eso.model = model;
  stage.eso.type = type;
  stage.integrator.duration.value = 1.0;
  return userInput({stage});
}

TEST(ModelCacheWithTheFactory, AKitModelIsLoadedOnceForTwoConversions) {
  UserInput::Input input = decayInput(kit_test::libraryPath("decay"), UserInput::EsoInput::MAVO);
  InputConverter converter;
  const FactoryInput::IntegratorInput first = convert(converter, input);
  const std::shared_ptr<GenericEso> model = input.stages[0].esoPtr;
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getModelName(), kit_test::libraryPath("decay"));
  const FactoryInput::IntegratorInput second = convert(converter, input);
  EXPECT_EQ(input.stages[0].esoPtr, model);
  EXPECT_EQ(first.integratorMetaData.stages[0].eso, second.integratorMetaData.stages[0].eso);
}

TEST(ModelCacheWithTheFactory, AnInitialModelBuildsTheModelWithItsInitialization) {
  UserInput::Input input =
      decayInput(kit_test::libraryPath("init_main"), UserInput::EsoInput::MAVO);
  InputConverter converter;
  convert(converter, input);
  const std::shared_ptr<GenericEso> plain = input.stages[0].esoPtr;
  EXPECT_EQ(dynamic_cast<MavoGenericEsoWithInitialization*>(plain.get()), nullptr);
  input.stages[0].eso.initialModel = kit_test::libraryPath("init_section");
  convert(converter, input);
  EXPECT_NE(input.stages[0].esoPtr, plain);
  EXPECT_NE(dynamic_cast<MavoGenericEsoWithInitialization*>(input.stages[0].esoPtr.get()), nullptr);
}

class ModelCacheWithTheTankUnit : public fmutest::FmuDirectoryTest {};

TEST_F(ModelCacheWithTheTankUnit, TheUnitIsReloadedOnlyForANewTolerance) {
  UserInput::Input input = decayInput(copyFixture("tank"), UserInput::EsoInput::FMI);
  input.stages[0].eso.relativeFmuTolerance = 1e-6;
  InputConverter converter;
  convert(converter, input);
  const std::shared_ptr<GenericEso> unit = input.stages[0].esoPtr;
  ASSERT_NE(unit, nullptr);
  convert(converter, input);
  EXPECT_EQ(input.stages[0].esoPtr, unit);

  input.stages[0].eso.relativeFmuTolerance = 1e-8;
  convert(converter, input);
  ASSERT_NE(input.stages[0].esoPtr, unit);
  ASSERT_NE(getModelStamp(*input.stages[0].esoPtr), nullptr);
  EXPECT_EQ(getModelStamp(*input.stages[0].esoPtr)->relativeFmuTolerance, 1e-8);
}

}  // namespace
