// Whole calls of runTevo whose model's algebraic state starts from a guess
// far from its consistent value: the consistent initialization must find
// that value from any guess from which Newton's method finds it, and a start
// it cannot make consistent must fail the stage, not go on with a warning.
//
// Model fedbatch (the kit's, every stage of duration 1):
//   X' = mu X,   S' = F - mu X / Y,   0 = mu (K_s + S) - mu_max S
// with X(0) = 1, S(0) = 5, mu_max = 0.5, K_s = 0.2, Y = 0.5, F = 0.1. The
// algebraic equation is linear in mu, so Newton's method reaches
//   mu(0) = mu_max S(0) / (K_s + S(0)) = 2.5 / 5.2
// in one step from every guess. Its libraries differ only in the model's own
// value of mu, the guess: the consistent value, 1e-12, a subnormal 1e-310, 0,
// -1e-9 and 1e12. From 1e-12 the initialization stopped at mu(0) = 1.02e-7,
// warned "precision ... too low (2.5)" and integrated on from there.
//
// An optimization over a chain of a lag phase and a growth phase, both
// fedbatch for a time of 1, every state handed over: the lag phase has
// mu_max = 1e-12, so it ends with mu near 1e-12 and S(1) = S(0) + F (its
// growth moves S by 1e-12 only); the growth phase starts its rate from
// there in every evaluation. Minimise X at the end of the growth phase over
// the lag phase's S(0) in [0.1, 10] subject to mu >= 0.4 at the growth
// phase's start. X grows with the substrate (two runs start at the same X;
// where their X would meet, the one with more substrate has the larger S and
// the larger rate), so the bound is active:
//   mu_max S / (K_s + S) = 0.4   at   S = 0.4 K_s / (mu_max - 0.4) = 0.8,
//   the lag phase's S(0)* = 0.8 - F = 0.7.
// From its rate next to 0 the growth phase started at mu = 1e-7 in every
// evaluation, and Ipopt found the bound infeasible.
//
// A start that cannot be made consistent: the kit's model
//   x' = -x,   0 = z^2 + p0,   p0 = 1,
// whose algebraic equation has no real solution; its residual stays at 1 or
// above, ten orders of magnitude above the tolerance 1e-10. Before, the
// warning "precision ... too low (1)" let the integration start, which then
// failed for reasons of its own (Lumo's step limit, IDAS's initial condition
// calculation) without naming the cause.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using call_test::stateOf;

constexpr double kMuMax = 0.5;
constexpr double kSaturation = 0.2;  // K_s
constexpr double kStartSubstrate = 5.0;
constexpr double kFeed = 0.1;
// The lag phase's rate constant, and the bound on the growth stage's rate at
// its start; the optimum start substrate of the lag phase (see the header).
constexpr double kLagRate = 1e-12;
constexpr double kLeastStartRate = 0.4;
constexpr double kOptimalStartSubstrate =
    kLeastStartRate * kSaturation / (kMuMax - kLeastStartRate) - kFeed;

double consistentRate(double substrate) {
  return kMuMax * substrate / (kSaturation + substrate);
}

// The initialization's residual tolerance is 1e-10 on an equation whose
// derivative in mu is K_s + S = 5.2: mu is right to 2e-11.
constexpr double kConsistentTolerance = 1e-10;
// Trajectories from a consistent start agree to the integrator's tolerance
// (Lumo's and IDAS's defaults, 1e-5 relative on values of order 1).
constexpr double kSameTrajectory = 1e-5;
// Ipopt stops at 1e-8; the integration error of mu(0)'s sensitivity does
// not move an active bound on mu(0) itself.
constexpr double kOptimumTolerance = 1e-6;

const char* const kPrecisionWarning = "precision of DaeInitialization of algebraic variables";

enum class Integrator { LUMO, IDAS };

const char* nameOf(Integrator integrator) {
  return integrator == Integrator::LUMO ? "Lumo" : "Idas";
}

