// Bookkeeping of a chain of stages: a chain of one stage answers as its
// stage, duration sums and bounds, the lookup of a record by time, the
// forward wrap-around, the reverse start of a second-order chain, and the
// stages' offsets in the chain after a stage is renumbered.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "ChainProblems.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace ms_test;

namespace {

constexpr int kSubSteps = 20;
constexpr double kSame = 1e-12;  // two sweeps of the same arithmetic

FactoryInput::IntegratorMetaDataInput decayStage(
    double T, double p, int durationSens, std::vector<FactoryInput::ParameterInput> initial) {
  return stage(loadModel("decay"), {piecewiseControl(1, {p}, T)}, std::move(initial),
               durationRecord(T, durationSens));
}

Problem oneStageChain() {
  Problem problem;
  problem.theta = {1.5, 0.7};
  problem.build = [](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {decayStage(2.0, theta[1], FactoryInput::SENSITIVITY_NONE,
                                   {initialValueRecord(0, theta[0])})};
    return container;
  };
  problem.objective = {{0, 0, 1.0}};
  return problem;
}

TEST(ChainOfOneStage, AnswersAsItsStage) {
  const Problem problem = oneStageChain();
  const FactoryInput::IntegratorMetaDataInput container = problem.build(problem.theta);
  IntegratorMetaDataFactory factory;
  auto stages = factory.createIntegratorSingleStageMetaDatas(container);
  auto chain = factory.createIntegratorMultiStageMetaData(container, stages);
  registerObjective(problem, stages);
  FixedStepIntegrator integrator(chain, kSubSteps);
  integrator.integrateForward(true);
  integrator.integrateReverse(false);

  EXPECT_EQ(chain->getGradient(), stages[0]->getGradient());
  EXPECT_TRUE(chain->getSensitivities().empty());
  // The chain's own records: only time point 0, without parameter columns.
  const auto records = chain->getTimePointData();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), 1u);
  EXPECT_EQ(records[0].begin()->first, 0u);
  EXPECT_EQ(records[0].begin()->second.numActiveParameters, 0);

  const TevoOutput::IntegratorStageOutput fromChain = chain->getStageOutputs().at(0).integrator;
  const TevoOutput::IntegratorStageOutput fromStage = stages[0]->getStageOutputs().at(0).integrator;
  ASSERT_EQ(fromChain.parameters.size(), fromStage.parameters.size());
  const auto& a = fromChain.parameters[0].grids[0].firstSensitivities;
  const auto& b = fromStage.parameters[0].grids[0].firstSensitivities;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].mapParamsCols, b[k].mapParamsCols);
    EXPECT_EQ(a[k].values, b[k].values);
  }
  EXPECT_EQ(fromChain.initialValues.size(), fromStage.initialValues.size());
  EXPECT_EQ(fromChain.states.front().grid.values, fromStage.states.front().grid.values);
}

TEST(ChainOfOneStage, SecondOrderEqualsTheStage) {
  const Problem problem = oneStageChain();
  const FactoryInput::IntegratorMetaDataInput container = problem.build(problem.theta);
  IntegratorMetaDataFactory factory;
  auto stages = factory.createIntegratorSSMetaDatas2ndOrder(container);
  auto chain = factory.createIntegratorMSMetaData2ndOrder(container, stages);
  registerObjective(problem, stages);
  FixedStepIntegrator chainIntegrator(chain, kSubSteps);
  chainIntegrator.integrateForward(true);
  chainIntegrator.integrateReverse(true);

  auto single = factory.createIntegratorSSMetaData2ndOrder(container.stages[0]);
  registerObjective(problem, std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>{single});
  FixedStepIntegrator singleIntegrator(single, kSubSteps);
  singleIntegrator.integrateForward(true);
  singleIntegrator.integrateReverse(true);

  const std::vector<double> g = chain->getGradient(), h = single->getGradient();
  ASSERT_EQ(g.size(), h.size());
  for (std::size_t k = 0; k < g.size(); ++k)
    EXPECT_NEAR(g[k], h[k], kSame) << "entry " << k;
  EXPECT_EQ(chain->getAdjoints().size(), single->getAdjoints().size());
}

