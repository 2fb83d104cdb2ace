// What a unit says about its time and its events, in whole calls of
// runTevo, with the clock units of tests/fixtures/fmu/clock.c (x(0) = 0):
//
// - x' = t + u described as depending on u alone (the independent variable
//   declared and named in no list, or not declared at all, or with
//   completedIntegratorStepNotNeeded): the unit still reads the time, so
//   x(T) = T^2 / 2 + u T, dx/du = T and dx/dT = T + u hold only where every
//   evaluation gets it.
// - x' = c + u with a counter c = floor(t) that the unit raises at the time
//   events it announces for t = 1, 2, 3 (clock_stair): x(3.5) = 4.5 at
//   u = 0 only where the integration stops at each announced time and runs
//   the event there; the derivative of x(T) with respect to the duration T
//   is the right-hand side at the end, floor(T) + u.
// - x' = 1 + u whose event after the step that reached x >= 1 sets x := 0
//   (clock_reset): x(1.5) = 1.5 - t_reset only where the integration goes
//   on from the unit's state; with sensitivities the call fails, naming the
//   unit and the time, as nothing gives the derivatives of that new state.
//
// Every unit refuses what FMI 2.0 does not give in the mode it is in and
// counts what it gets: none is refused, none passes an announced event, and
// none is asked twice for an answer it just gave.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "ClockUnitCalls.hpp"
#include "EnergyInputs.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;
using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using clock_calls::ClockUnitTest;
using clock_calls::endSensitivity;
using clock_calls::Integrator;
using clock_calls::integratorName;
using clock_calls::kIdas;
using clock_calls::kLumo;
using clock_calls::kTolerance;

// ------------------------------------------------ a time no list names

struct UnlistedCase {
  const char* unit;
  Integrator integrator;
};

void PrintTo(const UnlistedCase& c, std::ostream* os) {
  *os << c.unit << " " << integratorName(c.integrator);
}

class UnlistedTime : public ClockUnitTest, public ::testing::WithParamInterface<UnlistedCase> {};

