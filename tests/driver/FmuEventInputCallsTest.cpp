// Units whose events read an input, and a unit that calculates its state
// and sets it at the event due at its start, in whole calls of runTevo,
// with the units of tests/fixtures/fmu/event_input.c (x(0) = 0 where the
// unit takes it):
//
// - event_bolus, x' = m + u, m := m + w at its time events t = 1 and 2:
//     x(T) = u T + w (max(0, min(T, 2) - 1) + 2 max(0, T - 2)),
//   so dx(2.5)/dw = 2 and dx(2.5)/du = 2.5.
// - event_at_input, x' = m + u, m from 0 to 1 at the time event the unit
//   announces for t = w:
//     x(T) = u T + max(0, T - w),  dx(T)/dw = -1 (w < T).
// - event_at_input_twice, the same with a second event that the first one
//   announces for t = w + 1 (m to 2), reading w there:
//     x(T) = u T + max(0, T - w) + max(0, T - w - 1),
//   so dx(T)/dw = -2 where w + 1 < T: dt_1/dw = 1 for the first event
//   and, the second announced for t_2 = w + 1 read at the first,
//   dt_2/dw = d(w + 1)/dw = 1, each event moving x(T) by -1.
// - event_at_input_after, the same with the second event announced for
//   t_2 = t_1 + 1, the first one's own time plus one (no input read):
//   dt_2/dw = dt_2/dt_1 dt_1/dw = 1, the same x(T).
// - event_at_input_chain, 100 such events 0.01 apart from t = w, a unit
//   that keeps its state: x(T) = u T + sum over k of max(0, T - w - 0.01 k).
// - event_calculated_halving, x' = u, x calculated as 1 + u by the unit in
//   its initialization and halved at its events at every whole time, the
//   one due at its start time included: from t0 = 0 over [0, 2.5],
//     x(2.5) = ((((1 + u) / 2 + u) / 2 + u) / 2 + u / 2.
//
// FMI 2.0 gives no derivative of an event's update, or of the time it
// announces, with respect to an input, and the update's effect on the
// unit's discrete state lasts past the event, where the unit's directional
// derivatives hold that state fixed. The time a unit announces at its start
// is carried (its central difference over a restart with the input moved,
// and the jump of the sensitivities at the event), and so is the time it
// announces at an event whose own time moved (the event run again from the
// unit's state before it, chained with that time's move); a call that carries
// derivatives with respect to an input an event reads otherwise is
// refused, naming the unit, the input and the event, alike in every mode;
// one whose events read no input with sensitivities carries its
// derivatives.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "ClockUnitCalls.hpp"
#include "DerivativeChecker.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;
using call_test::finalValue;
using call_test::Integrator;
using call_test::integratorName;
using call_test::JournalLogger;
using call_test::kIdas;
using call_test::kLumo;
using call_test::kMainLog;
constexpr double kTolerance = call_test::kClockCallTolerance;
constexpr auto& endSensitivity = call_test::stageEndSensitivity;

double bolusValue(double u, double w, double T) {
  return u * T + w * (std::max(0.0, std::min(T, 2.0) - 1.0) + 2.0 * std::max(0.0, T - 2.0));
}

class EventInputUnitTest : public call_test::ClockUnitTest {
 protected:
  // One stage of `duration` over `unit` with u and w time-invariant inputs,
  // each with sensitivities where asked.
  UserInput::StageInput unitStage(const std::string& unit, double duration, double u, double w,
                                  bool uSensitive, bool wSensitive) {
    UserInput::StageInput s = stage(unit, duration, u, uSensitive);
    s.integrator.duration.sensType = UserInput::ParameterInput::NO;
    UserInput::ParameterInput wInput = call_test::timeInvariant("w", w, -10.0, 10.0);
    wInput.sensType = wSensitive ? UserInput::ParameterInput::FULL : UserInput::ParameterInput::NO;
    s.integrator.parameters.push_back(wInput);
    return s;
  }
  // A last stage of duration 0.5 over `unit` (u = 0.18 and w = 1.1, neither
  // with sensitivities) whose objective is x at its end: the stages before
  // it constrain x (unbounded) as the objective's stage cannot.
  UserInput::StageInput objectiveStage(const std::string& unit) {
    UserInput::StageInput last = unitStage(unit, 0.5, 0.18, 1.1, false, false);
    last.optimizer.constraints.clear();
    last.treatObjective = true;
    last.optimizer.objective =
        UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
    return last;
  }
};

// ------------------------------------------------ the units themselves

class EventInputUnits : public EventInputUnitTest,
                        public ::testing::WithParamInterface<Integrator> {};

