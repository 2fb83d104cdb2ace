// Units whose events ask more of a call than the time events and resets of
// FmuEventsCallsTest, in whole calls of runTevo, with the clock units of
// tests/fixtures/fmu/clock.c (x(0) = 0):
//
// - A discrete output (clock_stair_counter_output): the stair's counter c,
//   raised by its time events at t = 1, 2, 3, is an output that changes at
//   events only and so depends on nothing (dependencies=""), as FMI 2.0
//   describes it. Over [0, 3.5] with u = 1/4, c = floor(t) off the events,
//   x(3.5) = 4.5 + 3.5 u; c moves with neither the duration nor u.
// - Events without end: x' = t + u units whose every event iteration
//   announces the next time event a hair ahead of their time (t + 1e-11,
//   t + 2e-10) end the call after FmiLoader::kMaxTimeEventsPerStage time
//   events of the stage, naming the unit, the time and the time it
//   announced; those that announce it at their time, before it (t - 0.1,
//   -1) or at minus infinity end it after
//   GenericIntegratorForward::kMaxEventsAtOneTime events at one time,
//   naming the unit and the time it announced. Bounded by the events the
//   unit counted, not by time.
// - A run that goes on from an event (clock_clamp: x' = 1 + u whose event
//   after every step that ended above 1 sets x := 1, u = 1/4 held on ten
//   grid steps of 1): from x = 1 on every step ends in an event with new
//   states. IDAS takes no more than ten times the events and the unit's
//   derivative evaluations of Lumo (without the step it had, it restarted
//   from its smallest first step after each, and took hundreds of
//   thousands).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "ClockUnitCalls.hpp"
#include "EnergyInputs.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "integrators/GenericIntegrator.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using call_test::Integrator;
using call_test::integratorName;
using call_test::kIdas;
using call_test::kLumo;
constexpr double kTolerance = call_test::kClockCallTolerance;

using EventUnitTest = call_test::ClockUnitTest;

// ------------------------------------------------ a discrete output

struct DiscreteOutputCase {
  Integrator integrator;
  bool withSensitivities;
};

void PrintTo(const DiscreteOutputCase& c, std::ostream* os) {
  *os << integratorName(c.integrator) << (c.withSensitivities ? " with sensitivities" : "");
}

class DiscreteOutput : public EventUnitTest,
                       public ::testing::WithParamInterface<DiscreteOutputCase> {};

TEST_P(DiscreteOutput, TakesTheUnitsValueAfterEveryEvent) {
  const DiscreteOutputCase& c = GetParam();
  const double duration = 3.5;
  const double u = 0.25;
  UserInput::StageInput counter = stage("clock_stair_counter_output", duration, u,
                                        c.withSensitivities);
  counter.optimizer.constraints.push_back(call_test::unboundedEndpoint("c"));
  counter.integrator.plotGridResolution = 14;
  const UserInput::Input input = call({counter}, c.integrator, c.withSensitivities);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  const UserOutput::StageOutput& only = result.stages[0];
  EXPECT_NEAR(finalValue(only, "x"), 4.5 + u * duration, kTolerance);
  // Off the events' own times (where a grid holds the value before them).
  const UserOutput::StateGridOutput& recorded = call_test::stateOf(only, "c").grid;
  ASSERT_EQ(recorded.timePoints.size(), recorded.values.size());
  int offEvents = 0;
  for (std::size_t k = 0; k < recorded.timePoints.size(); ++k) {
    const double t = recorded.timePoints[k];
    if (t > 0.0 && std::abs(t - std::round(t)) < 1e-9)
      continue;
    ++offEvents;
    EXPECT_EQ(recorded.values[k], std::floor(t)) << "at t = " << t;
  }
  EXPECT_GE(offEvents, 10);
  EXPECT_EQ(calls("clock_stair", fmutest::kClockRefused), 0);
  if (!c.withSensitivities)
    return;
  const std::string& durationName = only.integrator.durations.at(0).name;
  EXPECT_NEAR(call_test::stageEndSensitivity(only, durationName, "c"), 0.0, kTolerance);
  EXPECT_NEAR(call_test::stageEndSensitivity(only, "u", "c"), 0.0, kTolerance);
  EXPECT_NEAR(call_test::stageEndSensitivity(only, durationName, "x"), 3.0 + u, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Integrators, DiscreteOutput,
                         ::testing::Values(DiscreteOutputCase{kLumo, false},
                                           DiscreteOutputCase{kIdas, false},
                                           DiscreteOutputCase{kLumo, true},
                                           DiscreteOutputCase{kIdas, true}),
                         [](const ::testing::TestParamInfo<DiscreteOutputCase>& info) {
                           return integratorName(info.param.integrator) +
                                  (info.param.withSensitivities ? "WithSensitivities" : "");
                         });

// ------------------------------------------------ events without end

struct EndlessCase {
  const char* unit;
  Integrator integrator;
  // Where the unit announces its next time event: ahead of its time by
  // `ahead` (> 0); else at `announced`, the text the call gives of it, and
  // where that lies.
  double ahead;
  const char* announced;
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
  *os << c.unit << " " << integratorName(c.integrator);
}

class EndlessEvents : public EventUnitTest, public ::testing::WithParamInterface<EndlessCase> {};

// The number that follows `head` in `text`; NaN where `head` is not there.
double numberAfter(const std::string& text, const std::string& head) {
  const std::size_t at = text.find(head);
  return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + head.size()));
}

