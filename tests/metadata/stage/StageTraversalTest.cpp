// Traversal of a single stage: the forward start with the model's initial
// section, the start values of a step, the reverse walk and the reset.

#include <gtest/gtest.h>

#include "StageTestSupport.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"
#include "model/initialization/MavoGenericEsoWithInitialization.hpp"

using namespace stage_test;

namespace {

constexpr int xIndex = 0, pIndex = 1;  // decay

TEST(StageTraversal, RejectedInitialSectionRaisesInitialSectionException) {
  // init_main (x' = -k x, y' = x - y) with its initial section x^3 = x0,
  // y = 2 x: a given y leaves the second initial equation over-determined.
  StageRecord r;
  r.eso = std::make_shared<MavoGenericEsoWithInitialization>(libraryPath("init_main"),
                                                             libraryPath("init_section"));
  r.initialValues = {initialValueRecord(1, 7.0)};
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  try {
    stage->initializeForwardIntegration();
    FAIL() << "the initial section must reject the given initial value";
  } catch (const InitialSectionException& e) {
    EXPECT_STREQ(e.what(),
                 "MetaDataException: An error occurred while setting initial values. This error "
                 "probably has its origin in the initial section of the model. If any initial "
                 "equation contains any parameters, following restrictions are made:\n"
                 "1. Each equation must have at least one degree of freedom. Do not specify "
                 "initial value parameter and all controls of an initial equation at the same "
                 "time\n"
                 "2. The equations containing parameters must be explicitly solvable.\n");
  }

  // Without the given value the section solves: x0 = 8 gives x = 2, y = 4.
  StageRecord accepted = r;
  accepted.eso = std::make_shared<MavoGenericEsoWithInitialization>(libraryPath("init_main"),
                                                                    libraryPath("init_section"));
  accepted.initialValues.clear();
  auto solvable = buildStage(accepted);
  solvable->initializeForwardIntegration();
  utils::Array<double> states(2), none(0);
  solvable->getStartValues(states, none);
  EXPECT_NEAR(states[0], 2.0, 1e-12);
  EXPECT_NEAR(states[1], 4.0, 1e-12);
}

TEST(StageTraversal, StartValuesRecordTheStartSensitivitiesAtTheFirstStep) {
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 0.5, 1.0}, {0.7, 0.3}, 2.0)})};
  r.initialValues = {initialValueRecord(xIndex, 1.5)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_FULL);
  auto stage = buildStage(r);
  stage->addTimePointVariable(xIndex, 0, 0.0, 1.0);
  stage->initializeTimePointData();
  stage->initializeForwardIntegration();
  // Active at the start: x0, the first control parameter, the duration.
  ASSERT_EQ(stage->getNumActiveParameters(), 3);
  stage->moveToNextGridPoint();
  ASSERT_EQ(stage->getCurrentTimePointIndex(), 1u);

  utils::Array<double> states(1), none(0);
  stage->getStartValues(states, none);
  EXPECT_EQ(states[0], 1.5);
  EXPECT_EQ(stage->getTimePointData().front().at(0).numActiveParameters, 3);  // sized, not recorded
  EXPECT_TRUE(stage->getSensitivities().empty());

  utils::Array<double> sensitivities(3);
  stage->getStartValues(states, sensitivities);
  // Unit start for the initial value, zero for the control and the duration.
  EXPECT_EQ(sensitivities[0], 1.0);
  EXPECT_EQ(sensitivities[1], 0.0);
  EXPECT_EQ(sensitivities[2], 0.0);
  EXPECT_EQ(stage->getCurrentTimePointIndex(), 1u);
  const TimePointData start = stage->getTimePointData().front().at(0);
  EXPECT_EQ(start.parameterIndices, (std::vector<int>{0, 1, 3}));
  ASSERT_EQ(start.sensitivities.size, 3u);
  EXPECT_EQ(start.sensitivities[0], 1.0);
  EXPECT_EQ(stage->getSensitivities().size(), 3u);

  // Stored blocks are taken over; a parameter entering at the switch starts
  // from its initial sensitivities.
  stage->setSensitivities(array({2.0, 3.0, 4.0}));
  stage->moveToNextGridPoint();
  ASSERT_EQ(stage->getNumActiveParameters(), 4);
  utils::Array<double> next(4);
  stage->getStartValues(states, next);
  EXPECT_EQ(next[0], 2.0);
  EXPECT_EQ(next[1], 3.0);
  EXPECT_EQ(next[2], 0.0);  // the second control parameter, new
  EXPECT_EQ(next[3], 4.0);
}

