// Whole calls of runTevo on chains whose later stage initializes its model
// before it integrates: through an initial section (a Mavo model with an
// initial model) or through the unit's own initialization (an FMU). Every
// integration of a stage starts from the stage's own start values, the
// call's INITIAL parameters and the value the stage before hands over, and
// the model's initialization must neither replace the handed-over value nor
// run at another start than the one integrated from.
//
// Mavo chain: decay (x' = -p x, x(0) = 1, p a time-invariant parameter), x
//   continued as x of init_main (x' = -k x, y' = x - y, k = 1/2) with its
//   initial section init_section (x^3 = x0, y = 2 x). With a = e^-p handed
//   over, the section holds x(0) = a and gives y(0) = 2 a (and x0 = a^3), so
//     x(t) = a e^(-t/2),   y(t) = 2 a e^(-t/2)
//   (y = c e^(-t/2) solves y' = x - y for c = 2 a, which is y(0)), and
//     dx(1)/dp = -a e^(-1/2).
// FMU chain: tank (h' = q - h, h(0) = 1, q = 1/2 held by the unit) with h
//   continued as h of tank_rise (the same tank, its output the rise of the
//   level since the unit left its initialization, rise = h - h0). With m the
//   handed-over level, h(t) = 1/2 + (m - 1/2) e^-t and rise(t) = h(t) - m:
//   rise(0) = 0 in every integration that starts the unit at m.
// FMUs that start their level themselves, from their inflow in their
//   initialization, h(0) = 2 q: tank_calculated (h initial="calculated"),
//   tank_no_initial (h with neither `initial` nor a start value, which FMI
//   2.0 reads as calculated), tank_approx (h initial="approx", start 1/2,
//   solved for), and tank_refusing_states (as tank_calculated, but it
//   answers fmi2SetContinuousStates with an error). From its own start,
//   h(t) = q + q e^-t; from a given h0, h(t) = q + (h0 - q) e^-t; y = 2 h.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;
using call_test::expectSameTrajectories;
using call_test::finalValue;
using call_test::kTrajectoryTolerance;
using call_test::quietLogger;
using call_test::stateOf;
using Parameter = UserInput::ParameterInput;

// Forward sensitivities are integrated with the states and controlled to
// the same tolerances; their global error stays within this.
constexpr double kSensitivityTolerance = 1e-4;

// The decay's parameter in the Mavo chain, and the level the FMU chain's
// first stage hands over (h(1) of the tank with q = 1/2 held).
constexpr double kDecayRate = 0.5;
const double kHandedOverLevel = 0.5 + 0.5 * std::exp(-1.0);

// A stage whose objective does not count, as in a simulation.
UserInput::StageInput stageWithoutObjective(const std::string& model, bool fmu) {
  UserInput::StageInput stage = call_test::stageOver(model, fmu);
  stage.treatObjective = false;
  return stage;
}

// A time-invariant parameter in [0.1, 2] with sensitivities.
Parameter timeInvariant(const std::string& name, double value) {
  return call_test::timeInvariant(name, value, 0.1, 2.0);
}

// ------------------------------------------------ the Mavo chain

// decay with p, x handed over to init_main with its initial section.
UserInput::Input sectionChain(UserInput::Input::RunningMode mode, double p) {
  UserInput::StageInput first = stageWithoutObjective(kit_test::libraryPath("decay"), false);
  first.integrator.parameters = {timeInvariant("p", p)};
  first.mapping.stateNameMapping = {{"x", "x"}};
  UserInput::StageInput second = stageWithoutObjective(kit_test::libraryPath("init_main"), false);
  second.eso.initialModel = kit_test::libraryPath("init_section");
  // The stage's own parameter k at its model value: a stage reports the
  // earlier stages' parameters beside its own.
  second.integrator.parameters = {timeInvariant("k", 0.5)};
  // What a sensitivity integration reports on: both states at the end.
  second.treatObjective = true;
  second.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput y("y", UserInput::ConstraintInput::ENDPOINT);
  y.lowerBound = -10.0;
  y.upperBound = 10.0;
  second.optimizer.constraints = {y};
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {first, second};
  input.finalIntegration = false;
  return input;
}