// A chain records, at every registered time point of a later stage, the
// sensitivities with respect to the earlier stages' parameters. Two decay
// stages x' = -p x: with x0 and p0 on stage 0 (duration T0) and p1 on stage 1,
// at stage-1 time t
//   x = x0 exp(-p0 T0 - p1 t),  dx/dx0 = x / x0,  dx/dp0 = -T0 x.
TEST(ChainRecords, EveryTimePointOfALaterStageHasItsTimeAndCrossStageColumns) {
  constexpr double x0 = 1.5, p0 = 0.7, p1 = 0.4, T0 = 1.0, T1 = 2.0;
  // RK4 with kSubSteps steps per grid step: with step h in time units the
  // relative error grows like (p h)^4 / 120 per unit of p t; (0.7 * 0.05)^4
  // is 1.5e-6, so 1e-7 relative is a safe bound.
  constexpr double kRk4Relative = 1e-7;
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {decayStage(T0, p0, FactoryInput::SENSITIVITY_NONE, {initialValueRecord(0, x0)}),
                      decayStage(T1, p1, FactoryInput::SENSITIVITY_NONE, {})};
  container.stages[1].userGrid = {0.125, 0.25, 0.5, 0.625, 0.875};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  auto stages = factory.createIntegratorSingleStageMetaDatas(container);
  auto chain = factory.createIntegratorMultiStageMetaData(container, stages);
  stages[0]->addTimePointVariable(0, 0, 1.0, 0.0);
  const std::vector<double> times = {0.0, 0.125, 0.25, 0.5, 0.625, 0.875, 1.0};
  for (std::size_t k = 0; k < times.size(); ++k)
    stages[1]->addTimePointVariable(0, static_cast<int>(k), times[k], 1.0);
  FixedStepIntegrator integrator(chain, kSubSteps);
  integrator.integrateForward(true);

  // The stage's own list and its per-index answer agree on every point.
  const std::vector<double> grid = stages[1]->getNormalizedStageGrid();
  ASSERT_EQ(grid.size(), times.size());
  for (unsigned k = 0; k < grid.size(); ++k)
    EXPECT_EQ(stages[1]->getNormalizedTimeOfTimePoint(k), grid[k]) << "time point " << k;

  const std::map<unsigned, TimePointData> records = chain->getTimePointData()[1];
  ASSERT_EQ(records.size(), times.size());
  for (unsigned k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(k);
    const TimePointData& record = records.at(k);
    EXPECT_EQ(record.normalizedTime, grid[k]);
    ASSERT_EQ(record.numActiveParameters, 2);  // x0 and p0 of stage 0
    ASSERT_EQ(record.sensitivities.size, 2u);
    const double x = x0 * std::exp(-p0 * T0 - p1 * T1 * times[k]);
    EXPECT_NEAR(record.sensitivities[0], x / x0, kRk4Relative * x / x0);
    EXPECT_NEAR(record.sensitivities[1], -T0 * x, kRk4Relative * T0 * x);
  }
}

TEST(FindTimePointByTime, AbsoluteToleranceAndFirstKey) {
  std::map<unsigned, TimePointData> records;
  EXPECT_EQ(findTimePointByTime(records, 1.0), 4294967295u);
  records[3].normalizedTime = 1.0 + 0.5e-12;
  records[7].normalizedTime = 1.0;
  records[9].normalizedTime = 1.0 + 3e-12;
  EXPECT_EQ(findTimePointByTime(records, 1.0), 3u);
  EXPECT_EQ(findTimePointByTime(records, 1.0 + 2.6e-12), 9u);
  EXPECT_EQ(findTimePointByTime(records, 0.5), 4294967295u);
}

