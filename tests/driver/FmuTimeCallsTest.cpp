// The time a unit gets, in whole calls of runTevo: the clock units
// (tests/fixtures/fmu/clock.c) whose derivative depends on the time,
//   x' = t        (clock_linear),   x(t) = x(t0) + (t^2 - t0^2) / 2,
//   x' = sin(t)   (clock_sine),     x(t) = x(t0) + cos(t0) - cos(t),
// from x(0) = 0 over two stages of durations 1.5 and 2.5 chained by the
// state: x(1.5) and x(4) as the closed forms say only where every
// evaluation of the second stage takes the time from the start of the
// first, and each stage's experiment starts at the stage's own start
// (fmi2SetupExperiment with 0 and 1.5). In a simulation and under multiple
// shooting (Ipopt joins x at the stages' border, the least x(4) the only
// point it can reach), with Lumo and with IDAS. The units refuse every call
// FMI 2.0 does not give in the mode they are in, and count what they get:
// none is refused, fmi2CompletedIntegratorStep comes after the integrator's
// steps, and not at all for a unit that declares it does not need it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;
using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using Integrator = UserInput::IntegratorInput::IntegratorType;

constexpr double kFirstDuration = 1.5;
constexpr double kSecondDuration = 2.5;
// The integrators run at relative and absolute tolerance 1e-9; the closed
// forms hold to this.
constexpr double kTolerance = 1e-6;

enum class Clock { LINEAR, SINE };

// x(t) from x(0) = 0.
double closedForm(Clock clock, double t) {
  return clock == Clock::LINEAR ? t * t / 2.0 : 1.0 - std::cos(t);
}

struct TimeCase {
  const char* label;
  const char* unit;     // fixture archive
  const char* library;  // its modelIdentifier
  Clock clock;
  Integrator integrator;
  UserInput::Input::RunningMode mode;
  bool stepsNeeded;  // whether the unit wants fmi2CompletedIntegratorStep
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.label;
}

class UnitTime : public fmutest::FmuDirectoryTest, public ::testing::WithParamInterface<TimeCase> {
 protected:
  // Two stages over the unit, x handed on; under multiple shooting x(4) is
  // the objective.
  UserInput::Input chain(const TimeCase& c) {
    const std::string path = copyFixture(c.unit);
    unpacked =
        (directory / (std::string(c.unit) + "_unzip_" + FmiLoader::hashFmuFile(path))).string();
    UserInput::StageInput first = call_test::stageOver(path, true);
    first.integrator.duration.value = kFirstDuration;
    first.mapping.fullStateMapping = true;
    first.treatObjective = false;
    UserInput::StageInput second = call_test::stageOver(path, true);
    second.integrator.duration.value = kSecondDuration;
    second.treatObjective = c.mode != UserInput::Input::SIMULATION;
    second.optimizer.objective =
        UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
    UserInput::Input input;
    input.runningMode = c.mode;
    input.stages = {first, second};
    input.finalIntegration = false;
    input.integratorInput.type = c.integrator;
    input.integratorInput.integratorOptions = {{"relative tolerance", "1e-9"},
                                               {"absolute tolerance", "1e-9"}};
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-10"}};
    return input;
  }
  long calls(int kind) const { return fmutest::clockCalls(unpacked, GetParam().library, kind); }

  std::string unpacked;
};

TEST_P(UnitTime, IsTheTimeFromTheChainsStart) {
  const TimeCase& c = GetParam();
  UserInput::Input input = chain(c);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
  if (c.mode != UserInput::Input::SIMULATION) {
    ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
        << logger->journal->text(kMainLog);
  }
  EXPECT_NEAR(finalValue(result.stages[0], "x"), closedForm(c.clock, kFirstDuration), kTolerance);
  EXPECT_NEAR(finalValue(result.stages[1], "x"),
              closedForm(c.clock, kFirstDuration + kSecondDuration), kTolerance);

  // Every experiment starts at 0 (the loads, the first stage) or at 1.5 (the
  // second stage), and the second stage's did.
  int secondStageStarts = 0;
  // (The unit keeps the first 1024.)
  for (long k = 0; k < calls(fmutest::kClockSetupExperiment) && k < 1024; ++k) {
    const double start = fmutest::clockStartTime(unpacked, c.library, k);
    EXPECT_TRUE(start == 0.0 || start == kFirstDuration) << "experiment " << k << " at " << start;
    secondStageStarts += start == kFirstDuration ? 1 : 0;
  }
  EXPECT_GE(secondStageStarts, 1);
  EXPECT_EQ(calls(fmutest::kClockRefused), 0) << logger->journal->text(kMainLog);
  EXPECT_GT(calls(fmutest::kClockSetTime), 0);
  if (c.stepsNeeded)
    EXPECT_GT(calls(fmutest::kClockCompletedIntegratorStep), 0);
  else
    EXPECT_EQ(calls(fmutest::kClockCompletedIntegratorStep), 0);
}