// Stage 2 of the Mavo chain as its analytic solution says, for a = e^-p.
void expectSectionStage(const UserOutput::Output& result, double p, const std::string& call) {
  ASSERT_EQ(result.stages.size(), 2u) << call;
  const UserOutput::StageOutput& second = result.stages[1];
  const double a = std::exp(-p);
  const double decay = std::exp(-0.5);
  EXPECT_NEAR(stateOf(second, "x").grid.values.front(), a, kTrajectoryTolerance) << call;
  EXPECT_NEAR(stateOf(second, "y").grid.values.front(), 2.0 * a, kTrajectoryTolerance) << call;
  EXPECT_NEAR(finalValue(second, "x"), a * decay, kTrajectoryTolerance) << call;
  EXPECT_NEAR(finalValue(second, "y"), 2.0 * a * decay, kTrajectoryTolerance) << call;
}

// d(state)(end of stage 2)/dp from stage 2's record of the first stage's
// parameter p (carried into the later stage with its cross-stage columns).
double endSensitivity(const UserOutput::StageOutput& stage, const std::string& state) {
  for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters) {
    if (parameter.name != "p" || parameter.grids.empty()) continue;
    const std::vector<UserOutput::FirstSensitivityOutput>& tables =
        parameter.grids.front().firstSensitivities;
    if (tables.empty()) break;
    // The carried record holds the one column of p alone.
    const UserOutput::FirstSensitivityOutput& end = tables.back();
    const auto row = end.mapConstrRows.find(state);
    if (row == end.mapConstrRows.end() || end.mapParamsCols.size() != 1u) break;
    const std::vector<double>& values = end.values.at(static_cast<std::size_t>(row->second));
    if (values.size() != 1u) break;
    return values.front();
  }
  throw std::runtime_error("stage records no sensitivity of " + state + " with respect to p");
}

TEST(HandedOverStartThroughAnInitialSection, IsKeptInASimulationOnEveryCall) {
  const UserInput::Input input = sectionChain(UserInput::Input::SIMULATION, kDecayRate);
  const UserOutput::Output first = runTevo(input, quietLogger());
  expectSectionStage(first, kDecayRate, "first call");
  const UserOutput::Output second = runTevo(input, quietLogger());
  expectSectionStage(second, kDecayRate, "second call");
  expectSameTrajectories(first, second);
}

// The sensitivities of the later stage's state with respect to the first
// stage's parameter follow the handed-over value: analytic, and the central
// difference of two simulations through the same call.
TEST(HandedOverStartThroughAnInitialSection, CarriesTheSensitivitiesOfTheStageBefore) {
  const UserInput::Input input =
      sectionChain(UserInput::Input::SENSITIVITY_INTEGRATION, kDecayRate);
  // Central difference of x(1) of stage 2 at p +- h: truncation h^2 / 6 |x'''|
  // is far below the integration error, which the division by 2 h magnifies
  // to about kTrajectoryTolerance / h.
  const double h = 1e-2;
  const double differenceTolerance = kTrajectoryTolerance / h;
  auto endOfSecondStage = [](double p) {
    const UserOutput::Output run =
        runTevo(sectionChain(UserInput::Input::SIMULATION, p), quietLogger());
    return finalValue(run.stages.at(1), "x");
  };
  const double difference = (endOfSecondStage(kDecayRate + h) - endOfSecondStage(kDecayRate - h)) /
                            (2.0 * h);
  const double exact = -std::exp(-kDecayRate) * std::exp(-0.5);
  EXPECT_NEAR(difference, exact, differenceTolerance);

  for (const char* call : {"first call", "second call"}) {
    const UserOutput::Output result = runTevo(input, quietLogger());
    expectSectionStage(result, kDecayRate, call);
    ASSERT_EQ(result.stages.size(), 2u);
    const double sensitivity = endSensitivity(result.stages[1], "x");
    EXPECT_NEAR(sensitivity, exact, kSensitivityTolerance) << call;
    EXPECT_NEAR(sensitivity, difference, differenceTolerance) << call;
  }
}

