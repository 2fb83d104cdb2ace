// Lumo's adjoint pass over FMU units whose modes change at events: every
// span the pass integrates again must run in the modes the forward pass
// ran it in, and bringing a unit back to those modes must not cost the
// square of its events where the unit can keep and take back its state.
//
// - clock_switch, x' = u - (1 + c) x, asks for an event after every step it
//   completes and switches c from 0 to 1 at the first such event at
//   t >= 1.3, leaving x as it was. With u = 0 the solution is linear in its
//   start: x(T) = lambda(t) x(t), lambda(t) = dx(T)/dx(t), and the
//   integration's own x(end) / x(t) (the forward pass's product of its
//   steps' factors) is the discrete adjoint's truth, as are the forward
//   sensitivities of the same steps.
// - clock_decay(_kept), x' = u - (1 + c) x with c = floor(t), raised by time
//   events at whole times: over [0, N + 0.5] the pass brings the unit back
//   to every one of its N events.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "ClockUnitCalls.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kLumo;
using call_test::kMainLog;
using Mode = UserInput::Input::RunningMode;
using Order = UserInput::IntegratorInput::IntegrationOrder;
constexpr auto kForward = UserInput::IntegratorInput::FIRST_FORWARD;
constexpr auto kAdjoint = UserInput::IntegratorInput::FIRST_REVERSE;
constexpr auto kSingle = UserInput::Input::SINGLE_SHOOTING;
constexpr auto kMultiple = UserInput::Input::MULTIPLE_SHOOTING;
constexpr double kTolerance = call_test::kClockCallTolerance;

// An inactive bound on the unit's counter c at the stage's end: an
// optimization needs a constraint, and x at the end is the objective.
UserInput::ConstraintInput counterBound() {
  return call_test::unboundedEndpoint("c");
}

// ------------------------------------------------ a mode switched inside a step

struct SwitchCase {
  const char* label;
  Mode mode;
  std::vector<double> durations;  // one stage per duration, x handed on
  unsigned intervals;             // of u (held at 0) in every stage
  double x0;
  const char* unit = "clock_switch";  // or the one that keeps its states
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.label;
}

// x(0) the decision variable and x at the last stage's end the objective,
// evaluated once by the Ipopt stand-in; the records' adjoints of x are
// lambda(t). Under multiple shooting only the last stage's adjoints are
// those of the objective (the stand-in's multipliers are 0).
class ModeSwitchAdjoints : public call_test::ClockUnitTest,
                           public ::testing::WithParamInterface<SwitchCase> {
 protected:
  UserInput::Input problem(const SwitchCase& c, Order order, const std::string& ipoptPath) {
    std::vector<UserInput::StageInput> stages;
    for (std::size_t i = 0; i < c.durations.size(); ++i) {
      UserInput::StageInput s = stage(c.unit, c.durations[i], 0.0, false);
      s.integrator.parameters = {
          call_test::piecewiseConstant("u", std::vector<double>(c.intervals, 0.0))};
      s.integrator.parameters[0].sensType = UserInput::ParameterInput::NO;
      s.mapping.fullStateMapping = i + 1 < c.durations.size();
      stages.push_back(s);
    }
    stages.front().integrator.parameters.push_back(call_test::initialWithSensitivity("x", c.x0));
    stages.back().optimizer.constraints = {counterBound()};
    stages.back().treatObjective = true;
    stages.back().optimizer.objective =
        UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
    return standInCall(stages, kLumo, c.mode, order, ipoptPath);
  }
};

