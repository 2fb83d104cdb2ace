// The minimum-energy problem (OptimizerProblems.hpp) on one stage and on two
// stages joined by multiple shooting, optimised end to end with the
// installed Ipopt runtime over the fixed-step test integrator (exact on it).
//
// With the first piece bounded by u_0 <= 1/2 (IpoptEndToEndTest.cpp):
// u_0 = 1/2, u_k = 19/18 on the other pieces, J = 37/36, and the multiplier
// lambda = -19/9 of x(1) = 1 (Ipopt's sign: L = J + lambda (x(1) - 1)).
// Two stages: stage 1 starts from decision variables x1 and J1 and the rows
//   x1 - x(0, end) = 0,  J1 - J(0, end) = 0
// join it to stage 0. Stationarity in x1 and J1 (J(1) = J1 + ..., x(1) =
// x1 + ...) gives their multipliers:
//   lambda + mu_x = 0  ->  mu_x = 19/9,      1 + mu_J = 0  ->  mu_J = -1.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "OptimizerProblems.hpp"
#include "optimizers/IpoptWrapper.hpp"

using namespace optimizers_test;

namespace {

// Ipopt stops at a relative KKT error of 1e-8 (its default tol); points and
// multipliers follow to about that.
constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-6;
constexpr double kMultiplierAccuracy = 1e-6;
constexpr int kHalf = kPieces / 2;

const std::map<std::string, std::string> kQuiet = {{"print_level", "0"}};

struct Solved {
  TevoOutput::OptimizerOutput output;
  std::vector<TevoOutput::StageOutput> stages;
  std::vector<double> u;  // the control's pieces, both stages in order
};

Solved solveOneStage(const EnergyOptions& options) {
  FixedStepEnergy energy = fixedStepEnergy(options);
  IpoptWrapper ipopt(energy.problem, kQuiet);
  Solved run;
  run.output = ipopt.solve();
  run.stages = ipopt.getStageOutputs();
  run.u = run.output.decisionVariableValues;
  return run;
}

Solved solveTwoStages(const EnergyOptions& options) {
  TwoStageEnergy energy = twoStageEnergy(options);
  IpoptWrapper ipopt(energy.problem, kQuiet);
  Solved run;
  run.output = ipopt.solve();
  run.stages = ipopt.getStageOutputs();
  // The pieces of u among the decision variables (stage 1 also has its
  // initial values).
  std::size_t offset = 0;
  for (const auto& stage : energy.chain.metaData->getStages()) {
    std::vector<int> eso;
    stage->getDecisionVariableControlIndices(eso);
    for (std::size_t k = 0; k < eso.size(); ++k)
      if (eso[k] == kU)
        run.u.push_back(run.output.decisionVariableValues.at(offset + k));
    offset += eso.size();
  }
  return run;
}

EnergyOptions boundedFirstPiece(EnergyScalings scalings = {}) {
  EnergyOptions options;
  options.firstPieceUpperBound = 0.5;
  options.scalings = scalings;
  return options;
}

TEST(TwoStageEnergyOnIpopt, ReachesTheOneStageOptimumWithContinuousStates) {
  const Solved one = solveOneStage(boundedFirstPiece());
  const Solved two = solveTwoStages(boundedFirstPiece());
  EXPECT_EQ(one.output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_EQ(two.output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(one.output.objectiveValue, 37.0 / 36.0, kObjectiveAccuracy);
  EXPECT_NEAR(two.output.objectiveValue, one.output.objectiveValue, kObjectiveAccuracy);
  ASSERT_EQ(two.u.size(), one.u.size());
  for (std::size_t k = 0; k < one.u.size(); ++k)
    EXPECT_NEAR(two.u[k], one.u[k], kPointAccuracy) << "u_" << k;

  // Stage 1 starts where stage 0 ends: x1 = h sum u_k, J1 = h sum u_k^2
  // over the first half.
  double x1 = 0.0, J1 = 0.0;
  for (int k = 0; k < kHalf; ++k) {
    x1 += 0.1 * one.u[static_cast<std::size_t>(k)];
    J1 += 0.1 * one.u[static_cast<std::size_t>(k)] * one.u[static_cast<std::size_t>(k)];
  }
  const std::vector<double>& values = two.output.decisionVariableValues;
  ASSERT_EQ(values.size(), 12u);
  EXPECT_NEAR(values[kHalf + 0], x1, kPointAccuracy);
  EXPECT_NEAR(values[kHalf + 1], J1, kPointAccuracy);

  // Multipliers: x(1) = 1, then the two continuity rows; they reach the
  // output.
  ASSERT_EQ(one.output.lagrangeMultipliers.size(), 1u);
  ASSERT_EQ(two.output.lagrangeMultipliers.size(), 3u);
  EXPECT_NEAR(two.output.lagrangeMultipliers[0], one.output.lagrangeMultipliers[0],
              kMultiplierAccuracy);
  EXPECT_NEAR(two.output.lagrangeMultipliers[0], -19.0 / 9.0, kMultiplierAccuracy);
  EXPECT_NEAR(two.output.lagrangeMultipliers[1], 19.0 / 9.0, kMultiplierAccuracy);
  EXPECT_NEAR(two.output.lagrangeMultipliers[2], -1.0, kMultiplierAccuracy);
}

struct ScalingCase {
  const char* name;
  EnergyScalings scalings;
};

// Scalings on every parameter (lower and upper on u, upper on the joined
// initial values) and on every constraint and objective that carries one.
const ScalingCase kScalingCases[] = {
    {"Parameters", {-2.0, 2.0, std::nullopt, std::nullopt, 10.0}},
    {"ParametersAndConstraint", {-2.0, 2.0, 10.0, std::nullopt, 10.0}},
    {"Everything", {-2.0, 2.0, 10.0, 0.05, 10.0}},
};

void PrintTo(const ScalingCase& c, std::ostream* out) {
  *out << c.name;
}

class ScaledTwoStageEnergyOnIpopt : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(ScaledTwoStageEnergyOnIpopt, ReachesTheSameOptimumAndPlainMultipliers) {
  const Solved plain = solveTwoStages(boundedFirstPiece());
  const Solved scaled = solveTwoStages(boundedFirstPiece(GetParam().scalings));
  EXPECT_EQ(scaled.output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(scaled.output.objectiveValue, plain.output.objectiveValue, kObjectiveAccuracy);
  ASSERT_EQ(scaled.output.decisionVariableValues.size(),
            plain.output.decisionVariableValues.size());
  for (std::size_t k = 0; k < plain.output.decisionVariableValues.size(); ++k)
    EXPECT_NEAR(scaled.output.decisionVariableValues[k], plain.output.decisionVariableValues[k],
                kPointAccuracy)
        << "decision variable " << k;
  ASSERT_EQ(scaled.output.lagrangeMultipliers.size(), plain.output.lagrangeMultipliers.size());
  for (std::size_t k = 0; k < plain.output.lagrangeMultipliers.size(); ++k)
    EXPECT_NEAR(scaled.output.lagrangeMultipliers[k], plain.output.lagrangeMultipliers[k],
                kMultiplierAccuracy)
        << "row " << k;
  // The bound multipliers of u in stage 0: only the bounded first piece
  // has one (lower minus upper, -1/9).
  const std::vector<double>& z =
      scaled.stages.at(0).integrator.parameters.at(0).grids.at(0).lagrangeMultipliers;
  const std::vector<double>& zPlain =
      plain.stages.at(0).integrator.parameters.at(0).grids.at(0).lagrangeMultipliers;
  ASSERT_EQ(z.size(), static_cast<std::size_t>(kHalf));
  EXPECT_NEAR(zPlain[0], -1.0 / 9.0, kMultiplierAccuracy);
  for (std::size_t k = 0; k < z.size(); ++k)
    EXPECT_NEAR(z[k], zPlain[k], kMultiplierAccuracy) << "z_" << k;
}

INSTANTIATE_TEST_SUITE_P(Scalings, ScaledTwoStageEnergyOnIpopt,
                         ::testing::ValuesIn(kScalingCases),
                         [](const ::testing::TestParamInfo<ScalingCase>& info) {
                           return info.param.name;
                         });

}  // namespace