// A value handed over into y, which the section's y = 2 x ties to x while
// x^3 = x0 fixes x already, over-determines the section as a given y does:
// the call says so, and names the handed-over value that the user never
// gave, instead of starting the stage from another y than the one handed
// over.
TEST(HandedOverStartThroughAnInitialSection, ThatOverDeterminesItIsNamed) {
  UserInput::Input input = sectionChain(UserInput::Input::SIMULATION, kDecayRate);
  input.stages[0].mapping.stateNameMapping = {{"x", "y"}};
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  const std::string expected =
      "MetaDataException: An error occurred while setting initial values. This error probably "
      "has its origin in the initial section of the model. If any initial equation contains any "
      "parameters, following restrictions are made:\n"
      "1. Each equation must have at least one degree of freedom. Do not specify initial value "
      "parameter and all controls of an initial equation at the same time\n"
      "2. The equations containing parameters must be explicitly solvable.\n"
      "The initial values of y were handed over by the stage before and are held fixed as given "
      "ones.\n";
  const call_test::Journal& journal = *logger->journal;
  const std::size_t at = journal.find(call_test::kMainLog, "An error occurred while setting");
  ASSERT_LT(at, journal.entries.size()) << journal.text(call_test::kMainLog);
  EXPECT_EQ(journal.entries[at].second, expected);
  for (const UserOutput::StageOutput& stage : result.stages)
    for (const UserOutput::StateOutput& state : stage.integrator.states)
      EXPECT_NE(state.name, "y") << "no trajectory of a stage that could not start";
}

// ------------------------------------------------ the FMU chain

class UnitInitialization : public fmutest::FmuDirectoryTest {
 protected:
  // tank, its level handed over to tank_rise.
  UserInput::Input riseChain() const {
    UserInput::StageInput first = stageWithoutObjective(copyFixture("tank"), true);
    first.mapping.stateNameMapping = {{"h", "h"}};
    UserInput::StageInput second = stageWithoutObjective(copyFixture("tank_rise"), true);
    UserInput::Input input;
    input.runningMode = UserInput::Input::SIMULATION;
    input.stages = {first, second};
    input.finalIntegration = false;
    return input;
  }
};

// The tank_rise stage that starts at the level m, as its analytic solution
// says: h(0) = m, rise(0) = 0, h(1) = 1/2 + (m - 1/2) e^-1, rise = h - m.
void expectRiseStage(const UserOutput::StageOutput& stage, double m, const std::string& call) {
  const double end = 0.5 + (m - 0.5) * std::exp(-1.0);
  EXPECT_NEAR(stateOf(stage, "h").grid.values.front(), m, kTrajectoryTolerance) << call;
  EXPECT_NEAR(stateOf(stage, "rise").grid.values.front(), 0.0, kTrajectoryTolerance) << call;
  EXPECT_NEAR(finalValue(stage, "h"), end, kTrajectoryTolerance) << call;
  EXPECT_NEAR(finalValue(stage, "rise"), end - m, kTrajectoryTolerance) << call;
}

TEST_F(UnitInitialization, OfALaterStageStartsAtTheHandedOverValueOnEveryCall) {
  const UserInput::Input input = riseChain();
  const UserOutput::Output first = runTevo(input, quietLogger());
  ASSERT_EQ(first.stages.size(), 2u);
  expectRiseStage(first.stages[1], kHandedOverLevel, "first call");
  const UserOutput::Output second = runTevo(input, quietLogger());
  ASSERT_EQ(second.stages.size(), 2u);
  expectRiseStage(second.stages[1], kHandedOverLevel, "second call");
  expectSameTrajectories(first, second);
}

