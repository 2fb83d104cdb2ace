// Single-stage problems optimised end to end with the installed Ipopt
// runtime (Debian's 3.11.9), through the optimization problem, the optimizer
// metadata and an integrator.
//
// Minimum energy (OptimizerProblems.hpp): the optimum u_k = 1, J = 1, with
// the multiplier lambda = -2 of x(1) = 1.
// With the first piece bounded by u_0 <= 1/2 the others carry the rest:
// h (1/2 + 9 u) = 1 gives u = 19/18, J = h (1/4 + 9 u^2) = 37/36, and
// stationarity 2 h u + lambda h = 0 on a free piece gives lambda = -19/9;
// on the bounded piece 2 h u_0 + lambda h - z_0 = 0 gives its bound
// multiplier (lower minus upper) z_0 = 0.1 - 19/90 = -1/9.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "OptimizerProblems.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "optimizers/IpoptWrapper.hpp"

using namespace optimizers_test;

namespace {

// Ipopt stops at a relative KKT error of 1e-8 (its default tol); the
// optimum's values follow to about that, derivatives of the integrations
// are exact (fixed step) or far more accurate (Lumo at 1e-10, forward or
// reverse).
constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-5;
constexpr double kMultiplierAccuracy = 1e-5;

const std::map<std::string, std::string> kQuiet = {{"print_level", "0"}};

enum class Integration { FIRST_FORWARD_LUMO, FIRST_REVERSE_FIXED_STEP, FIRST_REVERSE_LUMO };

std::string integrationName(const ::testing::TestParamInfo<Integration>& info) {
  switch (info.param) {
    case Integration::FIRST_FORWARD_LUMO:
      return "FirstForwardLumo";
    case Integration::FIRST_REVERSE_FIXED_STEP:
      return "FirstReverseFixedStep";
    case Integration::FIRST_REVERSE_LUMO:
      return "FirstReverseLumo";
  }
  return "";
}

struct EnergyRun {
  TevoOutput::OptimizerOutput output;
  std::vector<TevoOutput::StageOutput> stages;
  int integrations = 0;
  int points = 0;
  std::vector<double> callbackObjectives;
};

EnergyRun solveEnergy(Integration integration, const EnergyOptions& options = {},
                      bool minimize = true,
                      const std::map<std::string, std::string>& ipoptOptions = kQuiet) {
  EnergyProblem energy = energyProblem(options);
  std::shared_ptr<GenericIntegrator> inner;
  if (integration == Integration::FIRST_FORWARD_LUMO)
    inner = optimizer_test::lumoIntegrator(energy.stage.metaData);
  else if (integration == Integration::FIRST_REVERSE_LUMO)
    inner = reverseLumo(energy.stage.metaData);
  else
    inner = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
  auto counting = std::make_shared<CountingIntegrator>(inner);
  auto problem = std::make_shared<CountingProblem>(counting, energy.metaData, minimize);
  EnergyRun run;
  problem->setOutputCallback([&run](double objective, const std::vector<TevoOutput::StageOutput>&) {
    run.callbackObjectives.push_back(objective);
  });
  IpoptWrapper ipopt(problem, ipoptOptions);
  run.output = ipopt.solve();
  run.stages = ipopt.getStageOutputs();
  run.integrations = counting->solves;
  run.points = problem->points;
  return run;
}

class EnergyOnIpopt : public ::testing::TestWithParam<Integration> {};

TEST_P(EnergyOnIpopt, FindsTheMinimumEnergyControlWithOneIntegrationAndCallbackPerPoint) {
  const EnergyRun run = solveEnergy(GetParam());
  EXPECT_EQ(run.output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(run.output.objectiveValue, 1.0, kObjectiveAccuracy);
  ASSERT_EQ(run.output.decisionVariableValues.size(), static_cast<std::size_t>(kPieces));
  for (double u : run.output.decisionVariableValues)
    EXPECT_NEAR(u, 1.0, kPointAccuracy);
  ASSERT_EQ(run.output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(run.output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);

  EXPECT_GT(run.points, 1);
  EXPECT_EQ(run.integrations, run.points);
  EXPECT_EQ(static_cast<int>(run.callbackObjectives.size()), run.points);
  EXPECT_NEAR(run.callbackObjectives.back(), 1.0, kObjectiveAccuracy);
}

INSTANTIATE_TEST_SUITE_P(Orders, EnergyOnIpopt,
                         ::testing::Values(Integration::FIRST_FORWARD_LUMO,
                                           Integration::FIRST_REVERSE_FIXED_STEP,
                                           Integration::FIRST_REVERSE_LUMO),
                         integrationName);

TEST(EnergyOnIpoptOrders, FirstForwardAndFirstReverseReachTheSamePoint) {
  const EnergyRun forward = solveEnergy(Integration::FIRST_FORWARD_LUMO);
  for (Integration integration :
       {Integration::FIRST_REVERSE_FIXED_STEP, Integration::FIRST_REVERSE_LUMO}) {
    const EnergyRun reverse = solveEnergy(integration);
    ASSERT_EQ(forward.output.decisionVariableValues.size(),
              reverse.output.decisionVariableValues.size());
    for (std::size_t k = 0; k < forward.output.decisionVariableValues.size(); ++k)
      EXPECT_NEAR(forward.output.decisionVariableValues[k],
                  reverse.output.decisionVariableValues[k], kPointAccuracy)
          << "u_" << k << ", reverse integration " << static_cast<int>(integration);
  }
}

struct ScalingCase {
  const char* name;
  EnergyScalings scalings;
};

std::string scalingName(const ::testing::TestParamInfo<ScalingCase>& info) {
  return info.param.name;
}

const ScalingCase kScalingCases[] = {
    {"None", {}},
    {"ParametersAndConstraint", {-2.0, 2.0, 10.0, std::nullopt, std::nullopt}},
    {"ParametersConstraintAndObjective", {-2.0, 2.0, 10.0, 0.05, std::nullopt}},
};

class ScaledEnergyOnIpopt : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(ScaledEnergyOnIpopt, ReachesTheSameOptimumAndPlainMultipliers) {
  EnergyOptions options;
  options.scalings = GetParam().scalings;
  options.firstPieceUpperBound = 0.5;
  const EnergyRun run = solveEnergy(Integration::FIRST_REVERSE_FIXED_STEP, options);
  EXPECT_EQ(run.output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(run.output.objectiveValue, 37.0 / 36.0, kObjectiveAccuracy);
  const std::vector<double>& u = run.output.decisionVariableValues;
  ASSERT_EQ(u.size(), static_cast<std::size_t>(kPieces));
  EXPECT_NEAR(u[0], 0.5, kPointAccuracy);
  for (std::size_t k = 1; k < u.size(); ++k)
    EXPECT_NEAR(u[k], 19.0 / 18.0, kPointAccuracy) << "u_" << k;
  ASSERT_EQ(run.output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(run.output.lagrangeMultipliers[0], -19.0 / 9.0, kMultiplierAccuracy);

  const std::vector<double>& z =
      run.stages.at(0).integrator.parameters.at(0).grids.at(0).lagrangeMultipliers;
  ASSERT_EQ(z.size(), static_cast<std::size_t>(kPieces));
  EXPECT_NEAR(z[0], -1.0 / 9.0, kMultiplierAccuracy);
  for (std::size_t k = 1; k < z.size(); ++k)
    EXPECT_NEAR(z[k], 0.0, kMultiplierAccuracy) << "z_" << k;
}

INSTANTIATE_TEST_SUITE_P(Scalings, ScaledEnergyOnIpopt, ::testing::ValuesIn(kScalingCases),
                         scalingName);

TEST(EnergyOnIpoptMaximisation, MaximisingMinusTheEnergyGivesTheSamePoint) {
  EnergyOptions options;
  options.model = "energy_negated";  // J' = -u^2: its objective is -J
  const EnergyRun run = solveEnergy(Integration::FIRST_REVERSE_FIXED_STEP, options, false);
  EXPECT_EQ(run.output.resultFlag, TevoOutput::ResultFlag::OK);
  for (double u : run.output.decisionVariableValues)
    EXPECT_NEAR(u, 1.0, kPointAccuracy);
  // The record holds what the solver minimised, the negated objective; the
  // callback the objective itself.
  EXPECT_NEAR(run.output.objectiveValue, 1.0, kObjectiveAccuracy);
  EXPECT_NEAR(run.callbackObjectives.back(), -1.0, kObjectiveAccuracy);
}

TEST(EnergyOnIpoptFailures, CallbackExceptionIsRaisedAfterIpoptReturned) {
  std::shared_ptr<FirstOrderOptimizationProblem> problem = fixedStepEnergy().problem;
  int calls = 0;
  problem->setOutputCallback([&](double, const std::vector<TevoOutput::StageOutput>&) {
    if (++calls == 3)
      throw std::length_error("third point refused");
  });
  IpoptWrapper ipopt(problem, kQuiet);
  try {
    ipopt.solve();
    FAIL() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "third point refused");
  }
  // Ipopt went on from the failed evaluation by its own rules.
  EXPECT_GE(calls, 3);
}

TEST(EnergyOnIpoptOptions, OptionTheRuntimeRejectsIsReportedAndTheSolveGoesOn) {
  std::shared_ptr<FirstOrderOptimizationProblem> problem = fixedStepEnergy().problem;
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<TextChannel>(3);
  logger->setChannel(2, channel);
  // A name in no table goes to the runtime as a string option, which the
  // runtime does not know.
  IpoptWrapper ipopt(problem, {{"print_level", "0"}, {"no_such_option", "many"}});
  ipopt.setLogger(logger);
  const TevoOutput::OptimizerOutput output = ipopt.solve();
  EXPECT_EQ(channel->text, "IPOPT rejected option 'no_such_option' with value 'many'.\n");
  EXPECT_EQ(output.resultFlag, TevoOutput::ResultFlag::OK);
}

// A value that is no number of its option's kind ends the solve before
// Ipopt runs; the problem created in the runtime is freed on the way out.
TEST(EnergyOnIpoptOptions, ATextThatIsNoIntegerForAnIntegerOptionIsRefused) {
  std::shared_ptr<FirstOrderOptimizationProblem> problem = fixedStepEnergy().problem;
  IpoptWrapper ipopt(problem, {{"print_level", "0"}, {"max_iter", "1e3"}});
  try {
    ipopt.solve();
    FAIL() << "max_iter 1e3 was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid integer value '1e3' for IPOPT option 'max_iter'");
  }
}

TEST(EnergyOnIpoptSecondOrder, ExactHessianReachesTheOptimum) {
  FixedStepEnergy2ndOrder run = fixedStepEnergy2ndOrder();
  IpoptWrapper ipopt(run.problem, kQuiet);
  const TevoOutput::OptimizerOutput output = ipopt.solve();
  EXPECT_EQ(output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.0, kObjectiveAccuracy);
  for (double u : output.decisionVariableValues)
    EXPECT_NEAR(u, 1.0, kPointAccuracy);
  EXPECT_GE(run.integrator->reversePasses(), 1);
  // The record's blocks at the optimum: the Hessian of J, 0.2 I.
  ASSERT_EQ(output.hessian.size(), static_cast<std::size_t>(kPieces));
  EXPECT_NEAR(output.hessian[0][0], 0.2, kObjectiveAccuracy);
}

}  // namespace
