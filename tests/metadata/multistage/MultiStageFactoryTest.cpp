// The integration metadata factory: single stages and chains of first and
// second order, stage grids, and the models it refuses.

#include <gtest/gtest.h>

#include "ChainProblems.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace ms_test;

namespace {

// One decay stage: a piecewise control with one value per equal interval over the duration, an
// initial value of 1.0, and the duration record.
FactoryInput::IntegratorMetaDataInput decayStage(double duration_, std::vector<double> values) {
  return stage(loadModel("decay"), {piecewiseControl(1, std::move(values), duration_)},
               {initialValueRecord(0, 1.0)}, durationRecord(duration_));
}

TEST(IntegratorMetaDataFactory, TwoStagesGiveTwoStageGrids) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {decayStage(2.0, {0.5, 0.6}), decayStage(1.0, {0.5, 0.6, 0.7, 0.8})};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  std::shared_ptr<IntegratorMetaData> md = factory.createIntegratorMetaData(container);
  ASSERT_TRUE(std::dynamic_pointer_cast<IntegratorMultiStageMetaData>(md));
  EXPECT_EQ(md->getNumberOfStages(), 2);
  const auto grids = factory.getStageGrids();
  ASSERT_EQ(grids.size(), 2u);
  // The grids are normalized to [0, 1], whatever the stage duration. Two control values give
  // points at 0, 0.5 and 1, and four give quarters.
  EXPECT_EQ(grids[0], (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(grids[1], (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  // Each stage contributes its initial value plus one column per control value: 3 + 5 = 8.
  EXPECT_EQ(md->getNumSensitivityParameters(),
            (1 + 2) + (1 + 4));  // x0 and the control values of each stage
}

TEST(IntegratorMetaDataFactory, RecordWithoutStagesIsOneStage) {
  FactoryInput::IntegratorMetaDataInput record = decayStage(2.0, {0.5});
  // Without stages the record itself is the single stage. Its mappings, even one of unknown type
  // 7, are not used.
  record.mappings = {identityMapping(1, 7)};  // ignored
  IntegratorMetaDataFactory factory;
  std::shared_ptr<IntegratorMetaData> md = factory.createIntegratorMetaData(record);
  auto single = std::dynamic_pointer_cast<IntegratorSingleStageMetaData>(md);
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->getStageDurationParameter()->getIsActive());
  EXPECT_EQ(factory.getStageGrids().size(), 1u);
  // The same record also builds a single-stage second-order object.
  std::shared_ptr<IntegratorMetaData2ndOrder> second =
      factory.createIntegratorMetaData2ndOrder(record);
  EXPECT_TRUE(std::dynamic_pointer_cast<IntegratorSSMetaData2ndOrder>(second));
}

TEST(IntegratorMetaDataFactory, SecondOrderChain) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {decayStage(2.0, {0.5}), decayStage(1.0, {0.7})};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  std::shared_ptr<IntegratorMetaData2ndOrder> md =
      factory.createIntegratorMetaData2ndOrder(container);
  ASSERT_TRUE(std::dynamic_pointer_cast<IntegratorMSMetaData2ndOrder>(md));
  EXPECT_EQ(md->getNumberOfStages(), 2);
}

struct RefusedModel {
  const char* name;
  const char* model;
  const char* message;
};

class FactoryRefusesModel : public ::testing::TestWithParam<RefusedModel> {};

// The refused model sits in the second stage, behind an accepted one. The whole chain is still
// refused, in first and second order, with exactly the given message.
TEST_P(FactoryRefusesModel, InAnyStage) {
  FactoryInput::IntegratorMetaDataInput container;
  FactoryInput::IntegratorMetaDataInput refused;
  refused.eso = loadModel(GetParam().model);
  refused.duration = durationRecord(1.0);
  container.stages = {decayStage(1.0, {0.5}), refused};
  container.mappings = {identityMapping(1)};
  for (bool secondOrder : {false, true}) {
    // A fresh factory per order keeps the stage grids and logger state of one build out of the
    // other.
    IntegratorMetaDataFactory factory;
    try {
      if (secondOrder)
        factory.createIntegratorMetaData2ndOrder(container);
      else
        factory.createIntegratorMetaData(container);
      // Reached only when no exception was thrown.
      FAIL() << "model " << GetParam().model << " was accepted";
    } catch (const MetaDataException& e) {
      EXPECT_STREQ(e.what(), GetParam().message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, FactoryRefusesModel,
    ::testing::Values(
        RefusedModel{"WithConditions", "switched",
                     "MetaDataException: Up to now handling of conditions is not implemented."},
        RefusedModel{"MassMatrixNotTimeInvariant", "mass",
                     "MetaDataException: Used a model with a non constant mass matrix,this cannot "
                     "be handled by Tevo"}),
    [](const ::testing::TestParamInfo<RefusedModel>& info) { return info.param.name; });

// A single-stage build throws the specific subclass for each refusal, not only MetaDataException.
TEST(IntegratorMetaDataFactory, ConditionExceptionType) {
  FactoryInput::IntegratorMetaDataInput refused;
  refused.eso = loadModel("switched");
  refused.duration = durationRecord(1.0);
  IntegratorMetaDataFactory factory;
  EXPECT_THROW(factory.createIntegratorSingleStageMetaData(refused), ModelHasConditionsException);
  refused.eso = loadModel("mass");
  EXPECT_THROW(factory.createIntegratorSingleStageMetaData(refused),
               MassMatrixIsNotTimeInvariantException);
}

}  // namespace

namespace {

// Every stage built sends what its model printed (nothing) and a line break
// to channel 3, also when the build then refuses the model; every stage and
// the chain count their evaluations on the factory's logger.
TEST(IntegratorMetaDataFactory, HandsItsLoggerToEverythingItBuilds) {
  auto logger = std::make_shared<StandardLogger>();
  auto channel = std::make_shared<TextChannel>(/*verbosity=*/0);
  // Verbosity 0 on channel 3 still records the line breaks checked below.
  logger->setChannel(3, channel);
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {decayStage(1.0, {0.5}), decayStage(1.0, {0.7})};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  factory.setLogger(logger);
  std::shared_ptr<IntegratorMetaData> md = factory.createIntegratorMetaData(container);
  // One line break per stage built.
  EXPECT_EQ(channel->text, "\n\n");

  // Four sub-steps without sensitivities, so the right-hand-side count below is exact.
  FixedStepIntegrator integrator(md, 4);
  integrator.integrateForward(false);
  // Two stages of one grid step, 4 RK4 sub-steps of 4 evaluations each.
  EXPECT_EQ(logger->getRhsCalls(), 2 * 4 * 4);

  // Cleared so that the next check sees only the refused build's output.
  channel->text.clear();
  FactoryInput::IntegratorMetaDataInput refused;
  refused.eso = loadModel("switched");
  refused.duration = durationRecord(1.0);
  EXPECT_THROW(factory.createIntegratorMetaData(refused), ModelHasConditionsException);
  // The stage writes its line break before the model is refused.
  EXPECT_EQ(channel->text, "\n");
}

}  // namespace