// Simulations reach the closed forms: the events run where they are due,
// with the inputs of their time.
TEST_P(EventInputUnits, SimulateToTheirClosedForms) {
  const double u = 0.18;
  struct Case {
    const char* unit;
    double w;
    double end;
  };
  for (const Case& c : {Case{"event_bolus", 1.1, bolusValue(u, 1.1, 2.5)},
                        Case{"event_at_input", 1.5, u * 2.5 + 1.0},
                        Case{"event_calculated_halving", 0.0, 0.8125}}) {
    const double uOfUnit = std::string(c.unit) == "event_calculated_halving" ? 0.5 : u;
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(
        call({unitStage(c.unit, 2.5, uOfUnit, c.w, false, false)}, GetParam(), false), logger);
    ASSERT_EQ(result.stages.size(), 1u) << c.unit << logger->journal->text(kMainLog);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), c.end, kTolerance) << c.unit;
    EXPECT_EQ(calls(c.unit, fmutest::kClockRefused), 0) << c.unit;
  }
}

// Events that read w leave the derivatives with respect to u, which they
// do not read, as they are: dx(2.5)/du = 2.5 for both units, against the
// closed form and central differences of whole simulations.
TEST_P(EventInputUnits, CarryTheDerivativesOfAnInputTheirEventsDoNotRead) {
  for (const char* unit : {"event_bolus", "event_at_input"}) {
    const double w = std::string(unit) == "event_bolus" ? 1.1 : 1.5;
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result =
        runTevo(call({unitStage(unit, 2.5, 0.18, w, true, false)}, GetParam(), true), logger);
    ASSERT_EQ(result.stages.size(), 1u) << unit << logger->journal->text(kMainLog);
    const double derivative = endSensitivity(result.stages[0], "u", "x");
    EXPECT_NEAR(derivative, 2.5, kTolerance) << unit;
    derivative_check::Options options;
    options.step = 1e-3;
    options.tolerance = 1e-5;
    const derivative_check::Report report = derivative_check::checkDense(
        [&](const std::vector<double>& u) {
          const UserOutput::Output moved = call_test::runOrThrow(
              call({unitStage(unit, 2.5, u.front(), w, false, false)}, GetParam(), false));
          return std::vector<double>{finalValue(moved.stages[0], "x")};
        },
        {0.18}, {derivative}, options);
    EXPECT_TRUE(report.passed) << unit << " " << report;
  }
}

// event_at_input's event moves with w, announced at its start: dx(2.5)/dw
// = -1 (x(2.5) = 2.5 u + 2.5 - w) from a forward sensitivity integration,
// against the closed form and central differences of whole simulations
// (the event moved by 1e-3 either way, x linear in w there), with the event
// inside the stage's one grid step, from rest (u = 0: the right-hand side
// jumps from 0 to 1) and early in the stage; dx(2.5)/du = 2.5 alongside.
TEST_P(EventInputUnits, CarryTheTimeTheUnitAnnouncesForAnInput) {
  struct Case {
    double u;
    double w;
  };
  for (const Case& c : {Case{0.18, 1.5}, Case{0.0, 1.5}, Case{0.18, 0.3}}) {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(
        call({unitStage("event_at_input", 2.5, c.u, c.w, true, true)}, GetParam(), true), logger);
    ASSERT_EQ(result.stages.size(), 1u) << c.w << logger->journal->text(kMainLog);
    const double dw = endSensitivity(result.stages[0], "w", "x");
    EXPECT_NEAR(dw, -1.0, kTolerance) << "u " << c.u << " w " << c.w;
    EXPECT_NEAR(endSensitivity(result.stages[0], "u", "x"), 2.5, kTolerance);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), 2.5 * c.u + 2.5 - c.w, kTolerance);
    derivative_check::Options options;
    options.step = 1e-3;
    options.tolerance = 1e-5;
    const derivative_check::Report report = derivative_check::checkDense(
        [&](const std::vector<double>& w) {
          const UserOutput::Output moved = call_test::runOrThrow(call(
              {unitStage("event_at_input", 2.5, c.u, w.front(), false, false)}, GetParam(), false));
          return std::vector<double>{finalValue(moved.stages[0], "x")};
        },
        {c.w}, {dw}, options);
    EXPECT_TRUE(report.passed) << "u " << c.u << " w " << c.w << " " << report;
    EXPECT_EQ(calls("event_at_input", fmutest::kClockRefused), 0);
  }
}

// An event announced for the very time a later stage starts at (w = 1, the
// chain cut at 1) runs in the event iteration after that stage's unit's
// initialization, not as a time event the sensitivities could jump at: x(2.5)
// has a kink there (the second stage's unit starts with m = 1 for w < 1,
// announces its event for w > 1). Refused, naming the start and what w moves
// there, where the first stage, whose end the event lies on, carries 0.
TEST_P(EventInputUnits, RefuseAnAnnouncedTimeOnALaterStagesStart) {
  std::vector<UserInput::StageInput> stages = {
      unitStage("event_at_input", 1.0, 0.18, 1.0, false, false),
      unitStage("event_at_input", 1.5, 0.18, 1.0, false, true)};
  stages[0].mapping.fullStateMapping = true;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(call(stages, GetParam(), true), logger);
  const std::string text = logger->journal->text(kMainLog);
  EXPECT_NE(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK) << text;
  EXPECT_NE(text.find("' reads its input 'w' in the initialization and event iteration it starts "
                      "with at time 1: 'w' moves its derivatives or outputs after it"),
            std::string::npos)
      << text;
}

