// Whole calls of runTevo on FMI 2.0 units that keep to the modes FMI 2.0
// gives each call (tests/fixtures/fmu/vanderpol.c): the van der Pol
// oscillator
//   x0' = x1,   x1' = mu (1 - x0^2) x1 - x0,   x1(0) = 0,
// over [0, 2], mu an input that the unit takes as a parameter: it refuses
// mu in continuous-time mode, and the "strict" units refuse fmi2SetReal of a
// state wherever FMI 2.0 does not give it (after the initialization a state
// is set by fmi2SetContinuousStates in continuous-time mode only). x0 starts
// four ways, as the unit's description says: exact (x0(0) = 2), approx (the
// unit keeps its start 2, or the guess it is given), calculated (the unit
// calculates x0(0) = 2 mu), and with neither `initial` nor a start value
// (calculated for FMI 2.0, the same unit).
//
// The van der Pol oscillator has no closed form; the truth here is the
// classical Runge-Kutta method of order 4 with 20000 steps over [0, 2]
// (below), whose error is far below the tolerances asserted: it agrees with
// 40000 steps to 1e-14. x0(2) = 0.3233166670 from (2, 0) at mu = 1, and
// -0.8130816025 from (1.5, 0).

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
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
using call_test::stateOf;
using Integrator = UserInput::IntegratorInput::IntegratorType;
using Parameter = UserInput::ParameterInput;

constexpr double kDuration = 2.0;

// The integrators run at relative and absolute tolerance 1e-9; the
// trajectories then agree with the truth to this, and the sensitivities,
// integrated with them, to the second.
constexpr double kTrajectoryTolerance = 1e-6;
constexpr double kSensitivityTolerance = 1e-5;

// ------------------------------------------------ the truth

using State = std::array<double, 2>;

State rate(const State& x, double mu) {
  return {x[1], mu * (1.0 - x[0] * x[0]) * x[1] - x[0]};
}

// x(t0 + duration) from x(t0) by the classical Runge-Kutta method, 10000
// steps per unit of time.
State truth(State x, double mu, double duration = kDuration) {
  const int steps = static_cast<int>(std::lround(10000 * duration));
  const double h = duration / steps;
  for (int i = 0; i < steps; ++i) {
    const State k1 = rate(x, mu);
    const State k2 = rate({x[0] + h / 2 * k1[0], x[1] + h / 2 * k1[1]}, mu);
    const State k3 = rate({x[0] + h / 2 * k2[0], x[1] + h / 2 * k2[1]}, mu);
    const State k4 = rate({x[0] + h * k3[0], x[1] + h * k3[1]}, mu);
    for (int j = 0; j < 2; ++j)
      x[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  return x;
}

// How x0(0) follows from mu for a unit that starts x0 itself (2 mu when it
// calculates it, its start 2 otherwise).
enum class Start { EXACT, APPROX, CALCULATED };

double unitStart(Start start, double mu) {
  return start == Start::CALCULATED ? 2.0 * mu : 2.0;
}

// d x(2) / d mu along the unit's own start, by central differences of the
// truth (step 1e-5: truncation and rounding both below 1e-9).
State sensitivityToMu(Start start, double mu) {
  const double step = 1e-5;
  const State plus = truth({unitStart(start, mu + step), 0.0}, mu + step);
  const State minus = truth({unitStart(start, mu - step), 0.0}, mu - step);
  return {(plus[0] - minus[0]) / (2 * step), (plus[1] - minus[1]) / (2 * step)};
}

// ------------------------------------------------ calls

Parameter muParameter(double value, double lower, double upper) {
  Parameter mu = call_test::timeInvariant("mu", value, lower, upper);
  return mu;
}

// One stage of duration 2 over the unit at `path`, mu held at `mu`.
UserInput::Input vanDerPol(const std::string& path, Integrator integrator, double mu) {
  UserInput::StageInput stage;
  stage.eso.model = path;
  stage.eso.type = UserInput::EsoInput::FMI;
  stage.eso.relativeFmuTolerance = 1e-8;
  stage.integrator.duration.value = kDuration;
  stage.integrator.parameters = {muParameter(mu, 0.5, 2.0)};
  stage.treatObjective = false;
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};
  input.finalIntegration = false;
  input.integratorInput.type = integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", "1e-9"},
                                             {"absolute tolerance", "1e-9"}};
  return input;
}

std::string integratorName(Integrator integrator) {
  return integrator == UserInput::IntegratorInput::LUMO ? "Lumo" : "Idas";
}

// A unit and the integrator that runs it.
struct UnitCase {
  const char* unit;     // fixture archive
  const char* library;  // its modelIdentifier
  Start start;
  Integrator integrator;
};

void PrintTo(const UnitCase& c, std::ostream* os) {
  *os << c.unit << " " << integratorName(c.integrator);
}

std::string caseName(const ::testing::TestParamInfo<UnitCase>& info) {
  return fmutest::testNameOf(info.param.unit) + integratorName(info.param.integrator);
}