TEST(Chain, DurationsAndTheirBounds) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {
      decayStage(1.0, 0.5, FactoryInput::SENSITIVITY_NONE, {initialValueRecord(0, 1.0)}),
      decayStage(2.0, 0.5, FactoryInput::SENSITIVITY_FULL, {})};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  auto stages = factory.createIntegratorSingleStageMetaDatas(container);
  auto chain = factory.createIntegratorMultiStageMetaData(container, stages);
  EXPECT_DOUBLE_EQ(chain->getTotalDuration(), 3.0);
  double lower = -1.0, upper = -1.0;
  chain->getTotalDurationBounds(lower, upper);
  // Stage 0 fixed at 1; stage 1 free within [0.1, 100].
  EXPECT_DOUBLE_EQ(lower, 1.1);
  EXPECT_DOUBLE_EQ(upper, 101.0);
  const auto indices = chain->getDurationParameterIndices();
  ASSERT_EQ(indices.size(), 2u);
  EXPECT_TRUE(indices[0].empty());
  std::vector<std::shared_ptr<DurationParameter>> intervals;
  stages[1]->getIntervalDurationParameters(intervals);
  EXPECT_EQ(indices[1], std::vector<int>{intervals.front()->getSensitivityIndex()});
  std::vector<std::shared_ptr<Parameter>> all, second;
  chain->getSensitivityParameters(all);
  chain->getStageSensitivityParameters(second, 1);
  EXPECT_EQ(all.size(), 4u);  // x0, p of stage 0; p and the duration of stage 1
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(all[2], second[0]);
}

TEST(Chain, ForwardStartsWrapAroundAndNeedMappings) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {
      decayStage(1.0, 0.5, FactoryInput::SENSITIVITY_NONE, {initialValueRecord(0, 1.0)}),
      decayStage(1.0, 0.5, FactoryInput::SENSITIVITY_NONE, {})};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  auto chain = factory.createIntegratorMultiStageMetaData(container);
  chain->initializeForwardIntegration();  // stage 0: x0 and p
  EXPECT_EQ(chain->getNumActiveParameters(), 2);
  chain->initializeForwardIntegration();  // stage 1: p (no sensitivities were set)
  EXPECT_EQ(chain->getNumActiveParameters(), 1);
  chain->initializeForwardIntegration();  // past the end: stage 0 again
  EXPECT_EQ(chain->getNumActiveParameters(), 2);

  container.mappings.clear();
  auto unmapped = factory.createIntegratorMultiStageMetaData(container);
  unmapped->initializeForwardIntegration();
  EXPECT_THROW(unmapped->initializeForwardIntegration(), MetaDataException);
}

TEST(SecondOrderChain, ReverseStartWidensEveryStageGradient) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {
      decayStage(1.0, 0.5, FactoryInput::SENSITIVITY_NONE, {initialValueRecord(0, 1.0)}),
      decayStage(1.0, 0.4, FactoryInput::SENSITIVITY_NONE, {})};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  auto stages = factory.createIntegratorSSMetaDatas2ndOrder(container);
  auto chain = factory.createIntegratorMSMetaData2ndOrder(container, stages);
  FixedStepIntegrator integrator(chain, kSubSteps);
  integrator.integrateForward(true);
  chain->initializeReverseIntegration();
  const std::size_t b = 3;  // x0, p of stage 0; p of stage 1
  EXPECT_EQ(stages[0]->getGradient().size(), (b + 1) * 2);
  EXPECT_EQ(stages[1]->getGradient().size(), (b + 1) * 1);
  std::vector<std::shared_ptr<Parameter>> first;
  stages[0]->getSensitivityParameters(first);
  for (const auto& p : first)
    EXPECT_FALSE(p->getIsActive());
  std::vector<std::shared_ptr<Parameter>> last;
  stages[1]->getSensitivityParameters(last);
  EXPECT_TRUE(last.front()->getIsActive());  // the current stage's last control value
  EXPECT_EQ(chain->getAdjoints().size(), 1 * (b + 1));

  // The blocks travel in setAdjointsAndGradient; handing over changes nothing.
  const std::vector<double> before = stages[0]->getAdjoints();
  chain->passAdjointsToPreviousStage();
  EXPECT_EQ(stages[0]->getAdjoints(), before);
}

