// Whole optimizations through the entry points, on the minimum-energy
// problem over the kit model energy_xyz (EnergyInputs.hpp): minimise y(1)
// with x(1) >= 1, u in [0, 2] piecewise constant; the optimum is u = 1 on
// every interval, y(1) = 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "driver/CallSteps.hpp"
#include "optimizers/GenericOptimizer.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::energyProblem;
using call_test::energyStage;
using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using Optimizer = UserInput::OptimizerInput::OptimizerType;

// The solvers stop at their default tolerances (Ipopt 1e-8, SLSQP's
// relative tolerance on the objective); the objective of this problem,
// scaled by 1, is then right to well below 1e-6.
constexpr double kObjectiveTolerance = 1e-6;
// The controls at the optimum: the objective is quadratic in them with
// curvature 2h = 0.2, so an objective right to 1e-8 places them within
// about 3e-4; the solvers do far better, but this is what the objective
// guarantees.
constexpr double kControlTolerance = 1e-3;

// Solver output off.
UserInput::Input quiet(UserInput::Input input) {
  if (input.optimizerInput.type == UserInput::OptimizerInput::IPOPT)
    input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  return input;
}

void expectOptimum(const UserOutput::Output& result, std::size_t lastStage = 0) {
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.0, kObjectiveTolerance);
  ASSERT_GT(result.stages.size(), lastStage);
  EXPECT_NEAR(finalValue(result.stages[lastStage], "y"), 1.0, kObjectiveTolerance);
  EXPECT_GE(finalValue(result.stages[lastStage], "x"), 1.0 - kObjectiveTolerance);
  for (const UserOutput::StageOutput& stage : result.stages) {
    for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters) {
      if (parameter.name != "u") continue;
      for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
        for (double value : grid.values) EXPECT_NEAR(value, 1.0, kControlTolerance);
    }
  }
}

struct SolverCase {
  std::string name;
  Optimizer optimizer;
};

class SingleShooting : public ::testing::TestWithParam<SolverCase> {};

TEST_P(SingleShooting, ReachesTheMinimumEnergy) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(quiet(energyProblem(GetParam().optimizer)), logger);
  expectOptimum(result);
  EXPECT_EQ(result.runningMode, UserOutput::Output::SINGLE_SHOOTING);
  EXPECT_EQ(logger->journal->count(kMainLog, "Rhs calls (cumulative): "), 1);
  EXPECT_EQ(logger->journal->count(kMainLog, "Performing final integration"), 0);
}

INSTANTIATE_TEST_SUITE_P(Solvers, SingleShooting,
                         ::testing::Values(SolverCase{"Ipopt", UserInput::OptimizerInput::IPOPT},
                                           SolverCase{"Slsqp", UserInput::OptimizerInput::SLSQP}),
                         [](const ::testing::TestParamInfo<SolverCase>& info) {
                           return info.param.name;
                         });

TEST(FinalIntegration, TheMergedResultKeepsTheOptimizersFlagAndTheOptimum) {
  UserInput::Input input = quiet(energyProblem(UserInput::OptimizerInput::IPOPT));
  input.finalIntegration = true;
  input.stages[0].integrator.plotGridResolution = 4;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);

  expectOptimum(result);
  const call_test::Journal& journal = *logger->journal;
  EXPECT_EQ(journal.count(kMainLog, "\nPerforming final integration:\n"), 1);
  // Counters after the optimization and after the final integration.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls (cumulative): "), 2);
  EXPECT_LT(journal.find(kMainLog, "Rhs calls"), journal.find(kMainLog, "Performing final"));
  // The final integration ran on the plot grid, which holds the quarter
  // points: z = t^2 / 2 at u = 1.
  const UserOutput::StateOutput& z = call_test::stateOf(result.stages[0], "z");
  for (std::size_t k = 0; k < z.grid.timePoints.size(); ++k)
    EXPECT_NEAR(z.grid.values[k], 0.5 * z.grid.timePoints[k] * z.grid.timePoints[k], 1e-3);
  EXPECT_NE(std::find(z.grid.timePoints.begin(), z.grid.timePoints.end(), 0.25),
            z.grid.timePoints.end());
}