// A unit that runs no event in its stage and announces none may still have
// read an input into a discrete state when it started: event_bolus on a
// second stage over [2.2, 2.5] counts both boluses due before its start in
// m = 2 w, and x(2.5) = x(2.2) + 0.3 (2 w + u), dx(2.5)/dw = 0.6 for w of
// the second stage, which was silently 0 (the unit was not asked, having no
// event to run again). Refused, naming the start, alike with Lumo and IDAS.
TEST_P(EventInputUnits, RefuseADiscreteStateTheStartSetsFromAnInput) {
  std::vector<UserInput::StageInput> stages = {
      unitStage("event_bolus", 2.2, 0.18, 1.1, false, false),
      unitStage("event_bolus", 0.3, 0.18, 1.1, false, true)};
  stages[0].mapping.fullStateMapping = true;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(call(stages, GetParam(), true), logger);
  const std::string text = logger->journal->text(kMainLog);
  EXPECT_NE(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK) << text;
  const std::string head =
      "' reads its input 'w' in the initialization and event iteration it starts with at time ";
  const std::size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NEAR(std::stod(text.substr(at + head.size())), 2.2, 1e-12) << text;
  EXPECT_NE(text.find("'w' moves its derivatives or outputs after it", at), std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(Integrators, EventInputUnits, ::testing::Values(kLumo, kIdas),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return integratorName(info.param);
                         });

// ------------------------------------------------ events that read an input

using Order = UserInput::IntegratorInput::IntegrationOrder;
using Mode = UserInput::Input::RunningMode;
constexpr auto kForward = UserInput::IntegratorInput::FIRST_FORWARD;
constexpr auto kAdjoint = UserInput::IntegratorInput::FIRST_REVERSE;

enum class Place { AtRest, InsideGridSteps, OnGridPoints, AtAStageBoundary };

struct ReadCase {
  const char* unit;
  Place place;
  Integrator integrator;
  Order order;
  Mode mode;
  // w of the units that announce their events for it.
  double w = 1.5;
};

std::string placeName(Place place) {
  switch (place) {
    case Place::AtRest:
      return "AtRest";
    case Place::InsideGridSteps:
      return "InsideGridSteps";
    case Place::OnGridPoints:
      return "OnGridPoints";
    case Place::AtAStageBoundary:
      return "AtAStageBoundary";
  }
  return "";
}

std::string caseName(const ReadCase& c) {
  return fmutest::testNameOf(c.unit) + placeName(c.place) + integratorName(c.integrator) +
         (c.order == kForward ? "Forward" : "Adjoint") +
         (c.mode == UserInput::Input::SINGLE_SHOOTING ? "SingleShooting" : "MultipleShooting");
}

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << caseName(c);
}

class EventInputReads : public EventInputUnitTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  // min x(end) over w for the Ipopt stand-in, which evaluates it once: over
  // [0, 2.5] (u = 0.18, w = 1.1 for the bolus and 1.5 for the announced
  // times; u = 0, w = 0 at rest, where the bolus adds nothing), w a control
  // on 2 intervals (the events inside grid steps) or 5 (on grid points),
  // or two stages [0, 1] and [1, 2.5] over the unit, x handed on, the
  // bolus at 1 at the second stage's start, the announced events at 1.5 in
  // the second stage.
  UserInput::Input problem(const ReadCase& c, const std::string& ipoptPath) {
    const bool bolus = std::string(c.unit) == "event_bolus";
    const bool rest = c.place == Place::AtRest;
    const double u = rest ? 0.0 : 0.18;
    const double w = bolus ? (rest ? 0.0 : 1.1) : c.w;
    std::vector<UserInput::StageInput> stages;
    if (c.place == Place::AtAStageBoundary) {
      stages = {unitStage(c.unit, 1.0, u, w, false, true),
                unitStage(c.unit, 1.5, u, w, false, true)};
      stages[0].mapping.fullStateMapping = true;
    } else {
      stages = {unitStage(c.unit, 2.5, u, w, false, true)};
      if (c.place == Place::InsideGridSteps || c.place == Place::OnGridPoints) {
        UserInput::ParameterInput profile = call_test::piecewiseConstant(
            "w", std::vector<double>(c.place == Place::OnGridPoints ? 5 : 2, w));
        profile.sensType = UserInput::ParameterInput::FULL;
        stages[0].integrator.parameters.back() = profile;
      }
    }
    stages.push_back(objectiveStage(c.unit));
    stages[stages.size() - 2].mapping.fullStateMapping = true;
    return standInCall(stages, c.integrator, c.mode, c.order, ipoptPath);
  }
};