TEST_P(UnlistedTime, IsGivenToEveryEvaluation) {
  const UnlistedCase& c = GetParam();
  const double duration = 2.0;
  const double u = 0.5;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(call({stage(c.unit, duration, u, true)}, c.integrator, true), logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_NEAR(finalValue(result.stages[0], "x"), duration * duration / 2.0 + u * duration,
              kTolerance);
  EXPECT_NEAR(endSensitivity(result.stages[0], "u", "x"), duration, kTolerance);
  // The duration moves the time the unit reads as well as the end.
  EXPECT_NEAR(endSensitivity(result.stages[0], result.stages[0].integrator.durations.at(0).name,
                             "x"),
              duration + u, kTolerance);
  expectCleanCalls("clock_linear", *logger->journal);
  EXPECT_GT(calls("clock_linear", fmutest::kClockSetTime), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Units, UnlistedTime,
    ::testing::Values(UnlistedCase{"clock_linear_time_unlisted", kLumo},
                      UnlistedCase{"clock_linear_time_unlisted", kIdas},
                      UnlistedCase{"clock_linear_without_time", kLumo},
                      UnlistedCase{"clock_linear_without_time", kIdas},
                      UnlistedCase{"clock_linear_time_unlisted_steps_not_needed", kLumo},
                      UnlistedCase{"clock_linear_time_unlisted_steps_not_needed", kIdas}),
    [](const ::testing::TestParamInfo<UnlistedCase>& info) {
      return fmutest::testNameOf(info.param.unit) + integratorName(info.param.integrator);
    });

// min x(T + 1/2) over the duration T in [0.5, 5] of a first stage, a second
// of duration 1/2 after it, x' = t + u, u = -2 in both: x(t) = t^2 / 2 - 2 t
// has its least value -2 at t = 2 (T = 3/2), where dx/dT = t + u is 0.
// Without the time the units read moving with T, the derivative would miss
// the second stage's share and part of the first's (T = 1/2, x = -1.5). By
// forward sensitivities and by adjoints.
class DurationOptimum
    : public ClockUnitTest,
      public ::testing::WithParamInterface<UserInput::IntegratorInput::IntegrationOrder> {};

TEST_P(DurationOptimum, MovesTheTimeTheUnitsRead) {
  UserInput::StageInput first = stage("clock_linear_time_unlisted", 3.0, -2.0, true);
  first.integrator.parameters[0].sensType = UserInput::ParameterInput::NO;
  first.integrator.duration.lowerBound = 0.5;
  first.integrator.duration.upperBound = 5.0;
  first.mapping.fullStateMapping = true;
  UserInput::StageInput second = stage("clock_linear_time_unlisted", 0.5, -2.0, false);
  second.optimizer.constraints.clear();
  second.treatObjective = true;
  second.optimizer.objective =
      UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::Input input = call({first, second}, kLumo, true);
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.integratorInput.order = GetParam();
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-9"}};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
  EXPECT_NEAR(result.stages[0].integrator.durations.at(0).value, 1.5, 1e-5)
      << logger->journal->text(kMainLog);
  EXPECT_NEAR(finalValue(result.stages[1], "x"), -2.0, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Orders, DurationOptimum,
                         ::testing::Values(UserInput::IntegratorInput::FIRST_FORWARD,
                                           UserInput::IntegratorInput::FIRST_REVERSE),
                         [](const auto& info) {
                           return std::string(info.param == UserInput::IntegratorInput::FIRST_FORWARD
                                                  ? "Forward"
                                                  : "Adjoint");
                         });

// ------------------------------------------------ time events

class TimeEvents : public ClockUnitTest, public ::testing::WithParamInterface<Integrator> {};

// x(3.5) = 0 + 1 + 2 + 3 * 0.5 at u = 0, over one stage and over a chain
// whose border (1.5) lies between two events.
TEST_P(TimeEvents, AreRunWhereTheUnitAnnouncedThem) {
  {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result =
        runTevo(call({stage("clock_stair", 3.5, 0.0, false)}, GetParam(), false), logger);
    ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), 4.5, kTolerance);
    expectCleanCalls("clock_stair", *logger->journal);
    EXPECT_GE(calls("clock_stair", fmutest::kClockEnterEventMode), 3);
  }
  {
    UserInput::StageInput first = stage("clock_stair", 1.5, 0.0, false);
    first.mapping.fullStateMapping = true;
    UserInput::StageInput second = stage("clock_stair", 2.0, 0.0, false);
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(call({first, second}, GetParam(), false), logger);
    ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), 0.5, kTolerance);
    EXPECT_NEAR(finalValue(result.stages[1], "x"), 4.5, kTolerance);
    expectCleanCalls("clock_stair", *logger->journal);
  }
}

// x(T) = sum of floor over [0, T] + u T: dx/du = T, and dx/dT = floor(T) + u
// (the events stay at their times while the normalised time moves under
// them).
TEST_P(TimeEvents, MoveTheSensitivitiesOfTheDuration) {
  const double duration = 3.5;
  const double u = 0.25;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(call({stage("clock_stair", duration, u, true)}, GetParam(), true), logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_NEAR(finalValue(result.stages[0], "x"), 4.5 + u * duration, kTolerance);
  EXPECT_NEAR(endSensitivity(result.stages[0], "u", "x"), duration, kTolerance);
  EXPECT_NEAR(endSensitivity(result.stages[0], result.stages[0].integrator.durations.at(0).name,
                             "x"),
              3.0 + u, kTolerance);
  expectCleanCalls("clock_stair", *logger->journal);
}

INSTANTIATE_TEST_SUITE_P(Integrators, TimeEvents, ::testing::Values(kLumo, kIdas),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return integratorName(info.param);
                         });

// ------------------------------------------------ states set at an event

class StepEventStates : public ClockUnitTest, public ::testing::WithParamInterface<Integrator> {};