UserInput::Input simulationOf(const std::string& library, Integrator integrator) {
  UserInput::Input input;
  input.stages = {call_test::stageOver(kit_test::libraryPath(library), false)};
  input.runningMode = UserInput::Input::SIMULATION;
  input.integratorInput.type = integrator == Integrator::LUMO ? UserInput::IntegratorInput::LUMO
                                                              : UserInput::IntegratorInput::IDAS;
  return input;
}

// ------------------------------------------------ guesses far from mu(0)

struct GuessCase {
  const char* label;
  const char* library;
  Integrator integrator;
};

void PrintTo(const GuessCase& c, std::ostream* os) {
  *os << c.label;
}

std::vector<GuessCase> guessCases() {
  const struct {
    const char* label;
    const char* library;
  } guesses[] = {{"Tiny", "fedbatch_guess_tiny"},
                 {"Subnormal", "fedbatch_guess_subnormal"},
                 {"Zero", "fedbatch_guess_zero"},
                 {"SmallNegative", "fedbatch_guess_negative"},
                 {"Huge", "fedbatch_guess_huge"}};
  std::vector<GuessCase> all;
  for (const auto& guess : guesses)
    for (Integrator integrator : {Integrator::LUMO, Integrator::IDAS})
      all.push_back({guess.label, guess.library, integrator});
  return all;
}

class FarGuess : public ::testing::TestWithParam<GuessCase> {};

TEST_P(FarGuess, StartsFromTheConsistentRate) {
  const GuessCase& c = GetParam();
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(simulationOf(c.library, c.integrator), logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_EQ(logger->journal->count(kMainLog, kPrecisionWarning), 0)
      << logger->journal->text(kMainLog);

  const UserOutput::StateGridOutput& mu = stateOf(result.stages.front(), "mu").grid;
  ASSERT_FALSE(mu.values.empty());
  ASSERT_EQ(mu.timePoints.front(), 0.0);
  EXPECT_NEAR(mu.values.front(), consistentRate(kStartSubstrate), kConsistentTolerance);

  // From there on the run is the one from the consistent guess.
  const UserOutput::Output consistent =
      call_test::runOrThrow(simulationOf("fedbatch", c.integrator));
  for (const char* state : {"X", "S", "mu"})
    EXPECT_NEAR(finalValue(result.stages.front(), state),
                finalValue(consistent.stages.front(), state), kSameTrajectory)
        << state;
}

INSTANTIATE_TEST_SUITE_P(Guesses, FarGuess, ::testing::ValuesIn(guessCases()),
                         [](const ::testing::TestParamInfo<GuessCase>& info) {
                           return std::string(info.param.label) + nameOf(info.param.integrator);
                         });

// ------------------------------------- an optimum on the rate at the start

class RateAtTheStart : public ::testing::TestWithParam<Integrator> {};

TEST_P(RateAtTheStart, ConstraintIsActiveAtTheOptimum) {
  // A lag phase, then growth: the chain hands every state over, so the
  // growth stage starts its rate from the lag phase's, next to 0, in every
  // evaluation of the optimization.
  UserInput::Input input = simulationOf("fedbatch", GetParam());
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.finalIntegration = false;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  UserInput::StageInput lag = input.stages.front();
  lag.treatObjective = false;
  lag.mapping.fullStateMapping = true;
  UserInput::ParameterInput substrate = call_test::initialWithSensitivity("S", kStartSubstrate);
  substrate.lowerBound = 0.1;
  substrate.upperBound = 10.0;
  UserInput::ParameterInput dormant = call_test::timeInvariant("mu_max", kLagRate, 0.0, 1.0);
  dormant.sensType = UserInput::ParameterInput::NO;
  lag.integrator.parameters = {substrate, dormant};
  UserInput::StageInput growth = input.stages.front();
  UserInput::ConstraintInput rate("mu", UserInput::ConstraintInput::POINT);
  rate.timePoint = 0.0;
  rate.lowerBound = kLeastStartRate;
  rate.upperBound = 10.0;
  growth.optimizer.constraints = {rate};
  growth.optimizer.objective =
      UserInput::ConstraintInput("X", UserInput::ConstraintInput::ENDPOINT);
  input.stages = {lag, growth};

  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_EQ(logger->journal->count(kMainLog, kPrecisionWarning), 0);
  const UserOutput::ParameterOutput& start = result.stages.front().integrator.parameters.front();
  ASSERT_EQ(start.name, "S");
  EXPECT_NEAR(start.value, kOptimalStartSubstrate, kOptimumTolerance);
}

INSTANTIATE_TEST_SUITE_P(Integrators, RateAtTheStart,
                         ::testing::Values(Integrator::LUMO, Integrator::IDAS),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return std::string(nameOf(info.param));
                         });