// The call fails before the solver gets a derivative, naming the unit, the
// input and the time of the event (or of the start whose event iteration
// reads it), with what to do; nothing says that no decision variable moves
// the objective.
TEST_P(EventInputReads, AreRefusedAlike) {
  const ReadCase& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  auto logger = std::make_shared<JournalLogger>();
  const UserInput::Input input = problem(c, ipopt.libraryPath());
  runTevo(input, logger);
  const std::string text = logger->journal->text(kMainLog);
  // The stand-in ends as it is told; the gradient it asked for failed.
  EXPECT_FALSE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << text;
  const bool boundary = c.place == Place::AtAStageBoundary;
  // The bolus at t = 1 (at the second stage's start at a stage boundary);
  // for event_at_input_twice, the event at t = w = 1.5, which announces the
  // next one for t = w + 1 = 2.5, the very end of the stage (w moves it
  // into the stage or out of it, which no derivative tells).
  const bool bolus = std::string(c.unit) == "event_bolus";
  const bool atStart = bolus && boundary;
  const std::string head =
      "' reads its input 'w' " +
      std::string(atStart ? "in the initialization and event iteration it starts with at time "
                          : "at its event at time ");
  const std::size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(fs::path(input.stages.back().eso.model).filename().string()),
            std::string::npos)
      << text;
  EXPECT_DOUBLE_EQ(std::stod(text.substr(at + head.size())), bolus ? 1.0 : 1.5) << text;
  if (!bolus) {
    EXPECT_NE(text.find("'w' moves the time it announces for its next event"), std::string::npos)
        << text;
  }
  EXPECT_NE(text.find("integrate without sensitivities of 'w'"), std::string::npos) << text;
  EXPECT_EQ(text.find("No decision variable moves it"), std::string::npos) << text;
  EXPECT_EQ(calls(c.unit, fmutest::kClockRefused), 0);
}

// What the Ipopt stand-in got at its one evaluation: the decision
// variables, the objective's gradient and the Jacobian's entries with their
// columns.
struct StandInEvaluation {
  std::vector<double> x;
  std::vector<double> gradient;
  std::vector<double> jacobian;
  std::vector<int> columns;
};

StandInEvaluation standInEvaluation(ipopt_stand_in::Runtime& ipopt) {
  const int n = ipopt.count("n");
  const int nnz = ipopt.count("nnzJacobian");
  return {ipopt.values("x", n), ipopt.values("gradient", n), ipopt.values("jacobian", nnz),
          ipopt.indices("jacobianColumns", nnz)};
}

// The columns of the decision variables that stand at `w`, in stage and
// interval order: the w parameters (no shooting variable starts there).
std::vector<int> wColumns(const std::vector<double>& x, double w) {
  std::vector<int> columns;
  for (std::size_t j = 0; j < x.size(); ++j)
    if (x[j] == w)
      columns.push_back(static_cast<int>(j));
  return columns;
}

// dx(3)/dw for each w column against `expected`: the gradient the solver
// gets in single shooting; in multiple shooting a gradient free of w and
// the Jacobian's entries in w's column (the stage's end enters the
// continuity row and the stage's endpoint constraint on x, each with
// dx(2.5)/dw up to the sign). Returns how many Jacobian entries each w
// column has.
std::vector<int> checkWDerivatives(const StandInEvaluation& e, const std::vector<int>& w,
                                   const std::vector<double>& expected, bool multiple,
                                   const std::string& text) {
  std::vector<int> entries(w.size(), 0);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::size_t column = static_cast<std::size_t>(w[i]);
    if (!multiple) {
      EXPECT_NEAR(e.gradient[column], expected[i], kTolerance) << "w " << i << text;
      continue;
    }
    EXPECT_NEAR(e.gradient[column], 0.0, kTolerance) << "w " << i << text;
    for (std::size_t k = 0; k < e.columns.size(); ++k)
      if (e.columns[k] == w[i]) {
        EXPECT_NEAR(std::abs(e.jacobian[k]), std::abs(expected[i]), kTolerance)
            << "w " << i << text;
        ++entries[i];
      }
  }
  return entries;
}

// The time event_at_input announces at its start moves with w, and nothing
// else of its event does: the sensitivities jump at the event by the change
// of the right-hand side times -dt_e/dw (the event moves as under a
// duration, the other way). x(3) = x(2.5) + 0.5 (1 + 0.18) with
// x(2.5) = 2.5 u + (2.5 - w), so the gradient the solver gets is -1 for the
// parameter that sets w at the unit's start (the first of a profile, the
// second stage's own w at a stage boundary: the first stage, over [0, 1],
// ends before w = 1.5) and 0 for the others, in single shooting; in
// multiple shooting the same -1 stands in the Jacobian of the stage's end
// (x(2.5) - s = 0), and the objective's gradient has no w in it. Lumo and
// IDAS, forward and adjoint, alike.
class EventInputAnnouncedTimes : public EventInputReads {};