constexpr auto kSimulation = UserInput::Input::SIMULATION;
constexpr auto kShooting = UserInput::Input::MULTIPLE_SHOOTING;
constexpr auto kLumo = UserInput::IntegratorInput::LUMO;
constexpr auto kIdas = UserInput::IntegratorInput::IDAS;

INSTANTIATE_TEST_SUITE_P(
    Units, UnitTime,
    ::testing::Values(TimeCase{"LinearChainLumo", "clock_linear", "clock_linear", Clock::LINEAR,
                               kLumo, kSimulation, true},
                      TimeCase{"LinearChainIdas", "clock_linear", "clock_linear", Clock::LINEAR,
                               kIdas, kSimulation, true},
                      TimeCase{"SineChainLumo", "clock_sine", "clock_sine", Clock::SINE, kLumo,
                               kSimulation, true},
                      TimeCase{"SineChainIdas", "clock_sine", "clock_sine", Clock::SINE, kIdas,
                               kSimulation, true},
                      TimeCase{"LinearShootingLumo", "clock_linear", "clock_linear", Clock::LINEAR,
                               kLumo, kShooting, true},
                      TimeCase{"LinearShootingIdas", "clock_linear", "clock_linear", Clock::LINEAR,
                               kIdas, kShooting, true},
                      TimeCase{"SineShootingLumo", "clock_sine", "clock_sine", Clock::SINE, kLumo,
                               kShooting, true},
                      TimeCase{"SineShootingIdas", "clock_sine", "clock_sine", Clock::SINE, kIdas,
                               kShooting, true},
                      TimeCase{"StepsNotNeededLumo", "clock_linear_steps_not_needed",
                               "clock_linear", Clock::LINEAR, kLumo, kSimulation, false},
                      TimeCase{"StepsNotNeededIdas", "clock_linear_steps_not_needed",
                               "clock_linear", Clock::LINEAR, kIdas, kSimulation, false}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.label); });

// What a unit answers fmi2CompletedIntegratorStep with: an event after
// every step (clock_step_event) takes the unit through event mode and the
// event iteration before its next evaluation, legally and without changing
// the solution; a request to terminate (clock_terminating, once t >= 1)
// fails the call at the first step at or after t = 1, naming the unit, the
// time and the request.
class UnitStepAnswer : public fmutest::FmuDirectoryTest,
                       public ::testing::WithParamInterface<Integrator> {
 protected:
  UserInput::Input simulation(const std::string& fixture) {
    const std::string path = copyFixture(fixture);
    unpacked = (directory / (fixture + "_unzip_" + FmiLoader::hashFmuFile(path))).string();
    UserInput::StageInput stage = call_test::stageOver(path, true);
    stage.integrator.duration.value = kFirstDuration;
    stage.treatObjective = false;
    UserInput::Input input;
    input.runningMode = UserInput::Input::SIMULATION;
    input.stages = {stage};
    input.finalIntegration = false;
    input.integratorInput.type = GetParam();
    input.integratorInput.integratorOptions = {{"relative tolerance", "1e-9"},
                                               {"absolute tolerance", "1e-9"}};
    return input;
  }
  std::string unpacked;
};

TEST_P(UnitStepAnswer, AnEventAfterEveryStepIsTakenThroughEventMode) {
  UserInput::Input input = simulation("clock_step_event");
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_NEAR(finalValue(result.stages[0], "x"), closedForm(Clock::LINEAR, kFirstDuration),
              kTolerance);
  const auto calls = [&](int kind) {
    return fmutest::clockCalls(unpacked, "clock_step_event", kind);
  };
  EXPECT_EQ(calls(fmutest::kClockRefused), 0) << logger->journal->text(kMainLog);
  EXPECT_GT(calls(fmutest::kClockCompletedIntegratorStep), 0);
  EXPECT_EQ(calls(fmutest::kClockEnterEventMode), calls(fmutest::kClockCompletedIntegratorStep));
}

TEST_P(UnitStepAnswer, ARequestToTerminateFailsTheCall) {
  UserInput::Input input = simulation("clock_terminating");
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const std::string head = "Tevo FMI Loader: The FMU '" +
                           fs::absolute(input.stages[0].eso.model).lexically_normal().string() +
                           "' did not complete the integrator step at time ";
  const std::string tail =
      ": The unit asks to terminate the simulation (fmi2CompletedIntegratorStep set "
      "terminateSimulation).";
  const call_test::Journal& journal = *logger->journal;
  const std::size_t at = journal.find(kMainLog, head);
  ASSERT_LT(at, journal.entries.size()) << journal.text(kMainLog);
  const std::string& message = journal.entries[at].second;
  const std::size_t end = message.find(tail);
  ASSERT_NE(end, std::string::npos) << message;
  EXPECT_GE(std::stod(message.substr(head.size(), end - head.size())), 1.0) << message;
  EXPECT_EQ(fmutest::clockCalls(unpacked, "clock_terminating", fmutest::kClockRefused), 0);
}