TEST(StageTraversal, ReverseWalkRetiresParametersAndResetClearsAdjoints) {
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 1.0}, {0.7}, 0.8, true),
                                       gridRecord({0.0, 0.5, 1.0}, {0.3, 0.4}, 1.2, true)})};
  r.initialValues = {initialValueRecord(xIndex, 1.5)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  // Sensitivity list: x0, three control parameters, two interval durations.
  ASSERT_EQ(stage->getNumSensitivityParameters(), 6);

  stage->initializeForwardIntegration();
  EXPECT_EQ(stage->getNumActiveParameters(), 3);  // x0, first parameter, first duration
  stage->moveToNextGridPoint();
  stage->moveToNextInterval();
  EXPECT_EQ(stage->getNumActiveParameters(), 5);  // + second grid's first parameter, duration
  stage->moveToNextGridPoint();
  stage->moveToNextGridPoint();
  EXPECT_EQ(stage->getNumActiveParameters(), 6);
  EXPECT_EQ(stage->getCurrentTimePointIndex(), 3u);

  stage->initializeReverseIntegration();
  EXPECT_EQ(stage->getAdjoints(), std::vector<double>(1, 0.0));
  EXPECT_EQ(stage->getGradient(), std::vector<double>(6, 0.0));
  stage->moveToPreviousGridPoint();  // from the stage end: nothing leaves
  EXPECT_EQ(stage->getNumActiveParameters(), 6);
  EXPECT_DOUBLE_EQ(stage->getStepStartTime(), 0.5);
  EXPECT_EQ(stage->getStepEndTime(), 1.0);
  stage->moveToPreviousGridPoint();  // passes the start of the last parameter
  EXPECT_EQ(stage->getNumActiveParameters(), 5);
  EXPECT_EQ(stage->getCurrentTimePointIndex(), 1u);
  stage->moveToPreviousInterval();  // the second interval's parameters leave
  EXPECT_EQ(stage->getNumActiveParameters(), 3);
  EXPECT_DOUBLE_EQ(stage->getIntervalDuration(), 0.8);
  EXPECT_EQ(stage->getStepStartTime(), 1.0);
  stage->setEvaluationTime(0.5);
  EXPECT_DOUBLE_EQ(stage->getPhysicalTime(), 0.4);

  stage->setAdjointsAndGradient(array({1.0}), array({0, 1, 0, 0, 0, 0}));
  stage->setAdjointsAndGradient(array({2.0}), array({0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(stage->getAdjoints(), std::vector<double>(1, 2.0));
  EXPECT_EQ(stage->getGradient()[1], 3.0);
  stage->reset();
  EXPECT_TRUE(stage->getAdjoints().empty());
  EXPECT_TRUE(stage->getGradient().empty());
}

// The evaluation time belongs to the position: entering an interval puts it
// at the interval's start (forward) or end (reverse), so the controls written
// before the first step there are those of that point. u is piecewise linear
// on two grids, 2 -> 10 and 20 -> 30.
TEST(StageTraversal, EnteringAnIntervalMovesTheEvaluationTimeWithIt) {
  StageRecord r;
  r.eso = loadModel("cubic");
  const int u = r.eso->getVariableIndex("u");
  r.controls = {controlRecord(u, {gridRecord({0.0, 1.0}, {2.0, 10.0}, 1.0, false, 2),
                                  gridRecord({0.0, 1.0}, {20.0, 30.0}, 3.0, false, 2)})};
  r.duration = durationRecord(4.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  auto controlValue = [&]() {
    stage->evaluateControls();
    double value = 0.0;
    stage->getGenericEso()->getVariableValues(1, &value, &u);
    return value;
  };
  stage->initializeForwardIntegration();
  stage->moveToNextGridPoint();
  stage->setEvaluationTime(1.0);  // where the integrator left the first interval
  EXPECT_EQ(controlValue(), 10.0);

  stage->moveToNextInterval();
  EXPECT_EQ(stage->getEvaluationTime(), 0.0);
  EXPECT_EQ(controlValue(), 20.0);
  stage->moveToNextGridPoint();
  stage->setEvaluationTime(1.0);
  EXPECT_EQ(controlValue(), 30.0);

  stage->initializeReverseIntegration();
  stage->moveToPreviousGridPoint();
  stage->setEvaluationTime(0.0);  // where a reverse step left the second interval
  stage->moveToPreviousInterval();
  EXPECT_EQ(stage->getEvaluationTime(), 1.0);
  EXPECT_EQ(controlValue(), 10.0);
}

TEST(StageTraversal, AdjointJumpsUseTheCurrentWeights) {
  StageRecord r;
  r.eso = loadModel("decay");
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  stage->addTimePointVariable(xIndex, 0, 1.0, 2.0);
  stage->addTimePointVariable(xIndex, 1, 1.0, 3.0);   // same state: both weights add up
  stage->addTimePointVariable(pIndex, 2, 1.0, 50.0);  // no state: no adjoint
  stage->initializeForwardIntegration();
  stage->moveToNextGridPoint();
  stage->initializeReverseIntegration();
  stage->addPointAdjointContributions();
  EXPECT_EQ(stage->getAdjoints(), std::vector<double>(1, 5.0));

  // New weights by derivative index; an index beyond the array keeps its
  // weight.
  stage->setTimePointAdjointContributions(array({10.0, 20.0}));
  stage->initializeReverseIntegration();
  stage->addPointAdjointContributions();
  EXPECT_EQ(stage->getAdjoints(), std::vector<double>(1, 30.0));
  EXPECT_EQ(stage->getTimePointData().front().at(1).adjointContributions,
            (std::vector<double>{10.0, 20.0, 50.0}));

  // A time point without a record changes nothing.
  stage->moveToPreviousGridPoint();
  stage->addPointAdjointContributions();
  EXPECT_EQ(stage->getAdjoints(), std::vector<double>(1, 30.0));
}

TEST(StageTraversal, MappedInitialValuesLeaveTheUserValuesAlone) {
  // init_main has the differential states x (0) and y (1); y is given.
  StageRecord r;
  r.eso = loadModel("init_main");
  r.initialValues = {initialValueRecord(1, 7.0)};
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  stage->setInitialValues(array({5.0, 6.0}), {0, 1});
  std::vector<std::shared_ptr<InitialValueParameter>> initialValues;
  stage->getInitialValueParameters(initialValues);
  ASSERT_EQ(initialValues.size(), 2u);
  EXPECT_EQ(initialValues[0]->getValue(), 5.0);
  EXPECT_FALSE(initialValues[0]->getIsUserDefined());
  EXPECT_EQ(initialValues[1]->getValue(), 7.0);
  EXPECT_TRUE(initialValues[1]->getIsUserDefined());
  double values[2];
  stage->getGenericEso()->getDifferentialVariableValues(2, values);
  EXPECT_EQ(values[0], 5.0);
  EXPECT_EQ(values[1], 7.0);
}

// The trajectories hold, per time point, the stored value of the state or
// adjoint, and 0 where the observer holds nothing for that time point or
// fewer entries than the state's position.
TEST(StageTraversal, TrajectoriesReadTheStoredTimePoints) {
  StageRecord r;
  r.eso = loadModel("dae");  // three states
  r.controls = {controlRecord(4, {gridRecord({0.0, 0.5, 1.0}, {0.2, 0.2}, 2.0)})};  // p1
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  stage->initializeForwardIntegration();
  stage->recordInitialStates(array({1.0, 2.0, 3.0}));  // time point 0
  stage->moveToNextGridPoint();                          // time point 1: nothing
  stage->moveToNextGridPoint();
  stage->setStates(array({7.0, 8.0, 9.0}));  // time point 2
  ASSERT_EQ(stage->getNormalizedStageGrid().size(), 3u);
  EXPECT_EQ(stage->getStateTrajectory(0), (std::vector<double>{1.0, 0.0, 7.0}));
  EXPECT_EQ(stage->getStateTrajectory(2), (std::vector<double>{3.0, 0.0, 9.0}));

  stage->initializeReverseIntegration();
  // Time point 2, two entries only.
  stage->setAdjointsAndGradient(array({-1.0, -2.0}), array({}));
  EXPECT_EQ(stage->getAdjointTrajectory(1), (std::vector<double>{0.0, 0.0, -2.0}));
  const std::vector<TevoOutput::StateOutput> states = stage->getStatesOutput();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].grid.values, (std::vector<double>{2.0, 0.0, 8.0}));
  const std::vector<TevoOutput::StateGridOutput> adjoints = stage->getAdjointsOutput();
  ASSERT_EQ(adjoints.size(), 3u);
  EXPECT_EQ(adjoints[0].values, (std::vector<double>{0.0, 0.0, -1.0}));
  EXPECT_EQ(adjoints[2].values, (std::vector<double>{0.0, 0.0, 0.0}));
}

}  // namespace