TEST_P(EventInputAnnouncedTimes, AreCarried) {
  const ReadCase& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  auto logger = std::make_shared<JournalLogger>();
  const UserInput::Input input = problem(c, ipopt.libraryPath());
  runTevo(input, logger);
  const std::string text = logger->journal->text(kMainLog);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << text;
  const StandInEvaluation evaluation = standInEvaluation(ipopt);
  // The w parameters at 1.5 (the shooting variables stand at x = 0.18 and
  // 1.45).
  const std::vector<int> w = wColumns(evaluation.x, 1.5);
  const std::size_t wCount = c.place == Place::OnGridPoints ? 5 : c.place == Place::AtRest ? 1 : 2;
  ASSERT_EQ(w.size(), wCount) << text;
  const std::size_t moving = c.place == Place::AtAStageBoundary ? 1 : 0;
  std::vector<double> expected(wCount, 0.0);
  expected[moving] = -1.0;
  const bool multiple = c.mode == UserInput::Input::MULTIPLE_SHOOTING;
  const std::vector<int> entries = checkWDerivatives(evaluation, w, expected, multiple, text);
  if (multiple) {
    for (std::size_t i = 0; i < w.size(); ++i)
      EXPECT_GE(entries[i], 1) << "w " << i;
  }
  EXPECT_EQ(text.find("reads its input"), std::string::npos) << text;
  EXPECT_EQ(calls(c.unit, fmutest::kClockRefused), 0);
}

// The time event_at_input_twice announces at its first event (t = w) for
// its second (t = w + 1) moves with w and with nothing else, and its first
// event's time moves with w: the sensitivities jump at both events by the
// change of the right-hand side times -dt_e/dw, with dt_e/dw of the second
// one the unit's own difference at its first event (its state before it
// kept), chained with how that event's time moves. From the closed form
// x(T) = u T + max(0, T - w) + max(0, T - w - 1) and x(3) = x(2.5) + 0.5
// (2 + 0.18), dx(3)/dw = -2 for the w that sets both event times: w = 1.2
// (events at 1.2 and 2.2) at rest and the first of two intervals (both
// events inside grid steps; the second interval's w is read at the event
// at 2.2, which announces nothing), the second stage's own w at a stage
// boundary (stage 1 over [0, 1] ends before its events). On grid points
// (5 intervals, w = 1.0, events at 1.0 and 2.0) the first interval's w
// sets the first event's time (-1) and the w the unit reads at t = 1.0,
// that of the interval [1.0, 1.5], the second's (-1). The gradient the
// solver gets is checked in single shooting, the Jacobian of the stage's
// end in multiple shooting, Lumo and IDAS, forward and adjoint.
// event_at_input_after announces its second event for t_e + 1, its first
// event's own time plus one, and reads no input there: d t_next/dw =
// d t_next/dt_e dt_e/dw = 1 * 1 comes wholly through the first event's
// time (the unit's event run again later), with the same closed form and
// -2 for the first interval's w on grid points too.
class EventInputLaterAnnouncedTimes : public EventInputReads {};

TEST_P(EventInputLaterAnnouncedTimes, AreCarried) {
  const ReadCase& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  auto logger = std::make_shared<JournalLogger>();
  const UserInput::Input input = problem(c, ipopt.libraryPath());
  runTevo(input, logger);
  const std::string text = logger->journal->text(kMainLog);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << text;
  const StandInEvaluation evaluation = standInEvaluation(ipopt);
  const std::vector<int> w = wColumns(evaluation.x, c.w);
  const bool after = std::string(c.unit) == "event_at_input_after";
  std::vector<double> expected;
  switch (c.place) {
    case Place::AtRest:
      expected = {-2.0};
      break;
    case Place::InsideGridSteps:
      expected = {-2.0, 0.0};
      break;
    case Place::OnGridPoints:
      if (after)
        expected = {-2.0, 0.0, 0.0, 0.0, 0.0};
      else
        expected = {-1.0, -1.0, 0.0, 0.0, 0.0};
      break;
    case Place::AtAStageBoundary:
      expected = {0.0, -2.0};
      break;
  }
  ASSERT_EQ(w.size(), expected.size()) << text;
  checkWDerivatives(evaluation, w, expected, c.mode == UserInput::Input::MULTIPLE_SHOOTING, text);
  EXPECT_EQ(text.find("reads its input"), std::string::npos) << text;
  EXPECT_EQ(calls(c.unit, fmutest::kClockRefused), 0);
}

// The same gradients against central differences of whole simulations of
// the same stages, each w moved alone (Lumo, forward, single shooting):
// the closed form's truth, and which interval's w the unit reads at an
// event on a grid point. The moved calls keep w's sensitivities, so that
// every point of the difference carries its chain as well (none refused:
// the unit's record of which announcements were carried begins afresh with
// each call).
class EventInputLaterAnnouncedTimesByDifferences : public EventInputReads {};