INSTANTIATE_TEST_SUITE_P(Integrators, UnitStepAnswer, ::testing::Values(kLumo, kIdas),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return std::string(info.param == kLumo ? "Lumo" : "Idas");
                         });

// Far from time 0: x' = sin(t) + u (clock_sine, u = 1/4) over a stage of
// duration T = 20,000 from x(t0) = 0, at t0 = 0 or behind a first stage
// over the tank unit (h' = q - h, which hands nothing on): x(t0 + T) = u T
// + cos(t0) - cos(t0 + T), so dx/dT = sin(t0 + T) + u at the end. That
// sensitivity integrates dF/dt over the whole stage, which the unit gives
// only as a difference quotient in the time: it holds to the integration's
// tolerance only where the quotient's step follows the unit's own time
// scale, not the time's size (with steps that grew with t it was 1.4e-3
// off alone, 0.047 behind 10^5 and 0.27 behind 10^6). The first stage
// lasts 10^6 for IDAS and 10^5 for Lumo, whose own round-off of the time
// at 10^6 holds the state itself to 4e-5 only.
struct FarCase {
  const char* label;
  Integrator integrator;
  double earlier;  // the first stage's duration; 0: none
};

void PrintTo(const FarCase& c, std::ostream* os) {
  *os << c.label;
}

constexpr double kFarDuration = 20000.0;
constexpr double kFarInput = 0.25;
constexpr std::size_t kFarGridSteps = 100;
// Both integrators at relative and absolute tolerance 1e-10. The end value
// is of size u T = 5000: it and its duration sensitivity hold to ten times
// the tolerance of that size.
const char* const kFarTolerance = "1e-10";
constexpr double kFarAccuracy = 10.0 * 1e-10 * kFarInput * kFarDuration;
// The state against its closed form, to show that the integration runs as
// it should: to 1e-8 of its size.
constexpr double kFarStateAccuracy = 1e-8 * kFarInput * kFarDuration;

class FarFromZero : public fmutest::FmuDirectoryTest,
                    public ::testing::WithParamInterface<FarCase> {};

TEST_P(FarFromZero, DurationSensitivityHoldsToTheTolerance) {
  const FarCase& c = GetParam();
  UserInput::StageInput sine = call_test::stageOver(copyFixture("clock_sine"), true);
  sine.integrator.duration.value = kFarDuration;
  sine.integrator.duration.sensType = UserInput::ParameterInput::FULL;
  sine.integrator.duration.lowerBound = 1.0;
  sine.integrator.duration.upperBound = 1e5;
  // u held on 100 grid steps of 200: Lumo takes at most 1000 steps in one.
  sine.integrator.parameters = {
      call_test::piecewiseConstant("u", std::vector<double>(kFarGridSteps, kFarInput))};
  sine.integrator.parameters[0].sensType = UserInput::ParameterInput::NO;
  sine.treatObjective = false;
  sine.optimizer.constraints = {call_test::unboundedEndpoint("x")};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  if (c.earlier > 0.0) {
    UserInput::StageInput tank = call_test::stageOver(copyFixture("tank"), true);
    tank.integrator.duration.value = c.earlier;
    tank.treatObjective = false;
    input.stages.push_back(tank);
  }
  input.stages.push_back(sine);
  input.finalIntegration = false;
  input.integratorInput.type = c.integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", kFarTolerance},
                                             {"absolute tolerance", kFarTolerance}};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), input.stages.size()) << logger->journal->text(kMainLog);
  const UserOutput::StageOutput& last = result.stages.back();
  const double t0 = c.earlier;
  const double end = t0 + kFarDuration;
  EXPECT_NEAR(finalValue(last, "x"), kFarInput * kFarDuration + std::cos(t0) - std::cos(end),
              kFarStateAccuracy);
  EXPECT_NEAR(call_test::stageEndSensitivity(last, last.integrator.durations.at(0).name, "x"),
              std::sin(end) + kFarInput, kFarAccuracy);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FarFromZero,
    ::testing::Values(FarCase{"AloneLumo", kLumo, 0.0}, FarCase{"AloneIdas", kIdas, 0.0},
                      FarCase{"BehindALongStageLumo", kLumo, 1e5},
                      FarCase{"BehindALongerStageIdas", kIdas, 1e6}),
    [](const ::testing::TestParamInfo<FarCase>& info) { return std::string(info.param.label); });

}  // namespace
