// The constraint that a point violates most, as a run that does not end OK
// names it on channel 0: a join of multiple shooting by its state and the
// two stages it joins, the stages counted as a user counts them.
//
// Two stages over the kit's energy model (x' = u, J' = u^2) joined by
// multiple shooting (OptimizerProblems.hpp), u = 0.4 on every piece of
// both half-unit stages, stage 2 started at x = 10 and J = 0. Then
//   x(stage 1, end) = 0.2,  J(stage 1, end) = 0.08,  x(stage 2, end) = 10.2,
// so the rows are: stage 2's x(1) = 1 off by 9.2, the join of J off by
// 0.08, and the join of x, 10 - 0.2 = 9.8, the largest. Where the boundary
// hands J onto x instead (a join of another state), that row is
// 10 - 0.08 = 9.92. The fixed-step integrator is exact on these
// polynomials.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OptimizerProblems.hpp"
#include "optimizers/LargestViolation.hpp"

using namespace optimizers_test;

namespace {

constexpr double kUValue = 0.4;
constexpr double kSecondStart = 10.0;
// Sums of a few exact products.
constexpr double kRoundOff = 1e-12;

struct JoinCase {
  const char* name;
  // The boundary hands J onto x: a join of two states.
  bool jOntoX;
  const char* constraint;
  double value;
};

class LargestViolationOfAChain : public ::testing::TestWithParam<JoinCase> {};

TEST_P(LargestViolationOfAChain, NamesTheJoinWithItsStateAndStages) {
  const JoinCase& c = GetParam();
  EnergyOptions options;
  options.uStart = kUValue;
  TwoStageEnergyRecords records = twoStageEnergyRecords(options);
  if (c.jOntoX)
    records.optimizer.boundaryJoins = {FactoryInput::BoundaryJoin{0, kJ, kX, 0.0}};
  TwoStageEnergy energy;
  energy.chain = ms_test::optimizerChain(records.integration, records.optimizer);
  energy.integrator = std::make_shared<FixedStepReverseIntegrator>(energy.chain.integration, false);
  energy.problem =
      std::make_shared<FirstOrderOptimizationProblem>(energy.integrator, energy.chain.metaData, true);

  // Stage 2 starts at x = 10.
  utils::Array<double> x(
      static_cast<unsigned>(energy.problem->getDimensions().numDecisionVariables));
  energy.problem->getDecisionVariableValues(x);
  unsigned offset = 0;
  for (std::size_t s = 0; s < energy.chain.metaData->getStages().size(); ++s) {
    std::vector<int> eso;
    energy.chain.metaData->getStages()[s]->getDecisionVariableControlIndices(eso);
    for (std::size_t k = 0; k < eso.size(); ++k)
      if (s == 1 && eso[k] == kX)
        x[offset + static_cast<unsigned>(k)] = kSecondStart;
    offset += static_cast<unsigned>(eso.size());
  }
  energy.problem->setDecisionVariableValues(x);

  const std::optional<ConstraintViolation> worst = largestViolation(*energy.problem);
  ASSERT_TRUE(worst.has_value());
  EXPECT_EQ(worst->constraint, c.constraint);
  EXPECT_NEAR(worst->value, c.value, kRoundOff);
  EXPECT_EQ(worst->lowerBound, 0.0);
  EXPECT_EQ(worst->upperBound, 0.0);
  EXPECT_NEAR(worst->amount, c.value, kRoundOff);
  EXPECT_TRUE(worst->moved);
}

INSTANTIATE_TEST_SUITE_P(
    Joins, LargestViolationOfAChain,
    ::testing::Values(
        JoinCase{"OfAStateByName", false,
                 "multiple-shooting row 0 (the continuity of x from the end of stage 1 "
                 "(stages[0]) to the start of stage 2 (stages[1]))",
                 kSecondStart - 0.5 * kUValue},
        JoinCase{"OfAStateHandedOntoAnother", true,
                 "multiple-shooting row 1 (the continuity from J at the end of stage 1 "
                 "(stages[0]) to x at the start of stage 2 (stages[1]))",
                 kSecondStart - 0.5 * kUValue * kUValue}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

}  // namespace