TEST(FirstOrderChain, GradientIsTheConcatenationOfTheStages) {
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {
      decayStage(1.0, 0.5, FactoryInput::SENSITIVITY_NONE, {initialValueRecord(0, 1.0)}),
      decayStage(1.0, 0.4, FactoryInput::SENSITIVITY_FULL, {})};
  container.mappings = {identityMapping(1)};
  Problem problem;
  problem.build = [container](const std::vector<double>&) { return container; };
  problem.objective = {{1, 0, 1.0}};
  const Sweep sweep = firstOrderSweep(problem, {}, kSubSteps);
  std::vector<double> expected = sweep.stages[0]->getGradient();
  const std::vector<double> second = sweep.stages[1]->getGradient();
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(sweep.metaData->getGradient(), expected);
}

// The chain keeps the offsets of its stages' parameters (where each stage's
// columns start in the chain's gradient) instead of summing the stages'
// counts at every step. When a stage's list is renumbered (its initial
// values given sensitivities), the offsets must follow: through the chain
// at once, for a stage changed on its own at the chain's next reset (the
// start of every integration). Decay stages x' = -p x, x0 and p0 on stage 0
// (duration T0), p1 on stage 1 (duration T1), Phi = x at the end of stage 1:
//   Phi = x0 exp(-p0 T0 - p1 T1),
//   dPhi/dx0 = Phi / x0,  dPhi/dp0 = -T0 Phi,  dPhi/dp1 = -T1 Phi.
struct RenumberingCase {
  std::string name;
  bool throughTheChain;  // else on the stage, which the chain also holds
};

std::ostream& operator<<(std::ostream& out, const RenumberingCase& c) {
  return out << c.name;
}

class RenumberedStage : public ::testing::TestWithParam<RenumberingCase> {};

TEST_P(RenumberedStage, ChainGradientFollowsTheNewOffsets) {
  constexpr double x0 = 1.5, p0 = 0.7, p1 = 0.4, T0 = 1.0, T1 = 2.0;
  // RK4 error as in ChainRecords above.
  constexpr double kRk4Relative = 1e-7;
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {decayStage(T0, p0, FactoryInput::SENSITIVITY_NONE, {}),
                      decayStage(T1, p1, FactoryInput::SENSITIVITY_NONE, {})};
  container.stages[0].initialValues = {initialValueRecord(0, x0, FactoryInput::SENSITIVITY_NONE)};
  container.mappings = {identityMapping(1)};
  IntegratorMetaDataFactory factory;
  auto stages = factory.createIntegratorSingleStageMetaDatas(container);
  auto chain = factory.createIntegratorMultiStageMetaData(container, stages);
  stages[1]->addTimePointVariable(0, 0, 1.0, 1.0);
  ASSERT_EQ(chain->getNumSensitivityParameters(), 2);  // p0, p1

  // Stage 0 is the current stage of a new chain.
  if (GetParam().throughTheChain)
    chain->activateInitialValueSensitivities();
  else
    stages[0]->activateInitialValueSensitivities();
  ASSERT_EQ(stages[0]->getNumSensitivityParameters(), 2);  // x0, p0
  if (GetParam().throughTheChain) {
    EXPECT_EQ(chain->getNumSensitivityParameters(), 3);
  }

  FixedStepIntegrator integrator(chain, kSubSteps);
  integrator.integrateForward(true);
  integrator.integrateReverse(false);
  ASSERT_EQ(chain->getNumSensitivityParameters(), 3);
  const double phi = x0 * std::exp(-p0 * T0 - p1 * T1);
  const std::vector<double> expected = {phi / x0, -T0 * phi, -T1 * phi};
  const std::vector<double> gradient = chain->getGradient();
  ASSERT_EQ(gradient.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(gradient[i], expected[i], kRk4Relative * std::abs(expected[i])) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Chain, RenumberedStage,
                         ::testing::Values(RenumberingCase{"ThroughTheChain", true},
                                           RenumberingCase{"OnTheStageAlone", false}),
                         [](const ::testing::TestParamInfo<RenumberingCase>& info) {
                           return info.param.name;
                         });

}  // namespace