TEST_P(EndlessEvents, EndTheCallNamingTheUnitAndTheAnnouncedTime) {
  const EndlessCase& c = GetParam();
  const UserInput::Input input = call({stage(c.unit, 1.0, 0.0, false)}, c.integrator, false);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const std::string text = logger->journal->text(kMainLog);
  const long events = calls(c.unit, fmutest::kClockNewDiscreteStates);
  EXPECT_EQ(calls(c.unit, fmutest::kClockRefused), 0);
  if (c.ahead > 0.0) {
    // Each event announced the next a hair ahead; the one that would have
    // exceeded the stage's bound was refused.
    EXPECT_GT(events, FmiLoader::kMaxTimeEventsPerStage);
    EXPECT_LE(events, FmiLoader::kMaxTimeEventsPerStage + 2);
    const std::string head =
        "Tevo FMI Loader: The FMU '" + path + "' did not run its time event at time ";
    const std::size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string message = text.substr(at);
    const double time = numberAfter(message, head);
    EXPECT_GT(time, 0.0);
    // It runs at the very time the unit announced.
    EXPECT_EQ(numberAfter(message, ", announced for "), time) << message;
    const std::string count = ": it would be its time event " +
                              std::to_string(FmiLoader::kMaxTimeEventsPerStage + 1) +
                              " since its stage started at time 0, ";
    EXPECT_NEAR(numberAfter(message, count), c.ahead, 1e-3 * c.ahead) << message;
    EXPECT_NE(text.find(" after the one before (at time "), std::string::npos) << text;
    return;
  }
  // The integration stood while the unit ran its events.
  EXPECT_GE(events, GenericIntegratorForward::kMaxEventsAtOneTime);
  EXPECT_LE(events, GenericIntegratorForward::kMaxEventsAtOneTime + 2);
  const std::string expected =
      "The model '" + path + "' ran " +
      std::to_string(GenericIntegratorForward::kMaxEventsAtOneTime) +
      " events without the integration moving on from its time 0 (t = 0 from the start of "
      "stage 1, of duration 1), and announced its next time event for " +
      c.announced + "; it is taken to loop.";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

constexpr double kNowhere = 0.0;

INSTANTIATE_TEST_SUITE_P(
    Units, EndlessEvents,
    ::testing::Values(
        EndlessCase{"clock_ahead_1e_11", kLumo, 1e-11, ""},
        EndlessCase{"clock_ahead_1e_11", kIdas, 1e-11, ""},
        EndlessCase{"clock_ahead_2e_10", kLumo, 2e-10, ""},
        EndlessCase{"clock_ahead_2e_10", kIdas, 2e-10, ""},
        EndlessCase{"clock_at_own_time", kLumo, kNowhere, "0, at that time itself"},
        EndlessCase{"clock_at_own_time", kIdas, kNowhere, "0, at that time itself"},
        EndlessCase{"clock_tenth_before", kLumo, kNowhere, "-0.10000000000000001, before it"},
        EndlessCase{"clock_tenth_before", kIdas, kNowhere, "-0.10000000000000001, before it"},
        EndlessCase{"clock_at_minus_one", kLumo, kNowhere, "-1, before it"},
        EndlessCase{"clock_at_minus_infinity", kIdas, kNowhere, "-inf, before it"}),
    [](const ::testing::TestParamInfo<EndlessCase>& info) {
      return fmutest::testNameOf(info.param.unit) + integratorName(info.param.integrator);
    });

// ------------------------------------------------ going on from an event

TEST_F(EventUnitTest, IdasGoesOnFromAnEventWithTheStepItHad) {
  struct Work {
    long events;
    long derivatives;
  };
  auto run = [this](Integrator integrator) {
    UserInput::StageInput clamp = stage("clock_clamp", 10.0, 0.0, false);
    clamp.integrator.parameters = {call_test::piecewiseConstant("u", std::vector<double>(10, 0.25))};
    const UserInput::Input input = call({clamp}, integrator, false);
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    EXPECT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    EXPECT_EQ(calls("clock_clamp", fmutest::kClockRefused), 0);
    return Work{calls("clock_clamp", fmutest::kClockResets),
                calls("clock_clamp", fmutest::kClockGetDerivatives)};
  };
  const Work lumo = run(kLumo);
  const Work idas = run(kIdas);
  // x reaches 1 at t = 0.8 and passes it in every grid step after.
  EXPECT_GE(lumo.events, 9);
  EXPECT_GE(idas.events, 9);
  EXPECT_LE(idas.events, 10 * lumo.events);
  EXPECT_LE(idas.derivatives, 10 * lumo.derivatives);
}

}  // namespace