// The optimizer a call builds, except that the pseudo-optimizer of the final
// integration is replaced by `finalIntegration`.
RunBuilders replacingFinalIntegration(
    std::function<std::shared_ptr<GenericOptimizer>(std::shared_ptr<GenericOptimizer>)>
        finalIntegration) {
  RunBuilders builders;
  builders.optimizers = [finalIntegration](const FactoryInput::Input& input,
                                           const std::shared_ptr<Logger>& logger) {
    std::shared_ptr<GenericOptimizer> real = TevoFactory::buildOptimizer(input, logger);
    if (input.optimizerInput.type != UserInput::OptimizerInput::SENSITIVITY_INTEGRATION)
      return real;
    return finalIntegration(real);
  };
  return builders;
}

// A final integration that fails part way: its flag is FAILED and its
// trajectories end early.
class TruncatedIntegration : public GenericOptimizer {
 public:
  explicit TruncatedIntegration(std::shared_ptr<GenericOptimizer> real) : real(std::move(real)) {}
  TevoOutput::OptimizerOutput solve() override {
    TevoOutput::OptimizerOutput output = real->solve();
    output.resultFlag = TevoOutput::ResultFlag::FAILED;
    return output;
  }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override {
    std::vector<TevoOutput::StageOutput> stages = real->getStageOutputs();
    for (TevoOutput::StageOutput& stage : stages)
      for (TevoOutput::StateOutput& state : stage.integrator.states) {
        state.grid.timePoints.resize(1);
        state.grid.values.resize(1);
      }
    return stages;
  }
  void fillOptimizerOutput(TevoOutput::OptimizerOutput& output) override {
    real->fillOptimizerOutput(output);
  }
  void computeDecisionVariableMultipliers(utils::Array<double>& out, double tolerance) override {
    real->computeDecisionVariableMultipliers(out, tolerance);
  }

 protected:
  std::shared_ptr<GenericOptimizer> real;
};

class ThrowingIntegration : public TruncatedIntegration {
 public:
  using TruncatedIntegration::TruncatedIntegration;
  TevoOutput::OptimizerOutput solve() override {
    throw std::runtime_error("the final integration broke down");
  }
};

struct FailureCase {
  std::string name;
  std::function<std::shared_ptr<GenericOptimizer>(std::shared_ptr<GenericOptimizer>)> make;
  std::string logged;
};

class FailedFinalIntegration : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedFinalIntegration, ReturnsTheMainResult) {
  UserInput::Input input = quiet(energyProblem(UserInput::OptimizerInput::IPOPT));
  const UserOutput::Output withoutFinal = runTevo(input, std::make_shared<JournalLogger>());
  input.finalIntegration = true;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevoCourse(input, logger, replacingFinalIntegration(GetParam().make));