class FmuModesTest : public fmutest::FmuDirectoryTest {
 protected:
  // Copies the fixture and notes where a load unpacks it.
  std::string unit(const std::string& fixture) {
    const std::string path = copyFixture(fixture);
    unpacked = (directory / (fixture + "_unzip_" + FmiLoader::hashFmuFile(path))).string();
    return path;
  }
  // The unit library's counter of `kind`; the library stays loaded while a
  // call's input holds the model.
  long calls(const std::string& library, int kind) const {
    return fmutest::vanDerPolCalls(unpacked, library, kind);
  }
  // The call must not have made the unit refuse anything, nor called it
  // after fmi2Fatal. Every unit gets the time of each evaluation where it
  // moved, whatever its dependency lists say, and only then: each
  // fmi2SetTime precedes an evaluation or a completed step.
  void expectKeptToTheModes(const std::string& library) const {
    EXPECT_EQ(calls(library, fmutest::kVdpRefused), 0) << "calls the unit refused";
    EXPECT_EQ(calls(library, fmutest::kVdpAfterFatal), 0);
    EXPECT_EQ(calls(library, fmutest::kVdpSetRealContinuousTimeMode), 0)
        << "mu, a discrete input, was set in continuous-time mode";
    EXPECT_EQ(calls(library, fmutest::kVdpStateSetRealAfterInitialization), 0);
    EXPECT_GT(calls(library, fmutest::kVdpCompletedIntegratorStep), 0);
    EXPECT_GT(calls(library, fmutest::kVdpSetTime), 0);
    EXPECT_LE(calls(library, fmutest::kVdpSetTime),
              calls(library, fmutest::kVdpGetDerivatives) +
                  calls(library, fmutest::kVdpCompletedIntegratorStep));
  }

  std::string unpacked;
};

class UnitInItsModes : public FmuModesTest, public ::testing::WithParamInterface<UnitCase> {};

// A plain simulation at mu = 1 from the unit's start: x(2) as the truth
// from (2, 0).
TEST_P(UnitInItsModes, SimulatesFromItsStart) {
  const UnitCase& c = GetParam();
  UserInput::Input input = vanDerPol(unit(c.unit), c.integrator, 1.0);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const State expected = truth({2.0, 0.0}, 1.0);
  EXPECT_NEAR(stateOf(result.stages[0], "x0").grid.values.front(), 2.0, 1e-12);
  EXPECT_NEAR(finalValue(result.stages[0], "x0"), expected[0], kTrajectoryTolerance);
  EXPECT_NEAR(finalValue(result.stages[0], "x1"), expected[1], kTrajectoryTolerance);
  expectKeptToTheModes(c.library);
  EXPECT_GT(calls(c.library, fmutest::kVdpSetContinuousStates), 0);
}

// A sensitivity integration at mu = 1.2: d x(2) / d mu, with the start's own
// dependence on mu where the unit calculates x0(0) = 2 mu, as the central
// differences of the truth.
TEST_P(UnitInItsModes, IntegratesTheSensitivitiesOfAnIndependentSolution) {
  const UnitCase& c = GetParam();
  const double mu = 1.2;
  UserInput::Input input = vanDerPol(unit(c.unit), c.integrator, mu);
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.stages[0].optimizer.constraints = {call_test::unboundedEndpoint("x0"),
                                           call_test::unboundedEndpoint("x1")};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const State expected = truth({unitStart(c.start, mu), 0.0}, mu);
  EXPECT_NEAR(finalValue(result.stages[0], "x0"), expected[0], kTrajectoryTolerance);
  const State sensitivity = sensitivityToMu(c.start, mu);
  EXPECT_NEAR(call_test::endSensitivity(result, "mu", 0, "x0"), sensitivity[0],
              kSensitivityTolerance);
  EXPECT_NEAR(call_test::endSensitivity(result, "mu", 0, "x1"), sensitivity[1],
              kSensitivityTolerance);
  expectKeptToTheModes(c.library);
}

// The least x1(2) with x0(2) >= 0.6, mu in [1, 2], found by Ipopt: both
// grow with mu there, so the constraint holds with equality at the root
// mu* of x0(2; mu) = 0.6, found here by bisection of the truth.
TEST_P(UnitInItsModes, ReachesTheOptimumOfAnIndependentSolution) {
  const UnitCase& c = GetParam();
  UserInput::Input input = vanDerPol(unit(c.unit), c.integrator, 1.5);
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.stages[0].integrator.parameters = {muParameter(1.5, 1.0, 2.0)};
  input.stages[0].treatObjective = true;
  input.stages[0].optimizer.objective =
      UserInput::ConstraintInput("x1", UserInput::ConstraintInput::ENDPOINT);
  input.stages[0].optimizer.constraints = {call_test::endpointAtLeast("x0", 0.6)};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-10"}};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
      << logger->journal->text(kMainLog);

  double low = 1.0, high = 2.0;
  while (high - low > 1e-13) {
    const double middle = 0.5 * (low + high);
    (truth({unitStart(c.start, middle), 0.0}, middle)[0] < 0.6 ? low : high) = middle;
  }
  ASSERT_EQ(result.stages.size(), 1u);
  const std::vector<UserOutput::ParameterOutput>& parameters =
      result.stages[0].integrator.parameters;
  ASSERT_EQ(parameters.size(), 1u);
  // x0(2) grows by more than 1 per unit of mu near the root.
  EXPECT_NEAR(parameters[0].value, low, 1e-5);
  EXPECT_NEAR(finalValue(result.stages[0], "x0"), 0.6, 1e-5);
  expectKeptToTheModes(c.library);
}