TEST_P(EventInputLaterAnnouncedTimesByDifferences, MatchCentralDifferencesOfWholeCalls) {
  const ReadCase& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  auto logger = std::make_shared<JournalLogger>();
  const UserInput::Input input = problem(c, ipopt.libraryPath());
  runTevo(input, logger);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << logger->journal->text(kMainLog);
  const StandInEvaluation evaluation = standInEvaluation(ipopt);
  std::vector<double> wGradient;
  for (int j : wColumns(evaluation.x, c.w))
    wGradient.push_back(evaluation.gradient[static_cast<std::size_t>(j)]);
  // The w values in stage and interval order, set into a simulation of the
  // same stages.
  const auto simulate = [&](const std::vector<double>& ws) {
    UserInput::Input moved = input;
    moved.runningMode = UserInput::Input::SIMULATION;
    moved.finalIntegration = false;
    std::size_t next = 0;
    for (std::size_t s = 0; s + 1 < moved.stages.size(); ++s) {
      UserInput::ParameterInput& w = moved.stages[s].integrator.parameters.back();
      if (w.grids.empty()) {
        w.value = ws[next++];
        continue;
      }
      for (double& value : w.grids.front().values)
        value = ws[next++];
      w.value = w.grids.front().values.front();
    }
    const UserOutput::Output result = call_test::runOrThrow(moved);
    return std::vector<double>{finalValue(result.stages.back(), "x")};
  };
  derivative_check::Options options;
  options.step = 1e-3;
  options.tolerance = 1e-5;
  const derivative_check::Report report = derivative_check::checkDense(
      simulate, std::vector<double>(wGradient.size(), c.w), wGradient, options);
  EXPECT_TRUE(report.passed) << report;
}

std::vector<ReadCase> readCases(const char* unit) {
  std::vector<ReadCase> cases;
  for (Place place :
       {Place::AtRest, Place::InsideGridSteps, Place::OnGridPoints, Place::AtAStageBoundary})
    for (Integrator integrator : {kLumo, kIdas})
      for (Order order : {kForward, kAdjoint})
        for (Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING})
          cases.push_back({unit, place, integrator, order, mode});
  return cases;
}

// What telling costs, counted in the unit's event iterations: x' = c + u
// over [0, 200.5] (clock_stair, 200 time events, u with sensitivities) runs
// its course once in a simulation (200 events and the one after its
// initialization) and, with forward sensitivities, that course, twice again
// with u moved, and once more to bring the unit back to where it stood;
// before that, its start twice with u moved (how u moves the time it
// announces there) and once to bring it back: 3 iterations.
TEST_F(EventInputUnitTest,
       TellingWhetherEventsReadAnInputRunsTheirCourseThreeTimesMoreAndTheStartThrice) {
  const auto iterations = [this](bool withSensitivities) {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(
        call({stage("clock_stair", 200.5, 0.5, withSensitivities)}, kLumo, withSensitivities),
        logger);
    EXPECT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    return calls("clock_stair", fmutest::kClockNewDiscreteStates);
  };
  const long simulation = iterations(false);
  EXPECT_EQ(simulation, 201);
  const long withSensitivities = iterations(true);
  EXPECT_GE(withSensitivities, 4 * simulation + 3);
  EXPECT_LE(withSensitivities, 4 * simulation + 3 + 4);
}

// A unit that declares a discrete state but runs no event in its stage and
// announces none (event_at_input over [0, 1] with w = -1: m = 1 from its
// start, u with sensitivities) is asked at its start only: its restart
// twice with u moved and once to bring it back, 3 event iterations on top
// of the simulation's (it was not asked before).
TEST_F(EventInputUnitTest, TellingWhetherTheStartReadsAnInputRunsItThreeTimesMore) {
  const auto iterations = [this](bool withSensitivities) {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result =
        runTevo(call({unitStage("event_at_input", 1.0, 0.18, -1.0, withSensitivities, false)},
                     kLumo, withSensitivities),
                logger);
    EXPECT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    return calls("event_at_input", fmutest::kClockNewDiscreteStates);
  };
  const long simulation = iterations(false);
  const long withSensitivities = iterations(true);
  EXPECT_EQ(simulation, 1);
  EXPECT_EQ(withSensitivities, simulation + 3);
}

