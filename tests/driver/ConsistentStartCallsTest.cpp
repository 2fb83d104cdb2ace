// Whole calls of runTevo whose model's algebraic state starts from a guess
// far from its consistent value: the consistent initialization must find
// that value from any guess from which a damped Newton method finds it, and
// a start it cannot make consistent must fail the stage, not go on with a
// warning, and say which equation failed, at what residual and point. An
// exact root that floating point cannot make smaller (an equation in large
// units) is not such a start. The table of shapes and guesses, and the
// equations in large units, are described at their tests below.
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

#include <dlfcn.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <stdexcept>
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

// ------------------------- shapes of algebraic equations, near and far guesses

// The kit's start_guess models (see start_guess.cpp): one algebraic
// equation of each shape, or two coupled, whose algebraic states start from
// the guess the test sets. Where the consistent initialization converges,
// the stage starts at the exact root (the one Newton's method reaches from
// the guess, or a damped one where the full step leaves the equation's
// domain: from z = 1e6 the Newton step of sqrt(z) = 2 or log(z) = 1 lands
// below 0, and the shorter steps get to 4 and e). Where no Newton step,
// damped or not, gets there, the call fails the stage and says why, naming
// the equation, its residual and the values of its variables:
//   - the derivative of sqrt(z) at z = 0 is 1/0;
//   - exp(z) = 2 from z = -1e6 has the derivative exp(-1e6) = 0;
//   - a start guess where the residual is not finite (log(0), sqrt(-1e6),
//     log(-1e6), exp(1e6)) is refused before anything is integrated.
// Before, the widened first step overshot from z = 1e-6 and 1e-4 on the
// square and the coupled pair (z ended at 64 times the guess; 9417852
// converged there), and from 1e-12 on every shape but the exponential;
// sqrt and log from 0 or 1e-12 were refused as "a model with a non constant
// mass matrix" (the structural test read a square root's NaN as a change);
// and sqrt and log from 1e6 failed the stage at the first residual that
// was not a number.

// Holds a start_guess library open with the guess set, so that the model a
// call makes from it starts from that guess.
class StartGuess {
 public:
  StartGuess(const std::string& library, double guess)
      : handle(dlopen(kit_test::libraryPath(library).c_str(), RTLD_NOW)) {
    if (handle == nullptr) throw std::runtime_error(dlerror());
    using Setter = void (*)(double);
    auto set = reinterpret_cast<Setter>(dlsym(handle, "tevo_kit_set_start_guess"));
    if (set == nullptr) throw std::runtime_error("no tevo_kit_set_start_guess in " + library);
    set(guess);
  }
  ~StartGuess() { dlclose(handle); }
  StartGuess(const StartGuess&) = delete;
  StartGuess& operator=(const StartGuess&) = delete;

 private:
  void* handle;
};

// The stage starts from a root to the initialization's tolerance on
// equations whose derivative in z is of order 1 (0.25 for sqrt(z) at 4).
constexpr double kRootTolerance = 1e-9;

// What a call does from a shape and a guess: start at the root (z, and w for
// the coupled pair), or fail with the line that says why.
struct ShapeCase {
  std::string label;
  std::string library;
  double guess;
  double z = 0.0;
  double w = 0.0;
  std::string failure = std::string();  // empty where the call runs
  Integrator integrator = Integrator::LUMO;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.label;
}

const char* const kNoSolutionFound =
    "No consistent values of the algebraic variables were found";
const char* const kAdvice =
    " Start them closer to a solution, or check that the algebraic equations have one.";

std::string solverStopped(const std::string& where) {
  return std::string(kNoSolutionFound) + ": the solver stopped with the largest residual in " +
         where + "." + kAdvice;
}

std::string refused(const char* value) {
  return std::string("MetaDataException: The residual of equation 1 (counted from 0) is not "
                     "finite (") +
         value + ") at the model's start values; the model cannot be integrated from there.";
}

