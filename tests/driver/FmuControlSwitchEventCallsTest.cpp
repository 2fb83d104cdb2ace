// A unit's time event that falls on a control switch (a border of a
// control's intervals, where the integration stops at a grid point) reads
// the input of the interval that ends there: the unit runs the event before
// the integration goes on into the next interval, whose value it is set to
// only then.
//
// The unit: clock_latching (tests/fixtures/fmu/clock.c, CLOCK_STAIR with
// CLOCK_LATCHES), x' = c + u with a counter c raised at every whole time,
// and x := u at each of those time events, the one at its start t = 0
// included. One stage of duration 2 with u = a on [0, 1) and u = b on
// [1, 2], a simulation:
//   x(0) := a,   x(1-) = a + a = 2a,   x(1) := u read at t = 1,
//   x(2) = x(1) + (1 + b),
// so x(2) = a + 1 + b where the event reads the interval that ends at
// t = 1, and 2b + 1 where it reads the one that starts there.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClockUnitCalls.hpp"
#include "EnergyInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::Integrator;
using call_test::JournalLogger;
using call_test::kMainLog;

constexpr double kBefore = 0.25;  // a, on the interval that ends at t = 1
constexpr double kAfter = 3.0;    // b, on the interval that starts there

class ControlSwitchEvent : public call_test::ClockUnitTest,
                           public ::testing::WithParamInterface<Integrator> {};

TEST_P(ControlSwitchEvent, ReadsTheInputOfTheIntervalThatEnds) {
  UserInput::StageInput s = stage("clock_latching", 2.0, kBefore, false);
  s.integrator.parameters = {call_test::piecewiseConstant("u", {kBefore, kAfter})};
  s.integrator.parameters[0].sensType = UserInput::ParameterInput::NO;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(call({s}, GetParam(), false), logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "x"), kBefore + 1.0 + kAfter,
              call_test::kClockCallTolerance);
  expectCleanCalls("clock_latching", *logger->journal);
}

INSTANTIATE_TEST_SUITE_P(Integrators, ControlSwitchEvent,
                         ::testing::Values(call_test::kLumo, call_test::kIdas),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return call_test::integratorName(info.param);
                         });

}  // namespace
