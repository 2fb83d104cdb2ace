// Whole calls of multiple shooting on the van der Pol problem over the kit
// model vanderpol:
//   minimise J(5) with x1' = (1 - x2^2) x1 - x2 + u, x2' = x1,
//   J' = x1^2 + x2^2 + u^2, x(0) = (0, 1, 0), u in [-0.3, 1],
// u piecewise linear on 10 intervals in each of two stages of 2.5, joined
// by continuity conditions on the states. The optimum of the discretised
// problem is Ipopt's with first-order sensitivities; SLSQP and Ipopt with
// the exact Hessian of second-order adjoints (an adjoint pass for every
// new set of multipliers) must reach it.
//
// For SLSQP the start u = 0 is exactly continuous (the pre-simulation
// starts the second stage where the first ends), and every later iterate
// carries the integration error in its continuity residual, just above
// SLSQP's default constraint tolerance 1e-8.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;

constexpr unsigned kIntervals = 10;
constexpr double kStageDuration = 2.5;
// The solvers stop well inside this (SLSQP's relative tolerances 1e-8,
// Ipopt's 1e-8); the integration error of the objective is about 1e-8.
constexpr double kRelativeAgreement = 1e-6;

UserInput::StageInput vanDerPolStage(bool last) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("vanderpol");
  stage.integrator.duration.value = kStageDuration;
  UserInput::ParameterInput control;
  control.name = "u";
  control.lowerBound = -0.3;
  control.upperBound = 1.0;
  UserInput::ParameterGridInput grid(kIntervals, UserInput::ParameterGridInput::PIECEWISE_LINEAR);
  grid.values.assign(kIntervals + 1, 0.0);
  control.grids.push_back(grid);
  stage.integrator.parameters.push_back(control);
  stage.treatObjective = last;
  if (last)
    stage.optimizer.objective =
        UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  else
    stage.mapping.fullStateMapping = true;
  return stage;
}

UserInput::Input vanDerPol(UserInput::Input::RunningMode mode,
                           UserInput::OptimizerInput::OptimizerType optimizer,
                           std::map<std::string, std::string> options = {}) {
  UserInput::Input input;
  input.runningMode = mode;
  input.finalIntegration = false;
  input.optimizerInput.type = optimizer;
  input.optimizerInput.optimizerOptions = std::move(options);
  input.stages = {vanDerPolStage(false), vanDerPolStage(true)};
  return input;
}

double startObjective() {
  const UserOutput::Output simulation =
      runTevo(vanDerPol(UserInput::Input::SIMULATION, UserInput::OptimizerInput::SLSQP),
              std::make_shared<JournalLogger>());
  return finalValue(simulation.stages.at(1), "J");
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(SlsqpMultipleShooting, AStartNoIterateMatchedIsNotReportedAsOptimal) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(
      vanDerPol(UserInput::Input::MULTIPLE_SHOOTING, UserInput::OptimizerInput::SLSQP), logger);

  // NLopt hands back the start, the only point within the tolerance.
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  const double start = startObjective();
  EXPECT_NEAR(result.optimizerOutput.objVal, start, kRelativeAgreement * start);
  const call_test::Journal& journal = *logger->journal;
  ASSERT_EQ(journal.count(kMainLog, "SLSQP's result is not its last iterate"), 1);
  const std::string& message =
      journal.entries.at(journal.find(kMainLog, "SLSQP's result is not its last iterate")).second;
  EXPECT_TRUE(endsWith(message,
                       " exceeds the tolerance 1e-08. A larger constraint_tol, or tighter "
                       "integration tolerances, let the iterates count as feasible.\n"))
      << message;
}

// Ipopt's optimum with first-order sensitivities, computed once.
double ipoptOptimum() {
  static const double optimum = [] {
    const UserOutput::Output ipopt =
        runTevo(vanDerPol(UserInput::Input::MULTIPLE_SHOOTING, UserInput::OptimizerInput::IPOPT,
                          {{"print_level", "0"}}),
                std::make_shared<JournalLogger>());
    EXPECT_EQ(ipopt.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
    return ipopt.optimizerOutput.objVal;
  }();
  return optimum;
}

TEST(SlsqpMultipleShooting, AConstraintToleranceFromTheInputReachesIpoptsOptimum) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output slsqp =
      runTevo(vanDerPol(UserInput::Input::MULTIPLE_SHOOTING, UserInput::OptimizerInput::SLSQP,
                        {{"constraint_tol", "1e-6"}}),
              logger);
  EXPECT_EQ(slsqp.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const double optimum = ipoptOptimum();
  EXPECT_NEAR(slsqp.optimizerOutput.objVal, optimum, kRelativeAgreement * optimum);
  EXPECT_EQ(logger->journal->count(kMainLog, "SLSQP's result"), 0);
}

TEST(SecondOrderMultipleShooting, TheExactHessianReachesTheFirstOrderOptimum) {
  UserInput::Input input = vanDerPol(UserInput::Input::MULTIPLE_SHOOTING,
                                     UserInput::OptimizerInput::IPOPT, {{"print_level", "0"}});
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  const UserOutput::Output result = runTevo(input, std::make_shared<JournalLogger>());
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const double optimum = ipoptOptimum();
  EXPECT_NEAR(result.optimizerOutput.objVal, optimum, kRelativeAgreement * optimum);
}

}  // namespace