// A level given as INITIAL parameter on one call and not on the next: the
// unit starts at the level each call integrates from.
TEST_F(UnitInitialization, StartsAtTheInitialValueOfTheCall) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stageWithoutObjective(copyFixture("tank_rise"), true)};
  input.stages[0].integrator.parameters = {call_test::initialValue("h", 2.0)};
  input.finalIntegration = false;
  const UserOutput::Output given = runTevo(input, quietLogger());
  ASSERT_EQ(given.stages.size(), 1u);
  expectRiseStage(given.stages[0], 2.0, "with h(0) = 2");

  input.stages[0].integrator.parameters.clear();
  const UserOutput::Output own = runTevo(input, quietLogger());
  ASSERT_EQ(own.stages.size(), 1u);
  expectRiseStage(own.stages[0], 1.0, "with the unit's own h(0) = 1");
}

// A host that runs an optimization and then simulates a copy of its input
// (the copies share the loaded units) gets the simulation of a fresh input.
// The optimization: choose the first stage's inflow q in [0, 2] to minimise
// the first stage's output y(1) = 2 h(1) with h(1) >= 0.6 in the second
// stage. Both grow with the level m handed over, so the constraint is
// active: m = 1/2 + e (0.6 - 1/2), at q = (m - e^-1) / (1 - e^-1).
TEST_F(UnitInitialization, OfASimulationIsThatOfAFreshInputAfterAnOptimization) {
  UserInput::Input optimization = riseChain();
  optimization.runningMode = UserInput::Input::SINGLE_SHOOTING;
  Parameter q;
  q.name = "q";
  q.paramType = Parameter::PROFILE;
  q.lowerBound = 0.0;
  q.upperBound = 2.0;
  UserInput::ParameterGridInput grid(1, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values = {0.5};
  q.grids = {grid};
  optimization.stages[0].integrator.parameters = {q};
  optimization.stages[0].treatObjective = true;
  optimization.stages[0].optimizer.objective =
      UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  optimization.stages[1].optimizer.constraints = {call_test::endpointAtLeast("h", 0.6)};
  optimization.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  optimization.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  optimization.finalIntegration = true;

  const UserOutput::Output optimum = runTevo(optimization, quietLogger());
  ASSERT_EQ(optimum.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  ASSERT_EQ(optimum.stages.size(), 2u);
  const double m = 0.5 + std::exp(1.0) * 0.1;
  expectRiseStage(optimum.stages[1], m, "final integration");

  UserInput::Input simulation = optimization;
  simulation.runningMode = UserInput::Input::SIMULATION;
  simulation.finalIntegration = false;
  const UserOutput::Output afterOptimization = runTevo(simulation, quietLogger());
  ASSERT_EQ(afterOptimization.stages.size(), 2u);
  expectRiseStage(afterOptimization.stages[1], kHandedOverLevel, "simulation after optimization");

  UserInput::Input fresh = simulation;
  for (UserInput::StageInput& stage : fresh.stages) stage.esoPtr.reset();
  const UserOutput::Output loadedAnew = runTevo(fresh, quietLogger());
  expectSameTrajectories(loadedAnew, afterOptimization);
}

// ------------------------------------------------ units that start a state themselves

using Integrator = UserInput::IntegratorInput::IntegratorType;

// A unit whose h(0) = 2 q the unit gives in its initialization, and an
// integrator.
struct UnitStartCase {
  const char* unit;
  Integrator integrator;
};

void PrintTo(const UnitStartCase& c, std::ostream* os) {
  *os << c.unit << (c.integrator == UserInput::IntegratorInput::LUMO ? " Lumo" : " Idas");
}

class UnitStart : public fmutest::FmuDirectoryTest,
                  public ::testing::WithParamInterface<UnitStartCase> {
 protected:
  // The unit alone, its inflow q a time-invariant parameter.
  UserInput::Input unitAlone(double q) const {
    UserInput::StageInput stage = stageWithoutObjective(copyFixture(GetParam().unit), true);
    stage.integrator.parameters = {call_test::timeInvariant("q", q, 0.0, 2.0)};
    UserInput::Input input;
    input.runningMode = UserInput::Input::SIMULATION;
    input.stages = {stage};
    input.finalIntegration = false;
    input.integratorInput.type = GetParam().integrator;
    return input;
  }
};

// The stage starts from the level the unit calculated from the call's q,
// on every call, and not from the level the unit was loaded with (2 q at
// the unit's start value q = 1/2) or, for an approx level, its start value
// 1/2.
TEST_P(UnitStart, IsTheOneTheUnitCalculatedFromTheCallsInput) {
  for (double q : {0.8, 3.0}) {
    const UserInput::Input input = unitAlone(q);
    const UserOutput::Output first = runTevo(input, quietLogger());
    const UserOutput::Output second = runTevo(input, quietLogger());
    for (const UserOutput::Output* result : {&first, &second}) {
      ASSERT_EQ(result->stages.size(), 1u) << "q = " << q;
      const UserOutput::StageOutput& stage = result->stages[0];
      EXPECT_NEAR(stateOf(stage, "h").grid.values.front(), 2.0 * q, kTrajectoryTolerance);
      EXPECT_NEAR(stateOf(stage, "y").grid.values.front(), 4.0 * q, kTrajectoryTolerance);
      EXPECT_NEAR(finalValue(stage, "h"), q * (1.0 + std::exp(-1.0)), kTrajectoryTolerance)
          << "q = " << q;
    }
    expectSameTrajectories(first, second);
  }
}

// A fit of q: minimise y(1) = 2 h(1) with h(1) >= 1.2. h(1) = q (1 + e^-1)
// grows with q, so the constraint is active at q = 1.2 / (1 + e^-1).
TEST_P(UnitStart, LetsAFitOfTheInputConverge) {
  UserInput::Input input = unitAlone(0.5);
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.stages[0].treatObjective = true;
  input.stages[0].optimizer.objective =
      UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  input.stages[0].optimizer.constraints = {call_test::endpointAtLeast("h", 1.2)};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  input.integratorInput.integratorOptions = {{"relative tolerance", "1e-9"},
                                             {"absolute tolerance", "1e-9"}};
  const UserOutput::Output result = runTevo(input, quietLogger());
  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  ASSERT_EQ(result.stages.size(), 1u);
  const std::vector<UserOutput::ParameterOutput>& parameters =
      result.stages[0].integrator.parameters;
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_NEAR(parameters[0].value, 1.2 / (1.0 + std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(finalValue(result.stages[0], "h"), 1.2, 1e-6);
}

// A value the stage gives h replaces the one the unit calculated (FMI 2.0
// lets a continuous state be set after the initialization): as an INITIAL
// parameter, h(0) = 1.7 and h(1) = q + (1.7 - q) e^-1; handed over by a
// tank that held q = 1/2 from h = 1, h(0) = m = 1/2 + 1/2 e^-1 and
// h(1) = q + (m - q) e^-1, with q = 1/2 here too.
TEST_P(UnitStart, GivenByTheCallReplacesTheUnitsValue) {
  const double q = 0.5;
  const double e = std::exp(-1.0);
  UserInput::Input initial = unitAlone(q);
  initial.stages[0].integrator.parameters.push_back(call_test::initialValue("h", 1.7));
  UserInput::Input handedOver = unitAlone(q);
  UserInput::StageInput first = stageWithoutObjective(copyFixture("tank"), true);
  first.integrator.parameters = {call_test::timeInvariant("q", 0.5, 0.0, 2.0)};
  first.mapping.stateNameMapping = {{"h", "h"}};
  handedOver.stages.insert(handedOver.stages.begin(), first);
  const double m = 0.5 + 0.5 * e;
  const struct {
    const char* label;
    const UserInput::Input* input;
    double start;
  } calls[] = {{"INITIAL", &initial, 1.7}, {"handed over", &handedOver, m}};
  for (const auto& call : calls) {
    const UserOutput::Output result = runTevo(*call.input, quietLogger());
    ASSERT_EQ(result.stages.size(), call.input->stages.size()) << call.label;
    const UserOutput::StageOutput& stage = result.stages.back();
    EXPECT_NEAR(stateOf(stage, "h").grid.values.front(), call.start, kTrajectoryTolerance)
        << call.label;
    EXPECT_NEAR(stateOf(stage, "y").grid.values.front(), 2.0 * call.start, kTrajectoryTolerance)
        << call.label;
    EXPECT_NEAR(finalValue(stage, "h"), q + (call.start - q) * e, kTrajectoryTolerance)
        << call.label;
  }
}

// Two stages, tank (q1) then the unit (q2), h handed over: minimise
// y1(1) + y2(1) = 2 h1(1) + 2 h2(1) with h2(1) >= 1.2, q in [0, 2]. With
// h1(1) = q1 + (1 - q1) e^-1 and h2(1) = q2 + (h1(1) - q2) e^-1, the
// constraint is active and the objective 2 h1(1) + 2.4 falls with q1: the
// optimum is q1 = 0, h1(1) = e^-1, q2 = (1.2 - e^-2) / (1 - e^-1). Multiple
// shooting gives the unit's h a start value of its own at the second stage,
// which the continuity constraint ties to h1(1): it reaches the
// single-shooting optimum, with gradients from forward sensitivities and,
// with Lumo, from adjoints. Without a mapping the unit starts h from its own
// value, 2 q2, in both modes alike: h2(1) = q2 (1 + e^-1) = 1.2 at the
// optimum, q1 = 0 again.
TEST_P(UnitStart, OfALaterStageLetsMultipleShootingReachTheSingleShootingOptimum) {
  UserInput::StageInput first = stageWithoutObjective(copyFixture("tank"), true);
  first.integrator.parameters = {call_test::timeInvariant("q", 0.5, 0.0, 2.0)};
  UserInput::StageInput second = stageWithoutObjective(copyFixture(GetParam().unit), true);
  second.integrator.parameters = {call_test::timeInvariant("q", 0.5, 0.0, 2.0)};
  second.optimizer.constraints = {call_test::endpointAtLeast("h", 1.2)};
  for (UserInput::StageInput* stage : {&first, &second}) {
    stage->treatObjective = true;
    stage->optimizer.objective =
        UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  }
  UserInput::Input input;
  input.stages = {first, second};
  input.finalIntegration = false;
  input.integratorInput.type = GetParam().integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", "1e-9"},
                                             {"absolute tolerance", "1e-9"}};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-10"}};

  const double e = std::exp(-1.0);
  const double q2 = (1.2 - e * e) / (1.0 - e);
  const double q2Unmapped = 1.2 / (1.0 + e);
  const struct {
    const char* label;
    UserInput::Input::RunningMode mode;
    bool mapped;
    double q2, h2Start;
  } runs[] = {
      {"single shooting", UserInput::Input::SINGLE_SHOOTING, true, q2, e},
      {"multiple shooting with the mapping", UserInput::Input::MULTIPLE_SHOOTING, true, q2, e},
      {"single shooting without a mapping", UserInput::Input::SINGLE_SHOOTING, false, q2Unmapped,
       2.0 * q2Unmapped},
      {"multiple shooting without a mapping", UserInput::Input::MULTIPLE_SHOOTING, false,
       q2Unmapped, 2.0 * q2Unmapped}};
  std::vector<UserInput::IntegratorInput::IntegrationOrder> orders = {
      UserInput::IntegratorInput::FIRST_FORWARD};
  if (GetParam().integrator == UserInput::IntegratorInput::LUMO)
    orders.push_back(UserInput::IntegratorInput::FIRST_REVERSE);
  for (const auto order : orders) {
    for (const auto& run : runs) {
      UserInput::Input call = input;
      call.runningMode = run.mode;
      call.integratorInput.order = order;
      if (run.mapped)
        call.stages[0].mapping.stateNameMapping = {{"h", "h"}};
      const UserOutput::Output result = runTevo(call, quietLogger());
      SCOPED_TRACE(order == UserInput::IntegratorInput::FIRST_REVERSE ? "adjoints"
                                                                      : "forward sensitivities");
      ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK) << run.label;
      ASSERT_EQ(result.stages.size(), 2u) << run.label;
      const auto valueOf = [&](std::size_t stage, const std::string& name) {
        for (const UserOutput::ParameterOutput& p : result.stages[stage].integrator.parameters)
          if (p.name == name)
            return p.value;
        ADD_FAILURE() << run.label << ": no parameter " << name << " in stage " << stage + 1;
        return 0.0;
      };
      EXPECT_NEAR(valueOf(0, "q"), 0.0, 1e-6) << run.label;
      EXPECT_NEAR(valueOf(1, "q"), run.q2, 1e-6) << run.label;
      EXPECT_NEAR(stateOf(result.stages[1], "h").grid.values.front(), run.h2Start, 1e-6)
          << run.label;
      EXPECT_NEAR(finalValue(result.stages[1], "h"), 1.2, 1e-6) << run.label;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, UnitStart,
    ::testing::Values(UnitStartCase{"tank_calculated", UserInput::IntegratorInput::LUMO},
                      UnitStartCase{"tank_calculated", UserInput::IntegratorInput::IDAS},
                      UnitStartCase{"tank_no_initial", UserInput::IntegratorInput::LUMO},
                      UnitStartCase{"tank_no_initial", UserInput::IntegratorInput::IDAS},
                      UnitStartCase{"tank_approx", UserInput::IntegratorInput::LUMO},
                      UnitStartCase{"tank_approx", UserInput::IntegratorInput::IDAS}),
    [](const ::testing::TestParamInfo<UnitStartCase>& info) {
      std::string name = info.param.unit;
      name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
      return name + (info.param.integrator == UserInput::IntegratorInput::LUMO ? "Lumo" : "Idas");
    });

// tank_refusing_states calculates h(0) = 2 q and answers
// fmi2SetContinuousStates with an error. FMI 2.0 gives no other way to move
// a state after the initialization, so a call fails where h must move,
// naming the unit, the point and the call: from the unit's own start, where
// the integration first moves h; given a start value (the call's, or the one
// the stage before hands over), where the stage restarts the unit there.
// Nothing sets h by fmi2SetReal after the initialization. (A unit that does
// not export the call at all is refused at conversion instead:
// FmuModesCallsTest.cpp.)
class UnitThatRefusesStates : public fmutest::FmuDirectoryTest {
 protected:
  // The unit's copy, and the folder its load unpacks it into.
  std::string refusingUnit() {
    const std::string path = copyFixture("tank_refusing_states");
    unpacked =
        (directory / ("tank_refusing_states_unzip_" + FmiLoader::hashFmuFile(path))).string();
    return path;
  }
  // The start of the message on channel 0 and its end, after the value of h.
  static std::string messageStart(const std::string& path) {
    return "Tevo FMI Loader: The FMU '" + fs::absolute(path).lexically_normal().string() +
           "' did not take the point of an evaluation (states h = ";
  }
  static std::string messageEnd(double q) {
    std::ostringstream input;
    input.precision(17);
    input << q;
    return "; inputs q = " + input.str() +
           "): FMI status 'error' in function: fmi2_import_set_continuous_states\nFMI 2.0 gives "
           "no other call that moves a continuous state after the unit's initialization, so "
           "Tevo cannot evaluate this unit where its states move.";
  }
  std::string unpacked;
};

TEST_F(UnitThatRefusesStates, FailsWhereItsStatesMoveFromItsOwnStart) {
  const std::string path = refusingUnit();
  UserInput::StageInput stage = stageWithoutObjective(path, true);
  stage.integrator.parameters = {call_test::timeInvariant("q", 0.8, 0.0, 2.0)};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};
  input.finalIntegration = false;
  auto logger = std::make_shared<call_test::JournalLogger>();
  UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const call_test::Journal& journal = *logger->journal;
  const std::size_t at = journal.find(call_test::kMainLog, messageStart(path));
  ASSERT_LT(at, journal.entries.size()) << journal.text(call_test::kMainLog);
  const std::string& message = journal.entries[at].second;
  EXPECT_NE(message.find(messageEnd(0.8)), std::string::npos) << message;
  fmutest::HeldTankLibrary library(unpacked, "tank_refusing_states");
  input.stages[0].esoPtr.reset();
  EXPECT_EQ(library.calls(fmutest::kTankStateSetRealAfterInitialization), 0);
}

TEST_F(UnitThatRefusesStates, GivenAStartValueFailsTheCallNamingTheUnitThePointAndTheCall) {
  const std::string path = refusingUnit();
  UserInput::StageInput refusing = stageWithoutObjective(path, true);
  refusing.integrator.parameters = {call_test::timeInvariant("q", 0.5, 0.0, 2.0)};
  UserInput::StageInput tank = stageWithoutObjective(copyFixture("tank"), true);
  tank.integrator.parameters = {call_test::timeInvariant("q", 0.5, 0.0, 2.0)};

  UserInput::Input initial;
  initial.runningMode = UserInput::Input::SIMULATION;
  initial.finalIntegration = false;
  initial.stages = {refusing};
  initial.stages[0].integrator.parameters.push_back(call_test::initialValue("h", 2.0));
  UserInput::Input handedOver = initial;
  handedOver.stages = {tank, refusing};
  handedOver.stages[0].mapping.stateNameMapping = {{"h", "h"}};

  // The unit calculated h(0) = 2 q = 1; the tank before hands over its
  // h(1) = 1/2 + e^-1 / 2, as integrated. The unit refuses the given start
  // where the stage restarts it there, before anything evaluates it.
  const std::string start = "Tevo FMI Loader: The FMU '" +
                            fs::absolute(path).lexically_normal().string() +
                            "' did not take the start value ";
  const std::pair<const UserInput::Input*, double> calls[] = {{&initial, 2.0},
                                                              {&handedOver, kHandedOverLevel}};
  for (const auto& call : calls) {
    auto logger = std::make_shared<call_test::JournalLogger>();
    const UserOutput::Output result = runTevo(*call.first, logger);
    const call_test::Journal& journal = *logger->journal;
    const std::size_t at = journal.find(call_test::kMainLog, start);
    ASSERT_LT(at, journal.entries.size()) << journal.text(call_test::kMainLog);
    const std::string& message = journal.entries[at].second;
    const std::size_t end = message.find(" of its state 'h'");
    ASSERT_NE(end, std::string::npos) << message;
    EXPECT_NEAR(std::stod(message.substr(start.size(), end - start.size())), call.second,
                kTrajectoryTolerance)
        << message;
    EXPECT_EQ(message.substr(end),
              " of its state 'h' (it calculated 1 itself) through fmi2SetContinuousStates: FMI "
              "status 'error' in function: fmi2_import_set_continuous_states");
    EXPECT_LT(result.stages.size(), call.first->stages.size()) << "every stage ran";
  }
  fmutest::HeldTankLibrary library(unpacked, "tank_refusing_states");
  EXPECT_EQ(library.calls(fmutest::kTankStateSetRealAfterInitialization), 0);
}

}  // namespace