// ----------------------------------------- a start that stays inconsistent

// Why the stage fails, as the failure messages give it.
const char* const kResidualOfOne =
    "The largest residual of the algebraic equations, 1, stays far above the tolerance 1e-10: "
    "no consistent values of the algebraic variables were found from their start values. Start "
    "them closer to a solution, or check that the algebraic equations have one.";

class NoConsistentStart : public ::testing::TestWithParam<Integrator> {};

TEST_P(NoConsistentStart, FailsTheStageNamingTheResidual) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(simulationOf("idas_no_consistent_start", GetParam()), logger);
  EXPECT_TRUE(result.stages.empty());
  EXPECT_NE(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const std::string failure = std::string(
                                  "Generic Integrator: DaeInialization failed. Initialize "
                                  "Algebraic Variables. ") +
                              kResidualOfOne + "\n";
  EXPECT_EQ(logger->journal->count(kMainLog, failure), 1) << logger->journal->text(kMainLog);
  EXPECT_EQ(logger->journal->count(kMainLog, kPrecisionWarning), 0);
}

TEST_P(NoConsistentStart, FailsAnOptimization) {
  UserInput::Input input = simulationOf("idas_no_consistent_start", GetParam());
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  UserInput::StageInput& stage = input.stages.front();
  stage.integrator.parameters = {call_test::initialWithSensitivity("x", 1.0)};
  stage.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput end("z", UserInput::ConstraintInput::ENDPOINT);
  end.lowerBound = -10.0;
  end.upperBound = 10.0;
  stage.optimizer.constraints = {end};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_NE(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_GE(logger->journal->count(kMainLog, "stays far above the tolerance"), 1)
      << logger->journal->text(kMainLog);
}

// With p0 a control of -1 and then 1, the first interval starts consistent
// at z = 1; at the second Lumo makes z consistent again and cannot.
TEST(NoConsistentStartAfterAControlStep, FailsLumosGridStepNamingTheResidual) {
  UserInput::Input input = simulationOf("idas_no_consistent_start", Integrator::LUMO);
  input.stages.front().integrator.parameters = {call_test::piecewiseConstant("p0", {-1.0, 1.0})};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const std::string failure =
      std::string("Lumo: consistent initialization of the algebraic states failed. ") +
      kResidualOfOne;
  EXPECT_EQ(logger->journal->count(kMainLog, failure), 1) << logger->journal->text(kMainLog);
  // Lumo fails the grid step that starts at the control's second value.
  EXPECT_EQ(logger->journal->count(kMainLog, "Solution step failed!!!\n"), 1);
  EXPECT_LT(logger->journal->find(kMainLog, "Lumo: consistent initialization"),
            logger->journal->find(kMainLog, "Solution step failed"));
}

INSTANTIATE_TEST_SUITE_P(Integrators, NoConsistentStart,
                         ::testing::Values(Integrator::LUMO, Integrator::IDAS),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return std::string(nameOf(info.param));
                         });

}  // namespace