TEST_P(ModeSwitchAdjoints, AreThoseOfTheModesTheForwardPassRan) {
  const SwitchCase& c = GetParam();
  double end = 0.0;
  for (double d : c.durations)
    end += d;
  std::vector<double> gradients[2];
  for (Order order : {kForward, kAdjoint}) {
    ipopt_stand_in::Runtime ipopt("3_14_0");
    ipopt.configure(0);
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(problem(c, order, ipopt.libraryPath()), logger);
    ASSERT_EQ(result.stages.size(), c.durations.size()) << logger->journal->text(kMainLog);
    ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << logger->journal->text(kMainLog);
    const int n = ipopt.count("n");
    ASSERT_GE(n, 1);
    gradients[order == kAdjoint ? 0 : 1] = ipopt.values("gradient", n);
    expectCleanCalls(c.unit, *logger->journal);
    ASSERT_GE(calls(c.unit, fmutest::kClockResets), 1) << "the unit never switched";
    if (order != kAdjoint)
      continue;
    // The records' lambda at each stage's start, against the integration's
    // own x(end) / x(start); from rest, where nothing moves and the steps
    // are as long as the error control lets them be, against the forward
    // sensitivity of the same steps.
    const double xEnd = finalValue(result.stages.back(), "x");
    const std::size_t first = c.mode == kMultiple ? result.stages.size() - 1 : 0;
    for (std::size_t s = first; s < result.stages.size(); ++s) {
      const UserOutput::IntegratorStageOutput& records = result.stages[s].integrator;
      ASSERT_FALSE(records.adjoints.empty()) << "stage " << s;
      const double lambda = records.adjoints.front().values.front();
      const double xStart = call_test::stateOf(result.stages[s], "x").grid.values.front();
      if (c.x0 != 0.0) {
        EXPECT_NEAR(lambda, xEnd / xStart, kTolerance * std::abs(xEnd / xStart))
            << "stage " << s << " (a unit that never switched: " << std::exp(-end) << ")";
      } else {
        ASSERT_FALSE(gradients[1].empty());
        EXPECT_NEAR(lambda, gradients[1].front(), kTolerance) << "stage " << s;
      }
    }
  }
  ASSERT_EQ(gradients[0].size(), gradients[1].size());
  for (std::size_t j = 0; j < gradients[0].size(); ++j)
    EXPECT_NEAR(gradients[0][j], gradients[1][j], kTolerance) << "entry " << j;
}

INSTANTIATE_TEST_SUITE_P(
    Places, ModeSwitchAdjoints,
    ::testing::Values(
        SwitchCase{"SingleShootingOneInterval", kSingle, {2.0}, 1, 1.0},
        SwitchCase{"SingleShootingInsideAGridStep", kSingle, {2.0}, 2, 1.0},
        SwitchCase{"SingleShootingOnGridPoints", kSingle, {2.0}, 4, 1.0},
        SwitchCase{"SingleShootingFromRest", kSingle, {2.0}, 2, 0.0},
        SwitchCase{"SingleShootingAtAStageBoundary", kSingle, {1.5, 0.5}, 1, 1.0},
        SwitchCase{"MultipleShootingInsideAGridStep", kMultiple, {2.0}, 2, 1.0},
        SwitchCase{"MultipleShootingOnGridPoints", kMultiple, {2.0}, 4, 1.0},
        SwitchCase{"MultipleShootingAtAStageBoundary", kMultiple, {1.5, 0.5}, 2, 1.0},
        SwitchCase{"KeptStatesInsideAGridStep", kSingle, {2.0}, 2, 1.0, "clock_switch_kept"},
        SwitchCase{"KeptStatesAtAStageBoundary", kSingle, {1.5, 0.5}, 1, 1.0,
                   "clock_switch_kept"},
        SwitchCase{"KeptStatesMultipleShooting", kMultiple, {1.5, 0.5}, 2, 1.0,
                   "clock_switch_kept"}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.label; });

}  // namespace

// ------------------------------------------------ the cost of going back

// Keeps a unit's library loaded while it lives, so that its counters
// outlive the calls whose models load and unload it.
class HeldLibrary {
 public:
  explicit HeldLibrary(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW)) {}
  ~HeldLibrary() {
    if (handle != nullptr)
      dlclose(handle);
  }
  HeldLibrary(const HeldLibrary&) = delete;
  HeldLibrary& operator=(const HeldLibrary&) = delete;
  bool held() const { return handle != nullptr; }

 private:
  void* handle;
};

struct KeptCase {
  const char* label;
  const char* unit;
  const char* library;
  bool keepsStates;  // declares canGetAndSetFMUstate and exports its calls
  int events;        // N: the stage lasts N + 0.5
};

