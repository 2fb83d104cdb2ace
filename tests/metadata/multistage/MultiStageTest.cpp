// Chains of stages walked by the test-only fixed-step integrator: values and
// sensitivities across a stage transition, the reverse gradient over the
// chain, multiple shooting, the chain's stage outputs, and second order over
// chains of stages of equal and of different sizes.
//
// Two stages of kit model "decay" (F = x' + p x): stage 0 starts at x0 with
// control p1 for T1, stage 1 continues from stage 0's end with p2 for T2:
//   x(end) = x0 exp(-p1 T1 - p2 T2)
//   dx(end)/dx0 = x(end) / x0,  dx(end)/dp1 = -T1 x(end),  dx(end)/dp2 = -T2 x(end)

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "ChainProblems.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace ms_test;

namespace {

constexpr double kAnalyticTolerance = 1e-8;  // RK4, 40 sub-steps, exponents of order 1
constexpr double kReverseTolerance = 1e-6;   // adjoint gradient against forward sensitivities
constexpr double kFiniteDifferenceStep = 1e-4;
constexpr double kFiniteDifferenceTolerance = 1e-5;
constexpr int kSubSteps = 40;

constexpr double x0 = 1.5, p1 = 0.7, T1 = 1.0, p2 = 0.3, T2 = 1.5;

Problem decayChain(int mappingType) {
  Problem problem;
  problem.theta = {x0, p1, p2};
  problem.build = [mappingType](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {
        stage(loadModel("decay"), {piecewiseControl(1, {theta[1]}, T1)},
              {initialValueRecord(0, theta[0])}, durationRecord(T1)),
        stage(loadModel("decay"), {piecewiseControl(1, {theta[2]}, T2)}, {}, durationRecord(T2))};
    container.mappings = {identityMapping(1, mappingType)};
    return container;
  };
  problem.objective = {{1, 0, 1.0}};
  return problem;
}

// The chain's record at the end of a stage.
TimePointData endRecord(const std::map<unsigned, TimePointData>& records) {
  const unsigned key = findTimePointByTime(records, 1.0);
  EXPECT_NE(key, 4294967295u);
  return records.at(key);
}

TEST(MultiStage, EndStateAndCrossStageColumn) {
  Sweep sweep = firstOrderSweep(decayChain(0), {x0, p1, p2}, kSubSteps, false);
  const double xEnd = x0 * std::exp(-p1 * T1 - p2 * T2);
  const TevoOutput::StageOutput last = sweep.metaData->getStageOutputs().back();
  ASSERT_FALSE(last.integrator.states.empty());
  EXPECT_NEAR(last.integrator.states.front().grid.values.back(), xEnd, kAnalyticTolerance);

  // Stage 1's chain records: time point 0 (nothing registered there) and
  // the end, x with respect to stage 0's x0 and p1.
  const std::map<unsigned, TimePointData> chainRecords = sweep.metaData->getTimePointData()[1];
  ASSERT_EQ(chainRecords.size(), 2u);
  EXPECT_EQ(chainRecords.begin()->first, 0u);
  EXPECT_EQ(chainRecords.begin()->second.normalizedTime, 0.0);
  const TimePointData record = endRecord(chainRecords);
  ASSERT_EQ(record.numActiveParameters, 2);
  EXPECT_EQ(record.parameterIndices, (std::vector<int>{0, 1}));
  ASSERT_GE(record.sensitivities.size, 2u);
  EXPECT_NEAR(record.sensitivities[0], xEnd / x0, kAnalyticTolerance);
  EXPECT_NEAR(record.sensitivities[1], -T1 * xEnd, kAnalyticTolerance);
  // Stage 1's own record: x with respect to p2.
  const TimePointData own =
      endRecord(std::dynamic_pointer_cast<IntegratorMultiStageMetaData>(sweep.metaData)
                    ->getTimePointDataOfAllStages()[1]);
  ASSERT_EQ(own.numActiveParameters, 1);
  EXPECT_NEAR(own.sensitivities[0], -T2 * xEnd, kAnalyticTolerance);
  EXPECT_EQ(sweep.metaData->getNumSensitivityParameters(), 3);
}

TEST(MultiStage, ReverseGradientEqualsForwardSensitivities) {
  const Sweep sweep = firstOrderSweep(decayChain(0), {x0, p1, p2}, kSubSteps);
  const std::vector<double> gradient = sweep.metaData->getGradient();
  ASSERT_EQ(gradient.size(), 3u);
  const TimePointData cross = endRecord(sweep.metaData->getTimePointData()[1]);
  const TimePointData own =
      endRecord(std::dynamic_pointer_cast<IntegratorMultiStageMetaData>(sweep.metaData)
                    ->getTimePointDataOfAllStages()[1]);
  EXPECT_NEAR(gradient[0], cross.sensitivities[0], kReverseTolerance);
  EXPECT_NEAR(gradient[1], cross.sensitivities[1], kReverseTolerance);
  EXPECT_NEAR(gradient[2], own.sensitivities[0], kReverseTolerance);
}

TEST(MultiStage, MultipleShootingHasZeroCrossStageColumns) {
  Sweep sweep = firstOrderSweep(decayChain(1), {x0, p1, p2}, kSubSteps, false);
  auto chain = std::dynamic_pointer_cast<IntegratorMultiStageMetaData>(sweep.metaData);
  EXPECT_TRUE(chain->getSensitivities().empty());
  const TimePointData record = endRecord(chain->getTimePointData()[1]);
  ASSERT_EQ(record.numActiveParameters, 2);
  for (unsigned k = 0; k < record.sensitivities.size; ++k)
    EXPECT_EQ(record.sensitivities[k], 0.0);
  // Stage 1 starts from its model's own initial value, 1.
  const TevoOutput::StageOutput last = chain->getStageOutputs().back();
  EXPECT_NEAR(last.integrator.states.front().grid.values.back(), std::exp(-p2 * T2),
              kAnalyticTolerance);
}

TEST(MultiStage, StageOutputsCarryCrossStageColumns) {
  Sweep sweep = firstOrderSweep(decayChain(0), {x0, p1, p2}, kSubSteps, false);
  const double xEnd = x0 * std::exp(-p1 * T1 - p2 * T2);
  const std::vector<TevoOutput::StageOutput> outputs = sweep.metaData->getStageOutputs();
  ASSERT_EQ(outputs.size(), 2u);
  // The control of stage 1 has stage 0's control column first (global 1),
  // then its own (global 2).
  const TevoOutput::IntegratorStageOutput& second = outputs[1].integrator;
  ASSERT_EQ(second.parameters.size(), 1u);
  const auto& table = second.parameters.front().grids.front().firstSensitivities.back();
  EXPECT_EQ(table.mapParamsCols, (std::map<int, int>{{0, 1}, {1, 2}}));
  const std::vector<double>& row =
      table.values.at(static_cast<std::size_t>(table.mapConstrRows.at("x")));
  ASSERT_EQ(row.size(), 2u);
  EXPECT_NEAR(row[0], -T1 * xEnd, kAnalyticTolerance);
  EXPECT_NEAR(row[1], -T2 * xEnd, kAnalyticTolerance);
  // Stage 0's initial value is carried into stage 1 with its column.
  ASSERT_EQ(second.initialValues.size(), 1u);
  EXPECT_EQ(second.initialValues.front().esoIndex, 0);
  const auto& carried = second.initialValues.front().grids.front().firstSensitivities.back();
  EXPECT_EQ(carried.mapParamsCols, (std::map<int, int>{{0, 0}}));
  EXPECT_NEAR(carried.values.at(static_cast<std::size_t>(carried.mapConstrRows.at("x"))).at(0),
              xEnd / x0, kAnalyticTolerance);
}

TEST(MultiStage, ResetStartsAgainAtTheFirstStage) {
  Sweep sweep = firstOrderSweep(decayChain(0), {x0, p1, p2}, kSubSteps, false);
  auto chain = std::dynamic_pointer_cast<IntegratorMultiStageMetaData>(sweep.metaData);
  EXPECT_FALSE(chain->getSensitivities().empty());
  chain->reset();
  EXPECT_TRUE(chain->getSensitivities().empty());
  chain->initializeForwardIntegration();
  EXPECT_EQ(chain->getNumActiveParameters(), 2);  // stage 0: x0 and p1
  EXPECT_NEAR(chain->getTotalDuration(), T1 + T2, 1e-15);
}

// ---------------------------------------------------------- second order

void expectSecondOrderMatchesFiniteDifferences(const Problem& problem) {
  derivative_check::Options differences;
  differences.step = kFiniteDifferenceStep;
  differences.tolerance = kFiniteDifferenceTolerance;
  expectSecondOrderGradient(
      problem, secondOrderGradient(problem, kSubSteps),
      firstOrderSweep(problem, problem.theta, kSubSteps).metaData->getGradient(), kSubSteps,
      kReverseTolerance, differences);
}

TEST(MultiStageSecondOrder, DecayChainMatchesFiniteDifferences) {
  expectSecondOrderMatchesFiniteDifferences(decayChain(0));
}

TEST(MultiStageSecondOrder, StagesOfTwoAndThreeStatesMapThroughTheEquationMap) {
  expectSecondOrderMatchesFiniteDifferences(pairThenTriple(0, true));
}

// Stages of different sizes under single shooting, whatever their equation
// map says: the second-order adjoints go back along the states the mapping
// hands over, so neither a missing equation map nor one that names
// equations past a stage matters, and a mapping that hands nothing over
// carries nothing back. (The chain had refused the first and the last.)
Problem withoutEquationMap() {
  return pairThenTriple(0, false);
}

Problem handingNothingOver() {
  Problem problem = pairThenTriple(0, false);
  const auto build = problem.build;
  problem.build = [build](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container = build(theta);
    container.mappings[0].variableIndexMap.clear();
    return container;
  };
  return problem;
}

Problem withAnEquationMapPastTheFirstStage() {
  Problem problem = pairThenTriple(0, true);
  const auto build = problem.build;
  problem.build = [build](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container = build(theta);
    container.mappings[0].equationIndexMap[2] = 2;  // stage 0 has equations 0 and 1 only
    return container;
  };
  return problem;
}

struct ResizedChainCase {
  const char* name;
  Problem (*make)();
};

void PrintTo(const ResizedChainCase& chain, std::ostream* os) {
  *os << chain.name;
}

class StagesOfDifferentSizes : public ::testing::TestWithParam<ResizedChainCase> {};

TEST_P(StagesOfDifferentSizes, SecondOrderMatchesFiniteDifferences) {
  expectSecondOrderMatchesFiniteDifferences(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(
    MultiStageSecondOrder, StagesOfDifferentSizes,
    ::testing::Values(ResizedChainCase{"WithoutAnEquationMap", withoutEquationMap},
                      ResizedChainCase{"HandingNothingOver", handingNothingOver},
                      ResizedChainCase{"WithAnEquationMapPastTheFirstStage",
                                       withAnEquationMapPastTheFirstStage}),
    [](const ::testing::TestParamInfo<ResizedChainCase>& info) { return info.param.name; });

// The first-order chain of different sizes hands its adjoints back along
// the states the mapping hands over as well: its reverse gradient equals
// the forward one.
TEST(MultiStage, StagesOfDifferentSizesReverseEqualsForward) {
  const Problem problem = pairThenTriple(0, true);
  const std::vector<double> gradient =
      firstOrderSweep(problem, problem.theta, kSubSteps).metaData->getGradient();
  ASSERT_EQ(gradient.size(), 4u);
  derivative_check::Options differences;
  differences.step = kFiniteDifferenceStep;
  differences.tolerance = kFiniteDifferenceTolerance;
  const derivative_check::Report report = derivative_check::checkGradient(
      [&problem](const std::vector<double>& theta) {
        const Sweep s = firstOrderSweep(problem, theta, kSubSteps, false);
        const auto outputs = s.metaData->getStageOutputs();
        return outputs[1].integrator.states[2].grid.values.back() +
               0.5 * outputs[1].integrator.states[1].grid.values.back();
      },
      problem.theta, gradient, differences);
  EXPECT_TRUE(report.passed) << report;
}

}  // namespace

namespace {

// The objective's value after a forward pass.
double objectiveValue(const Problem& problem, const std::vector<double>& theta) {
  return ms_test::objectiveValue(problem, firstOrderSweep(problem, theta, kSubSteps, false));
}

class SwappingChain : public ::testing::TestWithParam<bool> {};

TEST_P(SwappingChain, CarriesTheAdjointsThroughTheEquationMap) {
  const Problem problem = swappedPairs(3, GetParam());
  const std::vector<double> gradient =
      firstOrderSweep(problem, problem.theta, kSubSteps).metaData->getGradient();
  ASSERT_EQ(gradient.size(), problem.theta.size());
  for (std::size_t i = 0; i < problem.theta.size(); ++i) {
    std::vector<double> up = problem.theta, down = problem.theta;
    up[i] += kFiniteDifferenceStep;
    down[i] -= kFiniteDifferenceStep;
    EXPECT_NEAR(gradient[i],
                (objectiveValue(problem, up) - objectiveValue(problem, down)) /
                    (2.0 * kFiniteDifferenceStep),
                kFiniteDifferenceTolerance)
        << "parameter " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(MiddleStage, SwappingChain, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithoutSensitivities" : "WithSensitivities";
                         });

TEST(MultiStageSecondOrder, SwappingMappingsOverThreeStages) {
  expectSecondOrderMatchesFiniteDifferences(swappedPairs(3));
}

TEST(MultiStageSecondOrder, SwappingMappingsAroundAStageWithoutSensitivities) {
  expectSecondOrderMatchesFiniteDifferences(swappedPairs(3, true));
}

}  // namespace