// Strict units and, for the starts that failed before, the units of the
// reference kind (they take a state in any mode).
INSTANTIATE_TEST_SUITE_P(
    Units, UnitInItsModes,
    ::testing::Values(
        UnitCase{"vanderpol_strict", "vanderpol_strict", Start::EXACT,
                 UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_strict", "vanderpol_strict", Start::EXACT,
                 UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_approx_strict", "vanderpol_approx_strict", Start::APPROX,
                 UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_approx_strict", "vanderpol_approx_strict", Start::APPROX,
                 UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_calculated_strict", "vanderpol_calculated_strict", Start::CALCULATED,
                 UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_calculated_strict", "vanderpol_calculated_strict", Start::CALCULATED,
                 UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_no_initial_strict", "vanderpol_calculated_strict", Start::CALCULATED,
                 UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_no_initial_strict", "vanderpol_calculated_strict", Start::CALCULATED,
                 UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_approx", "vanderpol_approx", Start::APPROX,
                 UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_calculated", "vanderpol_calculated", Start::CALCULATED,
                 UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_no_initial", "vanderpol_calculated", Start::CALCULATED,
                 UserInput::IntegratorInput::LUMO}),
    caseName);

// ------------------------------------------------ given starts

// A start value the call gives x0, as an INITIAL parameter: x(2) as the
// truth from (1.5, 0) at mu = 1, whatever the unit started x0 from. An
// approx x0 takes it as the unit's guess (the unit keeps it); an exact one
// in initialization mode; a calculated one, and one with neither `initial`
// nor a start, through fmi2SetContinuousStates after the initialization. A
// unit without fmi2SetContinuousStates takes an approx x0 as its guess all
// the same, as every unit took a value given to an approx state before.
class GivenStart : public FmuModesTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(GivenStart, IsTheStateTheStageStartsFrom) {
  const UnitCase& c = GetParam();
  UserInput::Input input = vanDerPol(unit(c.unit), c.integrator, 1.0);
  input.stages[0].integrator.parameters.push_back(call_test::initialValue("x0", 1.5));
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const State expected = truth({1.5, 0.0}, 1.0);
  EXPECT_NEAR(stateOf(result.stages[0], "x0").grid.values.front(), 1.5, 1e-12);
  EXPECT_NEAR(finalValue(result.stages[0], "x0"), expected[0], kTrajectoryTolerance);
  EXPECT_NEAR(finalValue(result.stages[0], "x1"), expected[1], kTrajectoryTolerance);
  EXPECT_EQ(calls(c.library, fmutest::kVdpRefused), 0);
}

// d x(2) / d x0(0) of a given start with sensitivities: the start moves the
// state the stage starts from, whoever would have started it.
TEST_P(GivenStart, CarriesTheSensitivitiesOfTheGivenValue) {
  const UnitCase& c = GetParam();
  UserInput::Input input = vanDerPol(unit(c.unit), c.integrator, 1.0);
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.stages[0].integrator.parameters = {call_test::initialWithSensitivity("x0", 1.5),
                                           muParameter(1.0, 0.5, 2.0)};
  input.stages[0].optimizer.constraints = {call_test::unboundedEndpoint("x0")};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const double step = 1e-5;
  const double expected =
      (truth({1.5 + step, 0.0}, 1.0)[0] - truth({1.5 - step, 0.0}, 1.0)[0]) / (2 * step);
  EXPECT_NEAR(call_test::endSensitivity(result, "x0", 0, "x0"), expected, kSensitivityTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Units, GivenStart,
    ::testing::Values(
        UnitCase{"vanderpol_approx_without_setter", "vanderpol_approx_without_setter",
                 Start::APPROX, UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_approx_without_setter", "vanderpol_approx_without_setter",
                 Start::APPROX, UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_strict", "vanderpol_strict", Start::EXACT,
                 UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_approx_strict", "vanderpol_approx_strict", Start::APPROX,
                 UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_calculated_strict", "vanderpol_calculated_strict", Start::CALCULATED,
                 UserInput::IntegratorInput::LUMO},
        UnitCase{"vanderpol_calculated_strict", "vanderpol_calculated_strict", Start::CALCULATED,
                 UserInput::IntegratorInput::IDAS},
        UnitCase{"vanderpol_no_initial_strict", "vanderpol_calculated_strict", Start::CALCULATED,
                 UserInput::IntegratorInput::LUMO}),
    caseName);

// ------------------------------------------------ inputs that change

// mu piecewise constant, 0.8 on [0, 1) and 1.6 on [1, 2], on a unit that
// takes mu in event mode only (a discrete input): the stage enters event
// mode again where mu changes. x0(0) = 2 mu at the first value; x(2) is the
// truth run on in two pieces.
class ChangingInput : public FmuModesTest, public ::testing::WithParamInterface<Integrator> {};

TEST_P(ChangingInput, IsSetInEventModeAgain) {
  UserInput::Input input = vanDerPol(unit("vanderpol_calculated_strict"), GetParam(), 1.0);
  input.stages[0].integrator.parameters = {call_test::piecewiseConstant("mu", {0.8, 1.6})};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const State expected = truth(truth({1.6, 0.0}, 0.8, 1.0), 1.6, 1.0);
  EXPECT_NEAR(finalValue(result.stages[0], "x0"), expected[0], kTrajectoryTolerance);
  EXPECT_NEAR(finalValue(result.stages[0], "x1"), expected[1], kTrajectoryTolerance);
  expectKeptToTheModes("vanderpol_calculated_strict");
  EXPECT_GE(calls("vanderpol_calculated_strict", fmutest::kVdpEnterEventMode), 1);
}

INSTANTIATE_TEST_SUITE_P(Integrators, ChangingInput,
                         ::testing::Values(UserInput::IntegratorInput::LUMO,
                                           UserInput::IntegratorInput::IDAS),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return integratorName(info.param);
                         });