void PrintTo(const KeptCase& c, std::ostream* os) {
  *os << c.label;
}

// x' = 0.5 - (1 + floor(t)) x over [0, N + 0.5], x(0) = 1 the decision
// variable and x(end) the objective, once by the Ipopt stand-in with
// Lumo's adjoints and once with its forward sensitivities. The adjoint pass
// brings the unit back to the start of every span the forward pass
// integrated, one per event: by restarting it and running again the events
// before the span, N (N - 1) / 2 in all, or by setting it back to the state
// it kept there, running none again. The counts are the unit's own
// (fmi2EnterEventMode, fmi2SetFMUstate), differences of the two calls.
class AdjointPassCostTest : public call_test::ClockUnitTest {};

class AdjointPassCost : public call_test::ClockUnitTest,
                        public ::testing::WithParamInterface<KeptCase> {
 protected:
  UserInput::Input problem(const KeptCase& c, Order order, const std::string& ipoptPath) {
    UserInput::StageInput s = stage(c.unit, c.events + 0.5, 0.5, false);
    s.integrator.parameters.push_back(call_test::initialWithSensitivity("x", 1.0));
    s.optimizer.constraints = {counterBound()};
    s.treatObjective = true;
    s.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
    return standInCall({s}, kLumo, kSingle, order, ipoptPath);
  }
};

TEST_P(AdjointPassCost, IsLinearInTheEventsWhereTheUnitKeepsItsState) {
  const KeptCase& c = GetParam();
  const long n = c.events;
  double gradients[2] = {0.0, 0.0};
  long enteredEventMode[2] = {0, 0};
  long setStates[2] = {0, 0};
  long takenStates[2] = {0, 0};
  const auto count = [&](int kind) { return std::max(0L, calls(c.library, kind)); };
  std::unique_ptr<HeldLibrary> library;
  for (Order order : {kForward, kAdjoint}) {
    const int k = order == kAdjoint ? 0 : 1;
    const long eventsBefore = count(fmutest::kClockEnterEventMode);
    const long setBefore = count(fmutest::kClockSetState);
    const long takenBefore = count(fmutest::kClockGetState);
    {
      // The stand-in holds the problem, and with it the unit, while it lives.
      ipopt_stand_in::Runtime ipopt("3_14_0");
      ipopt.configure(0);
      auto logger = std::make_shared<JournalLogger>();
      const UserOutput::Output result = runTevo(problem(c, order, ipopt.libraryPath()), logger);
      ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
      ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << logger->journal->text(kMainLog);
      gradients[k] = ipopt.values("gradient", 1).front();
      expectCleanCalls(c.library, *logger->journal);
      if (!library) {
        library = std::make_unique<HeldLibrary>(unpacked + "/binaries/linux64/" + c.library + ".so");
        ASSERT_TRUE(library->held());
      }
    }
    enteredEventMode[k] = count(fmutest::kClockEnterEventMode) - eventsBefore;
    setStates[k] = count(fmutest::kClockSetState) - setBefore;
    takenStates[k] = count(fmutest::kClockGetState) - takenBefore;
    // Every state the unit handed out was freed.
    EXPECT_EQ(calls(c.library, fmutest::kClockLiveStates), 0)
        << (order == kAdjoint ? "adjoints" : "forward sensitivities");
  }
  // lambda(0) = exp(-(T + F(T))), F the integral of floor over [0, T].
  const double T = n + 0.5;
  const double integralOfFloor = n * (n - 1) / 2.0 + n * 0.5;
  EXPECT_NEAR(gradients[0], std::exp(-T - integralOfFloor), kTolerance);
  EXPECT_NEAR(gradients[0], gradients[1], kTolerance);
  const long runAgain = enteredEventMode[0] - enteredEventMode[1];
  if (c.keepsStates) {
    // The span before the first event starts where the unit restarts; the
    // last span's is where the unit stands.
    EXPECT_EQ(runAgain, 0);
    EXPECT_EQ(setStates[0], n - 1);
    EXPECT_EQ(takenStates[0], n);
    EXPECT_EQ(setStates[1] + takenStates[1], 0);
  } else {
    EXPECT_EQ(runAgain, n * (n - 1) / 2);
    EXPECT_EQ(setStates[0] + takenStates[0], 0);
  }
  RecordProperty("EventsRunAgain", std::to_string(runAgain));
}