std::vector<ShapeCase> shapeCases() {
  const struct {
    const char* label;
    double value;
  } guesses[] = {{"Zero", 0.0},   {"Tiny", 1e-12},     {"Micro", 1e-6},         {"Small", 1e-4},
                 {"One", 1.0},    {"Million", 1e6},    {"MinusMillion", -1e6}};
  const double e = std::exp(1.0);
  const double ln2 = std::log(2.0);
  const double monod = 2.5 / 5.2;
  std::vector<ShapeCase> cases;
  for (const auto& g : guesses) {
    const std::string at = g.label;
    const bool negative = g.value < 0.0;
    cases.push_back({"Square" + at, "start_guess_square", g.value, negative ? -2.0 : 2.0});
    cases.push_back({"Coupled" + at, "start_guess_coupled", g.value,
                     negative || g.value == 0.0 ? -4.0 : 4.0,
                     negative || g.value == 0.0 ? -2.0 : 2.0});
    cases.push_back({"Linear" + at, "start_guess_linear", g.value, monod});
    cases.push_back({"RootAtZero" + at, "start_guess_zero", g.value, 0.0});
    ShapeCase root{"SquareRoot" + at, "start_guess_sqrt", g.value, 4.0};
    ShapeCase log{"Logarithm" + at, "start_guess_log", g.value, e};
    ShapeCase exp{"Exponential" + at, "start_guess_exp", g.value, ln2};
    if (g.value == 0.0) {
      root.failure = solverStopped("equation 1 (counted from 0), -2 at x = 2, z = 0, S = 1");
      log.failure = refused("-inf");
    } else if (g.value == 1e6) {
      exp.failure = refused("inf");
    } else if (negative) {
      root.failure = refused("nan");
      log.failure = refused("nan");
      exp.failure = std::string(kNoSolutionFound) +
                    " from their start values: the residual of equation 1 (counted from 0), -2 "
                    "at x = 2, z = -1e+06, S = 1, stays far above the tolerance 1e-10." +
                    kAdvice;
    }
    cases.insert(cases.end(), {root, log, exp});
  }
  std::vector<ShapeCase> all;
  for (Integrator integrator : {Integrator::LUMO, Integrator::IDAS}) {
    for (ShapeCase c : cases) {
      c.label += nameOf(integrator);
      c.integrator = integrator;
      all.push_back(c);
    }
  }
  return all;
}

class AlgebraicShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(AlgebraicShapes, StartAtTheRootOrSayWhyNot) {
  const ShapeCase& c = GetParam();
  const StartGuess guess(c.library, c.guess);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(simulationOf(c.library, c.integrator), logger);
  const std::string log = logger->journal->text(kMainLog);
  if (!c.failure.empty()) {
    EXPECT_TRUE(result.stages.empty());
    EXPECT_EQ(logger->journal->count(kMainLog, c.failure), 1) << log;
    return;
  }
  ASSERT_EQ(result.stages.size(), 1u) << log;
  EXPECT_EQ(logger->journal->count(kMainLog, kPrecisionWarning), 0) << log;
  const UserOutput::StateGridOutput& z = stateOf(result.stages.front(), "z").grid;
  ASSERT_FALSE(z.values.empty());
  ASSERT_EQ(z.timePoints.front(), 0.0);
  EXPECT_NEAR(z.values.front(), c.z, kRootTolerance);
  if (c.library == "start_guess_coupled") {
    EXPECT_NEAR(stateOf(result.stages.front(), "w").grid.values.front(), c.w, kRootTolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Guesses, AlgebraicShapes, ::testing::ValuesIn(shapeCases()),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           return info.param.label;
                         });

// ----------------------------------------------- equations in large units

// 0 = S (z^2 - x) at x(0) = 2: hybrj ends at z = fl(sqrt 2), and no double
// does better: the residual is S (fl(sqrt 2)^2 - 2) = 4.4e-16 S, 4.4e-7 at
// S = 1e9 and 4.4e-4 at S = 1e12, far above the tolerance 1e-10 and within
// the round-off of the equation's terms, eps (2 S z^2 + S x) = 1.3e-15 S.
// The stage runs, with the precision warning (as at 9417852; before, it
// failed the stage and the call returned no stages). In the same units a
// start that cannot be made consistent still fails: exp(z) = 2 from
// z = -1e6, whose residual S (exp(z) - 2) stays at -2 S, far above the
// round-off of its terms, eps (|S exp(z) z| + |S x| + |(exp(z) - 2) S|)
// = 4 eps S.
constexpr double kOneUlpOfSqrt2 = 2.3e-16;

struct LargeUnitsCase {
  std::string label;
  std::string library;
  double scale;
  double guess;
  std::string outcome;  // the warning of a run, or the failure
  Integrator integrator;
};

void PrintTo(const LargeUnitsCase& c, std::ostream* os) {
  *os << c.label;
}

std::vector<LargeUnitsCase> largeUnitsCases() {
  std::vector<LargeUnitsCase> all;
  for (Integrator integrator : {Integrator::LUMO, Integrator::IDAS}) {
    const std::string name = nameOf(integrator);
    all.push_back({"RootInUnitsOf1e9" + name, "start_guess_square", 1e9, 1.0,
                   "Warning: precision of DaeInitialization of algebraic variables too low "
                   "(4.44089e-07)\n",
                   integrator});
    all.push_back({"RootInUnitsOf1e12" + name, "start_guess_square", 1e12, 1e-4,
                   "Warning: precision of DaeInitialization of algebraic variables too low "
                   "(0.000444089)\n",
                   integrator});
    all.push_back({"NoRootInUnitsOf1e9" + name, "start_guess_exp", 1e9, -1e6,
                   std::string(kNoSolutionFound) +
                       " from their start values: the residual of equation 1 (counted from 0), "
                       "-2e+09 at x = 2, z = -1e+06, S = 1e+09, stays far above the tolerance "
                       "1e-10 and the round-off of the equation's terms, 8.88178e-07." +
                       kAdvice,
                   integrator});
  }
  return all;
}

class LargeUnits : public ::testing::TestWithParam<LargeUnitsCase> {};

TEST_P(LargeUnits, AnExactRootRunsAndNoRootFails) {
  const LargeUnitsCase& c = GetParam();
  const StartGuess guess(c.library, c.guess);
  UserInput::Input input = simulationOf(c.library, c.integrator);
  UserInput::ParameterInput scale = call_test::timeInvariant("S", c.scale, 0.0, 1e15);
  scale.sensType = UserInput::ParameterInput::NO;
  input.stages.front().integrator.parameters = {scale};
  if (c.library == "start_guess_square")
    input.stages.front().integrator.parameters.push_back(call_test::initialValue("x", 2.0));
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_EQ(logger->journal->count(kMainLog, c.outcome), 1) << logger->journal->text(kMainLog);
  if (c.library != "start_guess_square") {
    EXPECT_TRUE(result.stages.empty());
    return;
  }
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const UserOutput::StageOutput& stage = result.stages.front();
  // fl(sqrt 2) or the double below it: both leave z^2 - 2 at 4.4e-16.
  EXPECT_NEAR(stateOf(stage, "z").grid.values.front(), std::sqrt(2.0), kOneUlpOfSqrt2);
  // From there on the run is the one in units of 1: x' = -0.1 z with
  // z = sqrt(x), x(t) = (sqrt 2 - 0.05 t)^2.
  const double exact = std::pow(std::sqrt(2.0) - 0.05, 2);
  EXPECT_NEAR(finalValue(stage, "x"), exact, kSameTrajectory);
}

INSTANTIATE_TEST_SUITE_P(Scales, LargeUnits, ::testing::ValuesIn(largeUnitsCases()),
                         [](const ::testing::TestParamInfo<LargeUnitsCase>& info) {
                           return info.param.label;
                         });

// Lumo makes the algebraic states consistent again at every grid step, and
// judges them as at the stage's start: with S a control of 1 and then
// 1e12, the second grid step starts from z(0.5), the root of
// 1e12 (z^2 - x(0.5)) to the last digit, whose residual round-off keeps
// far above the tolerance (before, Lumo failed the grid step there). S
// scales the algebraic equation only, so the stage runs on to
// x(1) = (sqrt 2 - 0.05)^2.
TEST(LargeUnitsAtAControlStep, LumoStartsTheGridStepFromTheRoot) {
  UserInput::Input input = simulationOf("start_guess_square", Integrator::LUMO);
  UserInput::ParameterInput scale = call_test::piecewiseConstant("S", {1.0, 1e12});
  scale.lowerBound = 0.0;
  scale.upperBound = 1e15;
  scale.sensType = UserInput::ParameterInput::NO;
  input.stages.front().integrator.parameters = {scale, call_test::initialValue("x", 2.0)};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_EQ(logger->journal->count(kMainLog, "Lumo: consistent initialization"), 0);
  EXPECT_NEAR(finalValue(result.stages.front(), "x"), std::pow(std::sqrt(2.0) - 0.05, 2),
              kSameTrajectory);
}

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

// Why the stage fails, as the failure messages give it: z^2 + 1 keeps its
// minimum 1 wherever the solver stops (next to z = 0).
std::string residualOfOneAt(const std::string& z) {
  return std::string(kNoSolutionFound) +
         " from their start values: the residual of equation 1 (counted from 0), 1 at z = " + z +
         ", p0 = 1, stays far above the tolerance 1e-10." + kAdvice;
}

// The stage driver's line, as the integrators have always written it, and
// the line after it that says why.
const char* const kAlgebraicFailure =
    "Generic Integrator: DaeInialization failed. Initialize Algebraic Variables. \n";

class NoConsistentStart : public ::testing::TestWithParam<Integrator> {};

TEST_P(NoConsistentStart, FailsTheStageNamingTheResidual) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(simulationOf("idas_no_consistent_start", GetParam()), logger);
  EXPECT_TRUE(result.stages.empty());
  EXPECT_NE(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const std::string why = residualOfOneAt("0.00115412") + "\n";
  EXPECT_EQ(logger->journal->count(kMainLog, kAlgebraicFailure), 1)
      << logger->journal->text(kMainLog);
  EXPECT_EQ(logger->journal->count(kMainLog, why), 1) << logger->journal->text(kMainLog);
  EXPECT_EQ(logger->journal->find(kMainLog, why),
            logger->journal->find(kMainLog, kAlgebraicFailure) + 1);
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
      residualOfOneAt("0");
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