// What carrying a chain of announced times costs, counted in the unit's
// event iterations: event_at_input_chain (100 events, the first at t = w,
// each announcing the next 0.01 after its own time; the unit keeps its
// state) over [0, T] with w = 1.2 and w with sensitivities, T = 1.695 (50
// events) and 2.5 (100): dx(T)/dw = -(the events before T), from
// x(T) = u T + sum over k of max(0, T - w - 0.01 k); each carried event
// is run again 3 times (later, and with w moved up and down) from the
// state the unit kept before it, so that the iterations on top of a
// simulation grow by a fixed count per event.
TEST_F(EventInputUnitTest, CarryingAChainOfAnnouncedTimesCostsAFixedCountPerEvent) {
  const auto run = [this](double duration, bool withSensitivities, double& derivative) {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(
        call({unitStage("event_at_input_chain", duration, 0.18, 1.2, false, withSensitivities)},
             kLumo, withSensitivities),
        logger);
    EXPECT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    if (withSensitivities && !result.stages.empty())
      derivative = endSensitivity(result.stages[0], "w", "x");
    return calls("event_at_input_chain", fmutest::kClockNewDiscreteStates);
  };
  double derivative = 0.0;
  const long simulation50 = run(1.695, false, derivative);
  const long carried50 = run(1.695, true, derivative);
  EXPECT_NEAR(derivative, -50.0, 50 * kTolerance);
  const long simulation100 = run(2.5, false, derivative);
  const long carried100 = run(2.5, true, derivative);
  EXPECT_NEAR(derivative, -100.0, 100 * kTolerance);
  EXPECT_EQ(simulation50, 51);
  EXPECT_EQ(simulation100, 101);
  // 5 per event: the 3 runs of the question and 1 in each of the two
  // courses with w moved that tell whether the events read it otherwise
  // (the unit's kept states bring it back between them for nothing); 8
  // for the starts (those runs' restarts and the ones that bring the unit
  // back to its course).
  EXPECT_EQ(carried50 - simulation50, 5 * 50 + 8);
  EXPECT_EQ(carried100 - simulation100, 5 * 100 + 8);
}

std::vector<ReadCase> refusedCases() {
  std::vector<ReadCase> cases = readCases("event_bolus");
  for (const ReadCase& c : readCases("event_at_input_twice"))
    cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, EventInputReads, ::testing::ValuesIn(refusedCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return caseName(info.param);
                         });
std::vector<ReadCase> laterAnnouncedCases() {
  std::vector<ReadCase> cases;
  for (const char* unit : {"event_at_input_twice", "event_at_input_after"})
    for (ReadCase c : readCases(unit)) {
      c.w = c.place == Place::OnGridPoints ? 1.0 : 1.2;
      cases.push_back(c);
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, EventInputLaterAnnouncedTimes,
                         ::testing::ValuesIn(laterAnnouncedCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return caseName(info.param);
                         });
std::vector<ReadCase> laterAnnouncedDifferenceCases() {
  std::vector<ReadCase> cases;
  for (const ReadCase& c : laterAnnouncedCases())
    if (c.integrator == kLumo && c.order == kForward && c.mode == UserInput::Input::SINGLE_SHOOTING)
      cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, EventInputLaterAnnouncedTimesByDifferences,
                         ::testing::ValuesIn(laterAnnouncedDifferenceCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return caseName(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Modes, EventInputAnnouncedTimes,
                         ::testing::ValuesIn(readCases("event_at_input")),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return caseName(info.param);
                         });

// A fit of w to x(2.5) = 2.65 (met at w = 1.1, u = 0.18) with Ipopt, the
// objective x at the end of a second stage over [2.5, 3] with w fixed:
// refused as the evaluations are, not ended as infeasible with a zero
// Jacobian row.
class EventInputFit : public EventInputUnitTest, public ::testing::WithParamInterface<Order> {
 protected:
  // w (from 0.5) fitted to x(2.5) = `target` over `unit`, with Ipopt, in the
  // order of the test's parameter, the objective x at the end of a second
  // stage over [2.5, 3] with w fixed.
  UserInput::Input fit(const char* unit, double target, Mode mode) {
    UserInput::StageInput first = unitStage(unit, 2.5, 0.18, 0.5, false, true);
    UserInput::ConstraintInput end("x", UserInput::ConstraintInput::ENDPOINT);
    end.lowerBound = end.upperBound = target;
    first.optimizer.constraints = {end};
    first.mapping.fullStateMapping = true;
    UserInput::Input input = call({first, objectiveStage(unit)}, kLumo, true);
    input.runningMode = mode;
    input.integratorInput.order = GetParam();
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
    return input;
  }
};

TEST_P(EventInputFit, IsRefusedWhereTheEventReadsTheInput) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(fit("event_bolus", 2.65, UserInput::Input::SINGLE_SHOOTING), logger);
  const std::string text = logger->journal->text(kMainLog);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED) << text;
  EXPECT_NE(text.find("' reads its input 'w' at its event at time 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("No decision variable moves it"), std::string::npos) << text;
  EXPECT_EQ(text.find("INFEASIBLE"), std::string::npos) << text;
}

// The same fit where the unit announces its event for t = w (event_at_input):
// x(2.5) = 0.45 + 2.5 - w = 1.85 at w = 1.1, from w = 0.5, with Ipopt,
// under single and multiple shooting: the derivative of the announced time
// is carried, and the fit ends OK at the closed form's w.
TEST_P(EventInputFit, ReachesTheAnnouncedTimesOptimum) {
  for (Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING}) {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(fit("event_at_input", 1.85, mode), logger);
    const std::string text = logger->journal->text(kMainLog);
    ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK) << text;
    ASSERT_FALSE(result.stages.empty()) << text;
    double w = NAN;
    for (const UserOutput::ParameterOutput& p : result.stages.front().integrator.parameters)
      if (p.name == "w")
        w = p.value;
    EXPECT_NEAR(w, 1.1, 1e-5) << text;
    EXPECT_NEAR(finalValue(result.stages.front(), "x"), 1.85, 1e-5) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, EventInputFit, ::testing::Values(kForward, kAdjoint),
                         [](const ::testing::TestParamInfo<Order>& info) {
                           return std::string(info.param == kForward ? "Forward" : "Adjoint");
                         });

// ------------------------------------------------ a start the unit calculates

class CalculatedStartEvent : public EventInputUnitTest,
                             public ::testing::WithParamInterface<Integrator> {};

// x calculated as 1 + u = 1.5 and halved by the event at the start: over
// [0, 0.5] x(0.5) = 0.75 + 0.25 = 1; a second stage from t = 1 over [1, 2.5]
// that starts from the unit's own start (nothing handed over) halves it at 1
// and 2: 0.75 + 0.5 = 1.25 at 2, halved, + 0.25 = 0.875.
TEST_P(CalculatedStartEvent, StartsFromTheStatesTheEventSet) {
  {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result =
        runTevo(call({unitStage("event_calculated_halving", 0.5, 0.5, 0.0, false, false)},
                     GetParam(), false),
                logger);
    ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), 1.0, kTolerance);
  }
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(call({unitStage("event_calculated_halving", 1.0, 0.5, 0.0, false, false),
                    unitStage("event_calculated_halving", 1.5, 0.5, 0.0, false, false)},
                   GetParam(), false),
              logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
  EXPECT_NEAR(finalValue(result.stages[0], "x"), 1.25, kTolerance);
  EXPECT_NEAR(finalValue(result.stages[1], "x"), 0.875, kTolerance);
  EXPECT_EQ(calls("event_calculated_halving", fmutest::kClockRefused), 0);
}