INSTANTIATE_TEST_SUITE_P(
    Units, AdjointPassCost,
    ::testing::Values(KeptCase{"RestartedFourEvents", "clock_decay_counter_output", "clock_decay",
                               false, 4},
                      KeptCase{"RestartedSixteenEvents", "clock_decay_counter_output",
                               "clock_decay", false, 16},
                      KeptCase{"KeptFourEvents", "clock_decay_kept", "clock_decay_kept", true, 4},
                      KeptCase{"KeptSixteenEvents", "clock_decay_kept", "clock_decay_kept", true, 16}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return info.param.label; });

// ------------------------------------------------ kept states across iterations

// x' = u - (1 + floor(t)) x over [0, 3.5] from x(0) = 1, u in [-5, 5] the
// decision variable, x(3.5) = 0.05 the constraint (the counter c at the
// end, a constant 3, the objective): IPOPT iterates, each iteration a new
// forward pass whose kept states must be its own. x(3.5) is affine in u,
// x(3.5) = a + b u, with b the integral of lambda(t) over [0, 3.5]; the
// unit that keeps its states reaches the u of the unit that is restarted,
// and the one FIRST_FORWARD reaches; so does a unit that declares it keeps
// its states but answers fmi2Error when asked for one (its counter is not
// lost with the error: it is brought back by restarts).
TEST_F(AdjointPassCostTest, KeptStatesServeEveryIterationOfAnOptimization) {
  constexpr double kTarget = 0.05;
  double reached[4] = {0.0, 0.0, 0.0, 0.0};
  const struct {
    const char* unit;
    const char* library;
    Order order;
  } runs[4] = {{"clock_decay_kept", "clock_decay_kept", kAdjoint},
               {"clock_decay_counter_output", "clock_decay", kAdjoint},
               {"clock_decay_kept", "clock_decay_kept", kForward},
               {"clock_decay_refused", "clock_decay_refused", kAdjoint}};
  for (int r = 0; r < 4; ++r) {
    UserInput::StageInput s = stage(runs[r].unit, 3.5, 0.5, true);
    s.integrator.duration.sensType = UserInput::ParameterInput::NO;
    s.integrator.parameters[0].lowerBound = -5.0;
    s.integrator.parameters[0].upperBound = 5.0;
    s.integrator.parameters.push_back(call_test::initialValue("x", 1.0));
    UserInput::ConstraintInput target("x", UserInput::ConstraintInput::ENDPOINT);
    target.lowerBound = target.upperBound = kTarget;
    s.optimizer.constraints = {target};
    s.treatObjective = true;
    s.optimizer.objective = UserInput::ConstraintInput("c", UserInput::ConstraintInput::ENDPOINT);
    UserInput::Input input = call({s}, kLumo, true);
    input.runningMode = kSingle;
    input.integratorInput.order = runs[r].order;
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-10"}};
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
        << runs[r].unit << logger->journal->text(kMainLog);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), kTarget, kTolerance) << runs[r].unit;
    reached[r] = result.stages[0].integrator.parameters.at(0).value;
    if (r < 3) {
      expectCleanCalls(runs[r].library, *logger->journal);
      continue;
    }
    // The one state asked for was refused; every evaluation after it saw
    // the counter of its time, none an event passed over.
    EXPECT_EQ(calls(runs[r].library, fmutest::kClockGetState), 1);
    EXPECT_EQ(calls(runs[r].library, fmutest::kClockRefused), 1);
    EXPECT_EQ(calls(runs[r].library, fmutest::kClockPassedEvent), 0)
        << logger->journal->text(kMainLog);
  }
  EXPECT_NEAR(reached[0], reached[1], kTolerance);
  EXPECT_NEAR(reached[0], reached[2], kTolerance);
  EXPECT_NEAR(reached[0], reached[3], kTolerance);
}