// u = 0.25 on three intervals of 0.5: x reaches 1 at t = 0.8, and the unit
// resets it after the first step that ends there or later, at the latest
// at the grid point 1: x(1.5) = 1.25 (1.5 - t_reset), below 1 again.
TEST_P(StepEventStates, AreWhereTheIntegrationGoesOn) {
  UserInput::StageInput reset = stage("clock_reset", 1.5, 0.0, false);
  reset.integrator.parameters = {call_test::piecewiseConstant("u", std::vector<double>(3, 0.25))};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(call({reset}, GetParam(), false), logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  ASSERT_EQ(calls("clock_reset", fmutest::kClockResets), 1);
  const double at = fmutest::clockResetTime(unpacked, "clock_reset");
  EXPECT_GE(at, 0.8 - 1e-9);
  EXPECT_LE(at, 1.0 + 1e-9);
  EXPECT_NEAR(finalValue(result.stages[0], "x"), 1.25 * (1.5 - at), kTolerance);
  expectCleanCalls("clock_reset", *logger->journal);
  EXPECT_GT(calls("clock_reset", fmutest::kClockGetContinuousStates), 0);
}

TEST_P(StepEventStates, FailTheCallWithSensitivities) {
  UserInput::StageInput reset = stage("clock_reset", 1.5, 0.0, true);
  UserInput::ParameterInput u = call_test::piecewiseConstant("u", std::vector<double>(3, 0.25));
  u.sensType = UserInput::ParameterInput::FULL;
  reset.integrator.parameters = {u};
  UserInput::Input input = call({reset}, GetParam(), true);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  const std::string text = logger->journal->text(kMainLog);
  const std::string head = "set new values of its continuous states at its event at time ";
  const std::size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(fs::path(input.stages[0].eso.model).filename().string()), std::string::npos)
      << text;
  EXPECT_NEAR(std::stod(text.substr(at + head.size())),
              fmutest::clockResetTime(unpacked, "clock_reset"), 1e-12);
  EXPECT_NE(text.find("integrate without sensitivities"), std::string::npos) << text;
  EXPECT_EQ(calls("clock_reset", fmutest::kClockRefused), 0);
}

INSTANTIATE_TEST_SUITE_P(Integrators, StepEventStates, ::testing::Values(kLumo, kIdas),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return integratorName(info.param);
                         });

// ------------------------------------------------ durations before a stage

// A chain of two stages over x' = t + u: the first stage's duration T1
// moves the time the second stage reads. Single shooting carries that into
// the end, x(T1 + T2) = (T1 + T2)^2 / 2 + u (T1 + T2), dx/dT1 = T1 + T2 + u;
// multiple shooting, whose stages carry no derivatives across their
// borders, is refused before it runs.
class EarlierDuration : public ClockUnitTest, public ::testing::WithParamInterface<Integrator> {
 protected:
  std::vector<UserInput::StageInput> chain(double u) {
    UserInput::StageInput first = stage("clock_linear", 1.5, u, true);
    first.mapping.fullStateMapping = true;
    first.optimizer.constraints.clear();
    UserInput::StageInput second = stage("clock_linear", 1.0, u, true);
    second.integrator.duration.sensType = UserInput::ParameterInput::NO;
    return {first, second};
  }
};

TEST_P(EarlierDuration, MovesTheTimeOfTheStagesAfterIt) {
  const double u = 0.5;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(call(chain(u), GetParam(), true), logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
  const double end = 2.5;
  EXPECT_NEAR(finalValue(result.stages[1], "x"), end * end / 2.0 + u * end, kTolerance);
  const UserOutput::StageOutput& last = result.stages[1];
  double found = std::nan("");
  for (const UserOutput::ParameterOutput& d : last.integrator.durations) {
    if (d.grids.empty() || d.grids.front().firstSensitivities.empty())
      continue;
    const UserOutput::FirstSensitivityOutput& table = d.grids.front().firstSensitivities.back();
    const auto row = table.mapConstrRows.find("x");
    if (row == table.mapConstrRows.end() || table.mapParamsCols.empty())
      continue;
    found = table.values.at(static_cast<std::size_t>(row->second))
                .at(static_cast<std::size_t>(table.mapParamsCols.begin()->first));
  }
  EXPECT_NEAR(found, end + u, kTolerance) << "d x(T1 + T2) / d T1";
}

TEST_P(EarlierDuration, IsRefusedUnderMultipleShooting) {
  UserInput::Input input = call(chain(0.5), GetParam(), true);
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages[1].treatObjective = true;
  input.stages[1].optimizer.objective =
      UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const std::string text = logger->journal->text(kMainLog);
  EXPECT_NE(text.find("of stage 2 reads the time, and its time moves with the duration of stage 1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Solve the problem in single shooting"), std::string::npos) << text;
  EXPECT_EQ(calls("clock_linear", fmutest::kClockGetDerivatives), 0);
}

INSTANTIATE_TEST_SUITE_P(Integrators, EarlierDuration, ::testing::Values(kLumo, kIdas),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return integratorName(info.param);
                         });

}  // namespace
