/*
 * Checks the default values of the output and factory input records, and that copying a grid input
 * keeps its nested adaptation settings. It then checks that time-point data read from a stage is a
 * copy, unaffected by later edits to the stage's records. The FakeIntegratorMetaData fixture
 * exposes those records, so the test can write them directly.
 */
#include <gtest/gtest.h>

#include "fixtures/fake_metadata/FakeIntegratorMetaData.hpp"
#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "metadata/integrator/StageOutput.hpp"

namespace {

TEST(StageOutputRecords, DefaultsAreEmpty) {
  const TevoOutput::StageOutput stage;
  EXPECT_TRUE(stage.stageData.empty());
  EXPECT_TRUE(stage.integrator.durations.empty());
  EXPECT_TRUE(stage.integrator.parameters.empty());
  EXPECT_TRUE(stage.integrator.initialValues.empty());
  EXPECT_TRUE(stage.integrator.states.empty());
  EXPECT_TRUE(stage.integrator.adjoints.empty());
  EXPECT_TRUE(stage.integrator.adjoints2ndOrder.timePoints.empty());
  EXPECT_TRUE(stage.optimizer.objective.name.empty());
  EXPECT_EQ(stage.optimizer.objective.value, 0.0);
  EXPECT_EQ(stage.optimizer.objective.lagrangeMultiplier, 0.0);
  EXPECT_FALSE(stage.optimizer.objective.lowerScaling.has_value());
  EXPECT_FALSE(stage.optimizer.objective.upperScaling.has_value());
  EXPECT_TRUE(stage.optimizer.customObjectives.empty());
  EXPECT_TRUE(stage.optimizer.nonlinearConstraints.empty());
  EXPECT_TRUE(stage.optimizer.linearConstraints.empty());

  // The grid output defaults to a constant approximation with a free duration, whereas the grid
  // factory input further down defaults to a fixed duration.
  const TevoOutput::ParameterGridOutput grid;
  EXPECT_EQ(grid.approximation, 1);
  EXPECT_TRUE(grid.hasFreeDuration);
  EXPECT_FALSE(grid.isFixed);
  EXPECT_EQ(grid.duration, 0.0);
  const TevoOutput::ParameterOutput parameter;
  EXPECT_EQ(parameter.lowerBound, 0.0);
  EXPECT_EQ(parameter.upperBound, 0.0);
  EXPECT_FALSE(parameter.lowerScaling.has_value());
  EXPECT_FALSE(parameter.isTimeInvariant);
}

TEST(FactoryInputRecords, Defaults) {
  const FactoryInput::ParameterInput parameter;
  EXPECT_EQ(parameter.type, 1);
  EXPECT_EQ(parameter.sensType, 2);
  EXPECT_EQ(parameter.esoIndex, 0);
  EXPECT_FALSE(parameter.upperScaling.has_value());
  const FactoryInput::ParameterizationGridInput grid;
  EXPECT_EQ(grid.approximation, 1);
  EXPECT_EQ(grid.pcresolution, 1);
  EXPECT_FALSE(grid.isFixed);
  EXPECT_FALSE(grid.hasFreeDuration);
  EXPECT_EQ(grid.adaptation.maxAdaptSteps, 1);
  EXPECT_EQ(grid.adaptation.adaptType, 0);
  EXPECT_EQ(grid.adaptation.wavelet.horRefinementDepth, 0);
  EXPECT_EQ(grid.adaptation.wavelet.verRefinementDepth, 1);
  EXPECT_EQ(grid.adaptation.wavelet.maxRefinementLevel, 10);
  EXPECT_EQ(grid.adaptation.switching.includeTol, 0.001);
  const FactoryInput::MappingInput mapping;
  EXPECT_EQ(mapping.type, 0);
  EXPECT_TRUE(mapping.variableIndexMap.empty());
  const FactoryInput::IntegratorMetaDataInput stage;
  EXPECT_TRUE(stage.stages.empty());
  EXPECT_EQ(stage.plotGridResolution, 1);
  EXPECT_EQ(stage.duration.type, 1);
  EXPECT_FALSE(stage.eso);
}

TEST(FactoryInputRecords, AdaptationSettingsTravelWithTheGrid) {
  FactoryInput::ParameterizationGridInput grid;
  grid.adaptation.adaptType = 1;
  grid.adaptation.switching.maxRefinementLevel = 4;
  grid.adaptation.wavelet.indices = {3, 4};
  // Copying the grid input carries over the nested adaptation settings, including the wavelet
  // index vector.
  const FactoryInput::ParameterizationGridInput copy = grid;
  EXPECT_EQ(copy.adaptation.adaptType, 1);
  EXPECT_EQ(copy.adaptation.switching.maxRefinementLevel, 4);
  EXPECT_EQ(copy.adaptation.wavelet.indices, (std::vector<int>{3, 4}));
}

TEST(IntegratorMetaData, TimePointDataIsADeepCopy) {
  FakeIntegratorMetaData stage;
  stage.records().resize(1);
  // Resizing creates one stage, and indexing map key 3 creates the record of time point 3.
  TimePointData& record = stage.records()[0][3];
  record.esoIndices = {1};
  record.values = utils::Array<double>(1);
  record.values[0] = 2.0;

  // getTimePointData hands back its own copy, so the later edits to the value and the index list
  // do not reach it.
  auto copy = stage.getTimePointData();
  ASSERT_EQ(copy.size(), 1u);
  ASSERT_EQ(copy[0].count(3), 1u);
  EXPECT_EQ(copy[0].at(3).values[0], 2.0);
  record.values[0] = 5.0;
  record.esoIndices.push_back(7);
  EXPECT_EQ(copy[0].at(3).values[0], 2.0);
  EXPECT_EQ(copy[0].at(3).esoIndices.size(), 1u);

  // the base operations that do nothing
  stage.reset();
  stage.handleSwitchingFunctionRoot();
  stage.initializeTimePointData();
  // These calls on the fake leave the records untouched: a fresh copy still sees the edited value
  // 5.
  EXPECT_EQ(stage.getTimePointData()[0].at(3).values[0], 5.0);
}

} // namespace