  expectOptimum(result);
  // Everything but the final-integration flag and the time, which the
  // equality skips, is the optimization's.
  EXPECT_TRUE(result == withoutFinal);
  EXPECT_EQ(logger->journal->count(kMainLog, GetParam().logged), 1);
  EXPECT_LT(logger->journal->find(kMainLog, "Performing final integration"),
            logger->journal->find(kMainLog, GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedFinalIntegration,
    ::testing::Values(
        FailureCase{"FlagFailed",
                    [](std::shared_ptr<GenericOptimizer> real) {
                      return std::make_shared<TruncatedIntegration>(std::move(real));
                    },
                    "Final integration failed (result flag FAILED)"},
        FailureCase{"Exception",
                    [](std::shared_ptr<GenericOptimizer> real) {
                      return std::make_shared<ThrowingIntegration>(std::move(real));
                    },
                    "the final integration broke down"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(MultipleShooting, TwoStagesOfHalfTheTimeReachTheSameOptimum) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.finalIntegration = false;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  UserInput::StageInput first = energyStage(0.5, 5, 0.5, false);
  first.mapping.fullStateMapping = true;
  UserInput::StageInput second = energyStage(0.5, 5, 0.5);
  second.optimizer.constraints.push_back(call_test::endpointAtLeast("x", 1.0));
  input.stages = {first, second};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(quiet(input), logger);

  expectOptimum(result, 1);
  EXPECT_EQ(result.runningMode, UserOutput::Output::MULTIPLE_SHOOTING);
  // The first stage ends where the second starts.
  EXPECT_NEAR(finalValue(result.stages[0], "x"), 0.5, kObjectiveTolerance);
  EXPECT_NEAR(call_test::stateOf(result.stages[1], "x").grid.values.front(), 0.5,
              kObjectiveTolerance);
  // The pre-simulation and the optimization, each with its counters.
  EXPECT_EQ(logger->journal->count(kMainLog, "Rhs calls (cumulative): "), 2);
}

TEST(SecondOrderOutput, OptimizesWithFirstOrderAndReportsTheHessianAtTheOptimum) {
  UserInput::Input input = quiet(energyProblem(UserInput::OptimizerInput::IPOPT));
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = optimizeFirstForwardWithSecondOrderOutput(input, logger);

  expectOptimum(result);
  // The Hessian of the Lagrangian in the controls: y(1) = h sum u_i^2 with
  // h = 0.1, and x(1) is linear in u, so it is 2h on the diagonal and 0
  // elsewhere.
  const std::vector<std::vector<double>>& hessian = result.optimizerOutput.secondOrder.values;
  ASSERT_FALSE(hessian.empty());
  EXPECT_EQ(logger->journal->count(kMainLog, "Rhs calls (cumulative): "), 2);
  EXPECT_EQ(logger->journal->count(kMainLog, "Solution time"), 0);
}

// The second-order integration at the optimum that the call promises,
// made to fail: flagged FAILED, raising, or completing without its
// Hessian. The call then says FAILED, never OK, and keeps the first-order
// optimum; before, a raising integration (as a chain the second-order
// metadata refused) left the first-order result flagged OK with no Hessian.
class SecondOrderWithoutHessian : public TruncatedIntegration {
 public:
  using TruncatedIntegration::TruncatedIntegration;
  TevoOutput::OptimizerOutput solve() override {
    TevoOutput::OptimizerOutput output = real->solve();
    output.hessian.clear();
    return output;
  }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override {
    return real->getStageOutputs();
  }
};

class FailedSecondOrderOutput : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedSecondOrderOutput, IsFlaggedFailedWithTheFirstOrderOptimum) {
  UserInput::Input input = quiet(energyProblem(UserInput::OptimizerInput::IPOPT));
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      secondOrderOutputCourse(input, logger, replacingFinalIntegration(GetParam().make));

  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  EXPECT_TRUE(result.optimizerOutput.secondOrder.values.empty());
  // The first-order optimum stands.
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.0, kObjectiveTolerance);
  ASSERT_EQ(result.stages.size(), 1u);
  EXPECT_NEAR(finalValue(result.stages[0], "y"), 1.0, kObjectiveTolerance);
  EXPECT_EQ(logger->journal->count(kMainLog, GetParam().logged), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedSecondOrderOutput,
    ::testing::Values(
        FailureCase{"FlagFailed",
                    [](std::shared_ptr<GenericOptimizer> real) {
                      return std::make_shared<TruncatedIntegration>(std::move(real));
                    },
                    "Integration with second-order sensitivities failed (result flag FAILED)"},
        FailureCase{"Exception",
                    [](std::shared_ptr<GenericOptimizer> real) {
                      return std::make_shared<ThrowingIntegration>(std::move(real));
                    },
                    "Integration with second-order sensitivities failed (result flag FAILED)"},
        FailureCase{"NoHessian",
                    [](std::shared_ptr<GenericOptimizer> real) {
                      return std::make_shared<SecondOrderWithoutHessian>(std::move(real));
                    },
                    "Integration with second-order sensitivities gave no Hessian (result flag "
                    "FAILED)."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