// ------------------------------------------------ discrete inputs beside continuous ones

// A discrete input beside a continuous one: vanderpol_control has mu
// (discrete, refused in continuous-time mode) and the control u
// (continuous), der(x1) = mu (1 - x0^2) x1 - x0 + u. Ipopt finds the least
// x1(2) with x0(2) >= 0.6, u piecewise constant on 4 intervals in [-1, 1]
// and mu in [0.5, 2] constant; in single shooting over one stage, and in
// multiple shooting over two stages of duration 1 (u on 2 intervals each,
// mu of each stage its own). Wherever u moves and mu does not, only u may
// be set, and in continuous-time mode; mu, which moves only between the
// optimizer's iterations, goes in where the unit restarts at the stage's
// start (initialization mode) or in event mode, never in continuous-time
// mode. The
// unit refuses nothing then (it counts what FMI 2.0 forbids: mu set in
// continuous-time mode, a state set by fmi2SetReal after the
// initialization), and the call costs the residual evaluations of the same
// unit whose mu is a continuous input it takes in continuous-time mode
// (vanderpol_control_continuous_mu), within 5 %, at the same optimum.
struct DiscreteInputCase {
  const char* label;
  UserInput::Input::RunningMode mode;
  Integrator integrator;
};

void PrintTo(const DiscreteInputCase& c, std::ostream* os) {
  *os << c.label;
}

class DiscreteInput : public FmuModesTest, public ::testing::WithParamInterface<DiscreteInputCase> {
 protected:
  // The problem over the unit at `path`.
  static UserInput::Input problem(const std::string& path, const DiscreteInputCase& c) {
    const bool shooting = c.mode == UserInput::Input::MULTIPLE_SHOOTING;
    const int stages = shooting ? 2 : 1;
    UserInput::Input input = vanDerPol(path, c.integrator, 1.0);
    input.runningMode = c.mode;
    UserInput::StageInput stage = input.stages[0];
    stage.integrator.duration.value = kDuration / stages;
    Parameter u = call_test::piecewiseConstant("u", std::vector<double>(4 / stages, 0.0));
    u.lowerBound = -1.0;
    u.upperBound = 1.0;
    stage.integrator.parameters = {muParameter(1.0, 0.5, 2.0), u};
    input.stages.assign(static_cast<std::size_t>(stages), stage);
    for (int k = 0; k + 1 < stages; ++k)
      input.stages[static_cast<std::size_t>(k)].mapping.fullStateMapping = true;
    UserInput::StageInput& last = input.stages.back();
    last.treatObjective = true;
    last.optimizer.objective =
        UserInput::ConstraintInput("x1", UserInput::ConstraintInput::ENDPOINT);
    last.optimizer.constraints = {call_test::endpointAtLeast("x0", 0.6)};
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-8"}};
    return input;
  }
};

