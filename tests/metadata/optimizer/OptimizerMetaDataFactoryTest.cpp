// The optimizer metadata factory: stage builds of first and second order,
// the objective multiplier rule, chains with and without rows across
// stages, and what it refuses.

#include <gtest/gtest.h>

#include <string>

#include "OptimizerChain.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/OptimizerSSMetaData2ndOrder.hpp"

using namespace ms_test;

namespace {

// One decay stage over duration 1.0: the control at index 1 holds the single piece p, and x (index
// 0) starts at 1.0.
FactoryInput::IntegratorMetaDataInput decayStage(double p = 0.5) {
  return stage(loadModel("decay"), {piecewiseControl(1, {p}, 1.0)}, {initialValueRecord(0, 1.0)},
               durationRecord(1.0));
}

// Endpoint record on x with all-zero bounds and time; the tests use it as an objective, and its
// last argument is the multiplier the builders read.
FactoryInput::ConstraintInput endOfX(double multiplier = 0.0) {
  return stage_records::constraintRecord(FactoryInput::ENDPOINT, 0, 0.0, 0.0, 0.0, multiplier);
}

// ---------------------------------------------------------- objective multiplier

struct MultiplierCase {
  // Suffix of the instance name that gtest prints after the parameterised test name.
  const char* name;
  // Multiplier written into the objective record before the build.
  double given;
  // Chooses the second-order factory pair instead of the first-order one.
  bool secondOrder;
  // Multiplier expected both on the built objective and in the stage's adjoint contribution.
  double expected;
};

class ObjectiveMultiplier : public ::testing::TestWithParam<MultiplierCase> {};

// The first-order builders make a multiplier of 0 or less 1.0; the
// second-order builders keep it. The objective's weight in the stage's
// records is the multiplier.
TEST_P(ObjectiveMultiplier, FollowsTheRuleOfTheOrder) {
  const MultiplierCase& c = GetParam();
  IntegratorMetaDataFactory factory;
  const FactoryInput::OptimizerMetaDataInput record = stageRecord({}, endOfX(c.given));
  std::shared_ptr<OptimizerSingleStageMetaData> md;
  std::shared_ptr<IntegratorSingleStageMetaData> stageMetaData;
  // The second-order integrator metadata is kept through the base pointer, so the adjoint check
  // below reads the same stage in both branches.
  if (c.secondOrder) {
    auto second = factory.createIntegratorSSMetaData2ndOrder(decayStage());
    stageMetaData = second;
    md = OptimizerMetaDataFactory().createOptimizerSSMetaData2ndOrder(
        record, second, factory.getStageGrids().front());
  } else {
    stageMetaData = factory.createIntegratorSingleStageMetaData(decayStage());
    md = OptimizerMetaDataFactory().createOptimizerSingleStageMetaData(
        record, stageMetaData, factory.getStageGrids().front());
  }
  // Two cases traced through the rule: given -2.0 on first order gives 1.0; given 0.5 keeps 0.5.
  EXPECT_EQ(md->getObjective().getLagrangeMultiplier(), c.expected);
  // The objective's time-point index selects the record in the first list of the stage's
  // time-point data.
  const TimePointData& end = stageMetaData->getTimePointDataView().front().at(
      static_cast<unsigned>(md->getObjective().getTimePointIndex()));
  // A negative result means the objective's derivative index is not registered at that time point,
  // so the assertion stops the test before indexing.
  const int k = findDerivativeIndex(end, md->getObjectiveDerivativeIndex());
  ASSERT_GE(k, 0);
  // The weight at the end time point equals the multiplier, not the record's value, so a
  // first-order build given 0 weighs the objective with 1.0.
  EXPECT_EQ(end.adjointContributions[static_cast<std::size_t>(k)], c.expected);
}

// The lambda gives each instance its case name, so a failure reads as, for example,
// Cases/ObjectiveMultiplier.FollowsTheRuleOfTheOrder/ZeroSecondOrder.
INSTANTIATE_TEST_SUITE_P(Cases, ObjectiveMultiplier,
                         ::testing::Values(MultiplierCase{"NegativeFirstOrder", -2.0, false, 1.0},
                                           MultiplierCase{"ZeroFirstOrder", 0.0, false, 1.0},
                                           MultiplierCase{"PositiveFirstOrder", 0.5, false, 0.5},
                                           MultiplierCase{"NegativeSecondOrder", -2.0, true, -2.0},
                                           MultiplierCase{"ZeroSecondOrder", 0.0, true, 0.0},
                                           MultiplierCase{"PositiveSecondOrder", 0.5, true, 0.5}),
                         [](const ::testing::TestParamInfo<MultiplierCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------- chains

FactoryInput::IntegratorMetaDataInput twoDecayStages(int mappingType) {
  // Two decay stages that differ only in p (0.5 and 0.7); the tests pass mapping type 1.
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {decayStage(0.5), decayStage(0.7)};
  // A single mapping joins the two stages; its second argument is the mapping type the caller
  // chose.
  container.mappings = {identityMapping(1, mappingType)};
  return container;
}

FactoryInput::OptimizerMetaDataInput twoStageRecord(
    std::vector<FactoryInput::ConstraintInput> global) {
  // Each stage gets its own point constraint on x, so every chain built from this record has at
  // least these 2 rows.
  const FactoryInput::ConstraintInput mid =
      stage_records::constraintRecord(FactoryInput::POINT, 0, 0.0, 2.0, 0.0);
  // `global` becomes the chain's list of records across stages; only those of the
  // multiple-shooting type add rows.
  return chainRecord({stageRecord({mid}, endOfX()), stageRecord({mid}, endOfX())}, {false, true},
                     std::move(global));
}

// Records of other types in the container's list change nothing; without
// a MULTIPLE_SHOOTING record there are no rows across stages and no
// constant-parameter entries.
TEST(OptimizerMetaDataFactoryChain, OnlyMultipleShootingRecordsAddRows) {
  const FactoryInput::ConstraintInput point =
      stage_records::constraintRecord(FactoryInput::POINT, 0, 0.0, 1.0, 0.5);
  const FactoryInput::ConstraintInput path =
      stage_records::constraintRecord(FactoryInput::PATH, 0, 0.0, 1.0);
  OptimizerChain plain = optimizerChain(twoDecayStages(1), twoStageRecord({point, path}));
  const OptimizerDimensions& dims = plain.metaData->getDimensions();
  // The 2 rows are the stages' own point constraints; the point and path records in the global
  // list add none.
  EXPECT_EQ(dims.numNonLinearConstraints, 2);
  EXPECT_TRUE(plain.metaData->getMultipleShootingConstraints().empty());
  EXPECT_EQ(dims.constantParameterJacobian->getNumNonZeroes(), 0);
  EXPECT_EQ(dims.numLinearConstraints, 0);

  OptimizerChain shooting =
      optimizerChain(twoDecayStages(1), twoStageRecord({point, shootingRecord(0), path}));
  // Adding one shooting record on x gives 2 + 1 = 3 rows, whatever other records surround it.
  EXPECT_EQ(shooting.metaData->getDimensions().numNonLinearConstraints, 3);
  EXPECT_EQ(shooting.metaData->getMultipleShootingConstraints().size(), 1u);
}

TEST(OptimizerMetaDataFactoryChain, SecondOrderChainsAreBuiltOnSecondOrderStages) {
  OptimizerChain2ndOrder chain =
      optimizerChain2ndOrder(twoDecayStages(1), twoStageRecord({shootingRecord(0)}));
  // The cast succeeds only on second-order stages, so a null pointer means the chain built a
  // first-order stage.
  ASSERT_EQ(chain.metaData->getStages().size(), 2u);
  for (const auto& stage : chain.metaData->getStages())
    EXPECT_NE(std::dynamic_pointer_cast<OptimizerSSMetaData2ndOrder>(stage), nullptr);
  // Same row count as the first-order chain: 2 stage rows plus 1 shooting row.
  EXPECT_EQ(chain.metaData->getDimensions().numNonLinearConstraints, 3);
}

TEST(OptimizerMetaDataFactoryChain, OneRecordStageAndGridPerStage) {
  IntegratorMetaDataFactory factory;
  const FactoryInput::IntegratorMetaDataInput container = twoDecayStages(1);
  const auto stages = factory.createIntegratorSingleStageMetaDatas(container);
  const auto integration = factory.createIntegratorMultiStageMetaData(container, stages);
  FactoryInput::OptimizerMetaDataInput record = twoStageRecord({});
  // Removing the second stage record leaves 1 record against 2 stages and 2 grids, which the chain
  // build must refuse.
  record.stages.pop_back();
  try {
    OptimizerMetaDataFactory().createOptimizerMultiStageMetaData(record, stages, integration,
                                                                 factory.getStageGrids());
    FAIL() << "built";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(e.what(),
                 "MetaDataException: the optimizer metadata of a chain needs one record, one "
                 "stage and one stage grid per stage, but got 1 records, 2 stages and 2 grids.");
  }
}

// A multiple-shooting record whose initial value in the later stage is no
// decision variable ends the build with the constraint's error.
TEST(OptimizerMetaDataFactoryChain, RefusalsOfTheShootingConstraintsPassThrough) {
  FactoryInput::IntegratorMetaDataInput container = twoDecayStages(1);
  // With sensType none, stage 1's initial value of x is no decision variable, so the shooting
  // constraint on x cannot join it.
  container.stages[1].initialValues.front().sensType = FactoryInput::SENSITIVITY_NONE;
  try {
    optimizerChain(container, twoStageRecord({shootingRecord(0)}));
    FAIL() << "built";
  } catch (const MetaDataException& e) {
    // The message is the constraint factory's own, unchanged by the chain build, and it names the
    // model variable "x".
    EXPECT_STREQ(e.what(),
                 "MetaDataException: Initial value with esoIndex 0 and variableName \"x\" is not "
                 "a decision variable of stage 2 (stages[1]), but part of a multiple shooting "
                 "constraint. "
                 "Note: for all differential states, multiple shooting constraints and initial "
                 "values with sensType=full are usually added automatically. Possibly, an "
                 "overriding initial value with sensType=no was defined manually.");
  }
}

}  // namespace