// A stage that hands x on to a later one that starts at the whole time 1:
// the later unit calculates its start and halves it there, which the value
// handed over would replace. Refused, naming the unit and the time, where
// the halving was dropped before (x(2.5) = 1.25 + 0.5 + 0.25 = 2, the
// events at 1 and 2 gone).
TEST_P(CalculatedStartEvent, HandedOverStartIsRefusedWhereTheEventSetsStates) {
  std::vector<UserInput::StageInput> stages = {
      unitStage("event_calculated_halving", 1.0, 0.5, 0.0, false, false),
      unitStage("event_calculated_halving", 1.5, 0.5, 0.0, false, false)};
  stages[0].mapping.fullStateMapping = true;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(call(stages, GetParam(), false), logger);
  const std::string text = logger->journal->text(kMainLog);
  EXPECT_NE(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK) << text;
  EXPECT_TRUE(result.stages.empty()) << text;
  EXPECT_NE(text.find("changed its continuous states in the event iteration that follows its "
                      "initialization at time 1"),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(Integrators, CalculatedStartEvent, ::testing::Values(kLumo, kIdas),
                         [](const ::testing::TestParamInfo<Integrator>& info) {
                           return integratorName(info.param);
                         });

// With derivatives the start's event is refused before anything is
// integrated, in every mode: over [0, 0.5], where no later event would
// refuse it, dx(0.5)/du was 1.5 (the start before the halving) for the
// truth 0.5 + 0.5 = 1.
struct StartCase {
  Integrator integrator;
  Order order;
  Mode mode;
};

class CalculatedStartEventDerivatives : public EventInputUnitTest,
                                        public ::testing::WithParamInterface<StartCase> {};

TEST_P(CalculatedStartEventDerivatives, AreRefusedAlike) {
  const StartCase& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  UserInput::StageInput s = unitStage("event_calculated_halving", 0.5, 0.5, 0.0, true, false);
  s.mapping.fullStateMapping = true;
  auto logger = std::make_shared<JournalLogger>();
  runTevo(standInCall({s, objectiveStage("event_calculated_halving")}, c.integrator, c.mode,
                      c.order, ipopt.libraryPath()),
          logger);
  const std::string text = logger->journal->text(kMainLog);
  EXPECT_FALSE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << text;
  EXPECT_NE(text.find("set new values of its continuous states at its event at time 0, where "
                      "the stage starts"),
            std::string::npos)
      << text;
}

std::vector<StartCase> startCases() {
  std::vector<StartCase> cases;
  for (Integrator integrator : {kLumo, kIdas})
    for (Order order : {kForward, kAdjoint})
      for (Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING})
        cases.push_back({integrator, order, mode});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, CalculatedStartEventDerivatives, ::testing::ValuesIn(startCases()),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           const StartCase& c = info.param;
                           return integratorName(c.integrator) +
                                  (c.order == kForward ? "Forward" : "Adjoint") +
                                  (c.mode == UserInput::Input::SINGLE_SHOOTING
                                       ? "SingleShooting"
                                       : "MultipleShooting");
                         });

}  // namespace