TEST_P(DiscreteInput, IsSetInEventModeOnlyAtTheCostOfAContinuousOne) {
  const DiscreteInputCase& c = GetParam();
  const std::string discretePath = unit("vanderpol_control");
  const std::string discreteUnpacked = unpacked;
  auto discreteLogger = std::make_shared<JournalLogger>();
  UserInput::Input discrete = problem(discretePath, c);
  const UserOutput::Output discreteResult = runTevo(discrete, discreteLogger);

  auto continuousLogger = std::make_shared<JournalLogger>();
  UserInput::Input continuous = problem(unit("vanderpol_control_continuous_mu"), c);
  const UserOutput::Output continuousResult = runTevo(continuous, continuousLogger);

  ASSERT_EQ(continuousResult.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
      << continuousLogger->journal->text(kMainLog);
  ASSERT_EQ(discreteResult.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
      << discreteLogger->journal->text(kMainLog);
  EXPECT_NEAR(discreteResult.optimizerOutput.objVal, continuousResult.optimizerOutput.objVal, 1e-8);
  EXPECT_EQ(fmutest::vanDerPolCalls(discreteUnpacked, "vanderpol_control", fmutest::kVdpRefused),
            0);
  EXPECT_EQ(fmutest::vanDerPolCalls(discreteUnpacked, "vanderpol_control",
                                    fmutest::kVdpMuSetInContinuousTime),
            0);
  EXPECT_EQ(fmutest::vanDerPolCalls(discreteUnpacked, "vanderpol_control",
                                    fmutest::kVdpStateSetRealAfterInitialization),
            0);
  const double residuals = discreteLogger->getRhsCalls();
  const double continuousResiduals = continuousLogger->getRhsCalls();
  EXPECT_LE(residuals, 1.05 * continuousResiduals);
  EXPECT_GE(residuals, continuousResiduals / 1.05);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DiscreteInput,
    ::testing::Values(DiscreteInputCase{"SingleShootingLumo", UserInput::Input::SINGLE_SHOOTING,
                                        UserInput::IntegratorInput::LUMO},
                      DiscreteInputCase{"SingleShootingIdas", UserInput::Input::SINGLE_SHOOTING,
                                        UserInput::IntegratorInput::IDAS},
                      DiscreteInputCase{"MultipleShootingLumo", UserInput::Input::MULTIPLE_SHOOTING,
                                        UserInput::IntegratorInput::LUMO}),
    [](const ::testing::TestParamInfo<DiscreteInputCase>& info) {
      return std::string(info.param.label);
    });

// A unit that describes mu as a continuous input, which FMI 2.0 lets be set
// in continuous-time mode, and still refuses it there (it takes it as a
// parameter, as some units do): after that one refusal the stage sets mu
// in event mode, which channel 0 says once, with the unit's own words, and
// the call runs to the truth.
TEST_F(FmuModesTest, AUnitThatRefusesAContinuousInputTakesItInEventMode) {
  const std::string path = unit("vanderpol_continuous_mu");
  UserInput::Input input = vanDerPol(path, UserInput::IntegratorInput::LUMO, 1.0);
  input.stages[0].integrator.parameters = {call_test::piecewiseConstant("mu", {0.8, 1.6})};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const State expected = truth(truth({2.0, 0.0}, 0.8, 1.0), 1.6, 1.0);
  EXPECT_NEAR(finalValue(result.stages[0], "x0"), expected[0], kTrajectoryTolerance);
  EXPECT_NEAR(finalValue(result.stages[0], "x1"), expected[1], kTrajectoryTolerance);
  EXPECT_EQ(calls("vanderpol_approx", fmutest::kVdpRefused), 1);
  EXPECT_EQ(calls("vanderpol_approx", fmutest::kVdpAfterFatal), 0);
  EXPECT_EQ(calls("vanderpol_approx", fmutest::kVdpStateSetRealAfterInitialization), 0);
  const std::string notice =
      "Tevo FMI Loader: The FMU '" + fs::absolute(path).lexically_normal().string() +
      "' refused its continuous input 'mu' in continuous-time mode, where FMI 2.0 lets it be set "
      "(FMI status 'error' in function: fmi2_import_set_real\nThe unit logged: Variable mu can "
      "only be set after instantiation, in initialization mode or event mode.)\nTevo sets the "
      "unit's inputs in event mode from now on, entering event mode wherever one changes.";
  EXPECT_EQ(logger->journal->count(kMainLog, notice), 1) << logger->journal->text(kMainLog);
  EXPECT_EQ(logger->journal->count(kMainLog, "refused its continuous input"), 1);
}

// ------------------------------------------------ fmi2SetContinuousStates that fails

// The text a call logs on channel 0 when the unit at `path` does not take
// the point (x0, x1; mu) of an evaluation: `failure` the status line and
// the unit's messages.
std::string pointNotTaken(const std::string& path, const std::string& point,
                          const std::string& failure) {
  return "Tevo FMI Loader: The FMU '" + fs::absolute(path).lexically_normal().string() +
         "' did not take the point of an evaluation (" + point + "): " + failure;
}

// What follows the refusal of fmi2SetContinuousStates by the van der Pol
// units in that text.
const std::string kSetterRefused =
    "FMI status 'error' in function: fmi2_import_set_continuous_states\nThe unit logged: "
    "fmi2SetContinuousStates is not supported by this unit.\nFMI 2.0 gives no other call that "
    "moves a continuous state after the unit's initialization, so Tevo cannot evaluate this "
    "unit where its states move.";

// A given start x0(0) = 1.5 that the unit must take through
// fmi2SetContinuousStates (it calculates x0(0) = 2 mu = 2 itself) and does
// not: the call fails before the stage runs, naming the unit, the state,
// its value, the call and what the unit logged, on channel 0, where the
// stage restarts the unit at its start. No other call sets the state: FMI 2.0 gives
// none. After fmi2Fatal no call reaches the unit, neither fmi2Reset nor
// fmi2FreeInstance when the model goes.
struct RefusingSetterCase {
  const char* label;
  const char* unit;
  bool fatal;
};

void PrintTo(const RefusingSetterCase& c, std::ostream* os) {
  *os << c.label;
}

class RefusingSetter : public FmuModesTest,
                       public ::testing::WithParamInterface<RefusingSetterCase> {};

TEST_P(RefusingSetter, FailsAGivenStartNamingTheUnitTheStateAndTheCall) {
  const RefusingSetterCase& c = GetParam();
  const std::string path = unit(c.unit);
  UserInput::Input input = vanDerPol(path, UserInput::IntegratorInput::LUMO, 1.0);
  input.stages[0].integrator.parameters.push_back(call_test::initialValue("x0", 1.5));
  auto logger = std::make_shared<JournalLogger>();
  UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const std::string expected =
      "Tevo FMI Loader: The FMU '" + fs::absolute(path).lexically_normal().string() +
      "' did not take the start value 1.5 of its state 'x0' (it calculated 2 itself) through "
      "fmi2SetContinuousStates: " +
      (c.fatal ? "FMI status 'fatal' in function: fmi2_import_set_continuous_states\nThe unit "
                 "logged: The state vector corrupted the unit."
               : "FMI status 'error' in function: fmi2_import_set_continuous_states\nThe unit "
                 "logged: fmi2SetContinuousStates is not supported by this unit.");
  EXPECT_EQ(logger->journal->count(kMainLog, expected), 1) << logger->journal->text(kMainLog);

  fmutest::HeldVanDerPolLibrary library(unpacked, c.unit);
  EXPECT_EQ(library.calls(fmutest::kVdpSetContinuousStates), 1);
  EXPECT_EQ(library.calls(fmutest::kVdpStateSetRealAfterInitialization), 0);
  const long resets = library.calls(fmutest::kVdpReset);
  input.stages[0].esoPtr.reset();
  EXPECT_EQ(library.calls(fmutest::kVdpAfterFatal), 0);
  EXPECT_EQ(library.calls(fmutest::kVdpReset), resets);
  EXPECT_EQ(library.calls(fmutest::kVdpFreeInstance), c.fatal ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Units, RefusingSetter,
                         ::testing::Values(RefusingSetterCase{"Error", "vanderpol_refusing_setter",
                                                              false},
                                           RefusingSetterCase{"Fatal", "vanderpol_fatal_setter",
                                                              true}),
                         [](const ::testing::TestParamInfo<RefusingSetterCase>& info) {
                           return std::string(info.param.label);
                         });

// A unit whose fmi2SetContinuousStates answers fmi2Error, in a call that
// gives no start (x0(0) = 2 mu, its own): where the integration first moves
// the states, the unit refuses them, and the call fails naming the unit, the
// point, the call and what the unit logged. FMI 2.0 gives no other way to
// move a state after the initialization: no fmi2SetReal of a state follows,
// nor a second fmi2SetContinuousStates.
TEST_F(FmuModesTest, AUnitThatRefusesTheSetterFailsWhereItsStatesMove) {
  const std::string path = unit("vanderpol_refusing_setter");
  UserInput::Input input = vanDerPol(path, UserInput::IntegratorInput::IDAS, 1.0);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const std::string text = logger->journal->text(kMainLog);
  const std::string start = pointNotTaken(path, "states x0 = ", "");
  const std::size_t at = text.find(start.substr(0, start.size() - 3));
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("): " + kSetterRefused, at), std::string::npos) << text;
  EXPECT_EQ(logger->journal->count(kMainLog, kSetterRefused), 1) << text;
  EXPECT_EQ(calls("vanderpol_refusing_setter", fmutest::kVdpSetContinuousStates), 1);
  EXPECT_EQ(calls("vanderpol_refusing_setter", fmutest::kVdpStateSetRealAfterInitialization), 0);
}

// A unit whose fmi2SetContinuousStates answers fmi2Fatal, in a call that
// moves its states: the first evaluation that sets them ends the unit; the
// call fails with the unit's word on channel 0, and nothing is called after.
TEST_F(FmuModesTest, AFatalAnswerEndsTheCallAndEveryCallOnTheUnit) {
  const std::string unitPath = unit("vanderpol_fatal_setter");
  UserInput::Input input = vanDerPol(unitPath, UserInput::IntegratorInput::LUMO, 1.0);
  auto logger = std::make_shared<JournalLogger>();
  UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const std::string text = logger->journal->text(kMainLog);
  const std::string start = "Tevo FMI Loader: The FMU '" +
                            fs::absolute(unitPath).lexically_normal().string() +
                            "' did not take the point of an evaluation (states x0 = ";
  const std::string end =
      "): FMI status 'fatal' in function: fmi2_import_set_continuous_states\nThe unit logged: "
      "The state vector corrupted the unit.\n";
  const std::size_t at = text.find(start);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(end, at), std::string::npos) << text;
  fmutest::HeldVanDerPolLibrary library(unpacked, "vanderpol_fatal_setter");
  EXPECT_EQ(library.calls(fmutest::kVdpSetContinuousStates), 1);
  input.stages[0].esoPtr.reset();
  EXPECT_EQ(library.calls(fmutest::kVdpAfterFatal), 0);
  EXPECT_EQ(library.calls(fmutest::kVdpFreeInstance), 0);
}

// Units whose fmi2SetContinuousStates crashes the process, never returns,
// answers fmi2Fatal or takes 3 s, in calls that never need it: loaded,
// converted and simulated at their equilibrium (mu = 0, so x0(0) = 2 mu = 0
// and x1(0) = 0), where no evaluation moves a state. Each call runs in a
// child process that must end on its own within 20 s with the equilibrium
// and without a call of the setter (which would have taken 3 s, crashed the
// child, hung it or ended the unit).
class SetterNobodyNeeds : public FmuModesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SetterNobodyNeeds, IsNotCalled) {
  const std::string path = unit(GetParam());
  UserInput::Input input = vanDerPol(path, UserInput::IntegratorInput::LUMO, 0.0);
  input.stages[0].integrator.parameters = {muParameter(0.0, -1.0, 2.0)};
  EXPECT_EXIT(
      {
        alarm(20);
        const UserOutput::Output result = runTevo(input, call_test::quietLogger());
        const bool ran = result.stages.size() == 1u &&
                         finalValue(result.stages[0], "x0") == 0.0 &&
                         finalValue(result.stages[0], "x1") == 0.0 &&
                         calls(GetParam(), fmutest::kVdpSetContinuousStates) == 0;
        std::_Exit(ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Units, SetterNobodyNeeds,
                         ::testing::Values("vanderpol_crashing_setter", "vanderpol_hanging_setter",
                                           "vanderpol_fatal_setter", "vanderpol_slow_setter"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name.erase(0, std::string("vanderpol_").size());
                           name.erase(name.find('_'));
                           return name;
                         });

// ------------------------------------------------ a unit that lacks the setter

// vanderpol_calculated_without_setter calculates x0(0) = 2 mu and lacks
// fmi2SetContinuousStates: a call that gives x0 a start is refused at
// conversion, naming the unit, the state, where the value comes from and
// what works instead; that advice, followed, gives a call that runs. Multiple
// shooting gives a later stage the start values single shooting gives it (a
// start of its own of each state the mapping hands over), so the advice is
// the same, and followed there it runs too: a chain that hands the unit
// nothing runs under multiple shooting.
class UnitWithoutTheSetter : public FmuModesTest {
 protected:
  // vanderpol (x0 exact) for 2 s, then the unit without the setter.
  UserInput::Input chain(UserInput::Input::RunningMode mode, bool mapped) {
    UserInput::Input first = vanDerPol(unit("vanderpol"), UserInput::IntegratorInput::LUMO, 1.0);
    const std::string second = unit("vanderpol_calculated_without_setter");
    UserInput::Input input = vanDerPol(second, UserInput::IntegratorInput::LUMO, 1.0);
    input.stages.insert(input.stages.begin(), first.stages.front());
    if (mapped)
      input.stages[0].mapping.stateNameMapping = {{"x0", "x0"}, {"x1", "x1"}};
    input.runningMode = mode;
    if (mode != UserInput::Input::SIMULATION) {
      input.stages[1].treatObjective = true;
      input.stages[1].optimizer.objective =
          UserInput::ConstraintInput("x1", UserInput::ConstraintInput::ENDPOINT);
      input.stages[1].optimizer.constraints = {call_test::unboundedEndpoint("x0")};
      input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
      input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"max_iter", "2"}};
    }
    return input;
  }
};

TEST_F(UnitWithoutTheSetter, IsRefusedAGivenStartWithAdviceThatWorks) {
  const std::string model = "exception thrown in input section\nThe FMU '" +
                            (directory / "vanderpol_calculated_without_setter.fmu").string() +
                            "' cannot take the start value of its state 'x0' that ";
  const std::string why =
      " gives: the unit calculates x0 itself in its initialization (initial=\"calculated\", or "
      "neither initial nor a start value) and does not export fmi2SetContinuousStates, the call "
      "FMI 2.0 gives to set it afterwards. ";
  const std::string other = "or export the unit again with fmi2SetContinuousStates.";
  const std::string mapping = "stages[0].mapping";
  const std::string leaveOut =
      " (with fullStateMapping, name the other states in stateNameMapping instead)";

  struct Call {
    const char* label;
    UserInput::Input refused;
    std::string message;
    UserInput::Input advised;
  };
  std::vector<Call> calls;
  {
    UserInput::Input refused = chain(UserInput::Input::SIMULATION, false);
    UserInput::Input advised = refused;
    refused.stages[1].integrator.parameters.push_back(call_test::initialValue("x0", 1.5));
    calls.push_back({"INITIAL", refused,
                     model + "the INITIAL parameter of stage 2 "
                             "(stages[1].integrator.parameters[1])" +
                         why +
                         "Remove that parameter and let the unit calculate it from its inputs "
                         "and exact states, " +
                         other,
                     advised});
  }
  {
    UserInput::Input refused = chain(UserInput::Input::SIMULATION, true);
    UserInput::Input advised = refused;
    advised.stages[0].mapping.stateNameMapping = {{"x1", "x1"}};
    calls.push_back({"mapping", refused,
                     model + "the mapping from stage 1 (" + mapping + ")" + why + "Leave x0 out of " +
                         mapping + leaveOut + ", so that the unit calculates it, " + other,
                     advised});
  }
  {
    UserInput::Input refused = chain(UserInput::Input::MULTIPLE_SHOOTING, true);
    UserInput::Input advised = refused;
    advised.stages[0].mapping.stateNameMapping = {{"x1", "x1"}};
    calls.push_back({"mapping under multiple shooting", refused,
                     model + "the mapping from stage 1 (" + mapping + ")" + why +
                         "Leave x0 out of " + mapping + leaveOut +
                         ", so that the unit calculates it, " + other,
                     advised});
  }
  {
    // Followed, the advice hands the unit nothing: the chain runs.
    UserInput::Input refused = chain(UserInput::Input::MULTIPLE_SHOOTING, false);
    UserInput::Input advised = refused;
    refused.stages[1].integrator.parameters.push_back(call_test::initialValue("x0", 1.5));
    calls.push_back({"INITIAL under multiple shooting", refused,
                     model +
                         "the INITIAL parameter of stage 2 "
                         "(stages[1].integrator.parameters[1])" +
                         why +
                         "Remove that parameter and let the unit calculate it from its inputs "
                         "and exact states, " +
                         other,
                     advised});
  }
  for (Call& call : calls) {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output refused = runTevo(call.refused, logger);
    EXPECT_TRUE(refused.stages.empty()) << call.label;
    const call_test::Journal& journal = *logger->journal;
    const std::size_t at = journal.find(kMainLog, "cannot take the start value");
    ASSERT_LT(at, journal.entries.size()) << call.label << ": " << journal.text(kMainLog);
    EXPECT_EQ(journal.entries[at].second, call.message) << call.label;

    auto advisedLogger = std::make_shared<JournalLogger>();
    const UserOutput::Output advised = runTevo(call.advised, advisedLogger);
    EXPECT_EQ(advised.stages.size(), 2u)
        << call.label << ", as advised: " << advisedLogger->journal->text(kMainLog);
  }
}

// Units whose fmi2SetContinuousStates is missing or answers fmi2Error (and
// logs why) load and run. The unit without the call runs a simulation that
// moves its states: it takes them by fmi2SetReal in event mode, which is
// said once on channel 0, nothing on standard error. The one that refuses
// the call sits at its equilibrium, mu = 0, where nothing needs it: not a
// word about it.
struct QuietCase {
  const char* unit;
  double mu;
  // What channel 0 says once of how the unit is driven; empty: nothing.
  std::string notice;
};

void PrintTo(const QuietCase& c, std::ostream* os) {
  *os << c.unit;
}

class QuietSetter : public FmuModesTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietSetter, SaysOnlyWhatItDoesInstead) {
  const std::string path = unit(GetParam().unit);
  UserInput::Input input = vanDerPol(path, UserInput::IntegratorInput::LUMO, GetParam().mu);
  input.stages[0].integrator.parameters = {muParameter(GetParam().mu, -1.0, 2.0)};
  auto logger = std::make_shared<JournalLogger>();
  ::testing::internal::CaptureStderr();
  const UserOutput::Output result = runTevo(input, logger);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_EQ(errors, "");
  const std::string& notice = GetParam().notice;
  const std::string unitName = fs::absolute(path).lexically_normal().string();
  EXPECT_EQ(logger->journal->count(kMainLog, "fmi2SetContinuousStates"), notice.empty() ? 0 : 1);
  if (!notice.empty()) {
    EXPECT_EQ(logger->journal->count(kMainLog, "Tevo FMI Loader: The FMU '" + unitName + notice), 1)
        << logger->journal->text(kMainLog);
  }
  const double mu = GetParam().mu;
  const State expected = truth({2.0 * mu, 0.0}, mu);
  EXPECT_NEAR(finalValue(result.stages[0], "x0"), expected[0], kTrajectoryTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Units, QuietSetter,
    ::testing::Values(
        QuietCase{"vanderpol_calculated_without_setter", 1.0,
                  "' does not export fmi2SetContinuousStates, which FMI 2.0 gives to set a "
                  "continuous state after the initialization: Tevo sets its states by "
                  "fmi2SetReal in event mode, which a unit that keeps to FMI 2.0 refuses."},
        QuietCase{"vanderpol_refusing_setter", 0.0, ""}),
    [](const ::testing::TestParamInfo<QuietCase>& info) {
      return std::string(info.param.unit).substr(std::string("vanderpol_").size());
    });

}  // namespace
