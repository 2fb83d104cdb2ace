// Time events of FMU units across the stages of a chain and through adjoint
// passes, in whole calls of runTevo, with the clock units of
// tests/fixtures/fmu/clock.c (events at every whole time t = 1, 2, ...):
//
// - clock_stair, x' = c + u with c = floor(t) from x(0) = 0:
//     x(T) = F(T) + u T,  F(T) = the integral of floor over [0, T]
//          = n (n - 1) / 2 + n (T - n),  n = floor(T).
//   Over a chain of stages with the same u the end value depends on the end
//   time alone, so the derivative of x(end) with respect to the duration T1
//   of the first stage is floor(end) + u (end not a whole time): every event
//   after the first stage keeps its time while T1 moves the later stages
//   under it, whether it lies inside a grid step, on a grid point or at a
//   later stage's start.
// - clock_decay, x' = u - (1 + c) x: the adjoint of x(T) at an earlier time
//   t, the derivative of x(T) with respect to x(t), is
//     lambda(t) = exp(-(T - t) - (F(T) - F(t))),
//   which holds only where the adjoint pass evaluates the unit with the
//   counter of the time it integrates over.
// - clock_halving, x' = c + u, x := x / 2 at every whole time, the one due
//   at the start time of its initialization included: a chain cut at a
//   whole time reaches what one stage reaches, the later stage starting
//   from the states the unit set at its start.
// - clock_reset, x' = 1 + u, x := 0 at the event it asks for after the step
//   that reached x >= 1: the integration goes on from 0 where that step
//   ends, also inside a grid step.

#include <gtest/gtest.h>

#include <algorithm>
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
using call_test::JournalLogger;
using call_test::kMainLog;
using clock_calls::ClockUnitTest;
using clock_calls::Integrator;
using clock_calls::integratorName;
using clock_calls::kIdas;
using clock_calls::kLumo;
using clock_calls::kTolerance;
using Order = UserInput::IntegratorInput::IntegrationOrder;
using Mode = UserInput::Input::RunningMode;

constexpr auto kForward = UserInput::IntegratorInput::FIRST_FORWARD;
constexpr auto kAdjoint = UserInput::IntegratorInput::FIRST_REVERSE;
constexpr double kRate = 0.5;  // u
// Central differences of whole calls over a duration: x(end) is linear in
// it near every case, so their error is the integration's (1e-9) over the
// step.
constexpr double kDifferenceStep = 1e-3;
constexpr double kDifferenceTolerance = 1e-5;

std::string orderName(Order order) {
  return order == kForward ? "Forward" : "Adjoint";
}

std::string modeName(Mode mode) {
  return mode == UserInput::Input::SINGLE_SHOOTING ? "SingleShooting" : "MultipleShooting";
}

// The integral of floor over [0, t].
double floorIntegral(double t) {
  const double n = std::floor(t);
  return n * (n - 1.0) / 2.0 + n * (t - n);
}

double stairValue(double t) {
  return floorIntegral(t) + kRate * t;
}

// d x(T) / d x(t) of clock_decay.
double decayAdjoint(double t, double T) {
  return std::exp(-(T - t) - (floorIntegral(T) - floorIntegral(t)));
}

// x(T) of clock_halving from x(0) = x0 (halved at once: t = 0 is a whole
// time), T not a whole time.
double halvingValue(double x0, double T) {
  double x = 0.5 * x0;
  for (double k = 0.0; k < T; k += 1.0) {
    const double end = std::min(T, k + 1.0);
    x += (k + kRate) * (end - k);
    if (end < T)
      x *= 0.5;
  }
  return x;
}

// The durations of a chain that cuts [0, end] at `cuts`.
std::vector<double> durationsBetween(const std::vector<double>& cuts, double end) {
  std::vector<double> durations;
  double start = 0.0;
  for (double cut : cuts) {
    durations.push_back(cut - start);
    start = cut;
  }
  durations.push_back(end - start);
  return durations;
}

// Stages over one unit, one per duration, u = kRate without sensitivities,
// each handing x to the next. With `intervals` above 1, u of every stage
// after the first is a fixed control on that many equal intervals, whose
// borders are grid points of the stage.
class ChainOfUnits : public ClockUnitTest {
 protected:
  std::vector<UserInput::StageInput> chainOver(const std::string& unit,
                                               const std::vector<double>& durations,
                                               unsigned intervals = 1) {
    std::vector<UserInput::StageInput> stages;
    for (std::size_t i = 0; i < durations.size(); ++i) {
      UserInput::StageInput s = stage(unit, durations[i], kRate, false);
      if (i > 0 && intervals > 1) {
        s.integrator.parameters = {
            call_test::piecewiseConstant("u", std::vector<double>(intervals, kRate))};
        s.integrator.parameters[0].sensType = UserInput::ParameterInput::NO;
      }
      s.mapping.fullStateMapping = i + 1 < durations.size();
      stages.push_back(s);
    }
    return stages;
  }
  // x at the end of a simulation of the chain.
  double simulatedEnd(const std::string& unit, const std::vector<double>& durations,
                      unsigned intervals, Integrator integrator) {
    const UserOutput::Output result =
        call_test::runOrThrow(call(chainOver(unit, durations, intervals), integrator, false));
    return finalValue(result.stages.back(), "x");
  }
  // The chain as a single-shooting problem for the Ipopt stand-in, which
  // evaluates it once at its start: its objective x at the last stage's
  // end, its one decision variable the first stage's duration.
  UserInput::Input durationProblem(const std::string& unit, const std::vector<double>& durations,
                                   unsigned intervals, Integrator integrator, Order order,
                                   const std::string& ipoptPath) {
    std::vector<UserInput::StageInput> stages = chainOver(unit, durations, intervals);
    for (UserInput::StageInput& s : stages)
      s.optimizer.constraints.clear();
    stages.front().integrator.duration.sensType = UserInput::ParameterInput::FULL;
    stages.front().integrator.duration.lowerBound = 0.1;
    stages.front().integrator.duration.upperBound = 10.0;
    stages.front().optimizer.constraints = {call_test::unboundedEndpoint("x")};
    stages.back().treatObjective = true;
    stages.back().optimizer.objective =
        UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
    UserInput::Input input = call(stages, integrator, true);
    input.runningMode = UserInput::Input::SINGLE_SHOOTING;
    input.integratorInput.order = order;
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.solverLibraryPaths = {{"ipopt", ipoptPath}};
    return input;
  }
};

// ------------------------------------------------ an earlier stage's duration

struct BorderCase {
  const char* label;
  std::vector<double> durations;  // stage 1's is the free one
  unsigned intervals;             // of u in the later stages
};

// The events at whole times lie inside the later stages' grid steps, on
// their grid points (stage 2 of [0.5, 2.5] in quarters: 1 and 2 are its
// grid points), and at a later stage's start.
const std::vector<BorderCase>& borderCases() {
  static const std::vector<BorderCase> cases = {
      {"InsideGridSteps", {0.5, 2.0}, 1},
      {"OnGridPoints", {0.5, 2.0}, 4},
      {"AtTheSecondStagesStart", {1.0, 1.5}, 1},
      {"AtTheThirdStagesStart", {0.5, 1.5, 0.5}, 1},
  };
  return cases;
}

struct DurationCase {
  BorderCase border;
  Integrator integrator;
  Order order;
};

void PrintTo(const DurationCase& c, std::ostream* os) {
  *os << c.border.label << " " << integratorName(c.integrator) << " " << orderName(c.order);
}

class EarlierDurationAcrossEvents : public ChainOfUnits,
                                    public ::testing::WithParamInterface<DurationCase> {};

TEST_P(EarlierDurationAcrossEvents, MovesTheLaterStagesUnderTheirEvents) {
  const DurationCase& c = GetParam();
  const std::vector<double>& durations = c.border.durations;
  double end = 0.0;
  for (double d : durations)
    end += d;

  // 1. The gradient the solver gets, from the stand-in's one evaluation.
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(durationProblem("clock_stair", durations, c.border.intervals, c.integrator, c.order,
                              ipopt.libraryPath()),
              logger);
  ASSERT_EQ(result.stages.size(), durations.size()) << logger->journal->text(kMainLog);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << logger->journal->text(kMainLog);
  ASSERT_EQ(ipopt.count("n"), 1);
  const double gradient = ipopt.values("gradient", 1).front();
  EXPECT_NEAR(finalValue(result.stages.back(), "x"), stairValue(end), kTolerance);
  expectCleanCalls("clock_stair", *logger->journal);

  // 2. Against central differences of whole simulations over T1, and the
  //    closed form.
  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kDifferenceTolerance;
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const std::vector<double>& t1) {
        std::vector<double> moved = durations;
        moved.front() = t1.front();
        return std::vector<double>{
            simulatedEnd("clock_stair", moved, c.border.intervals, c.integrator)};
      },
      {durations.front()}, {gradient}, options);
  EXPECT_TRUE(report.passed) << report;
  EXPECT_NEAR(gradient, std::floor(end) + kRate, kTolerance);
}

std::vector<DurationCase> durationCases() {
  std::vector<DurationCase> cases;
  for (const BorderCase& border : borderCases())
    for (Integrator integrator : {kLumo, kIdas})
      for (Order order : {kForward, kAdjoint})
        cases.push_back({border, integrator, order});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, EarlierDurationAcrossEvents, ::testing::ValuesIn(durationCases()),
                         [](const ::testing::TestParamInfo<DurationCase>& info) {
                           return std::string(info.param.border.label) +
                                  integratorName(info.param.integrator) +
                                  orderName(info.param.order);
                         });

// min x(T1) subject to x(T1 + 1.5) = 3 over the first stage's duration T1,
// from T1 = 1 (an event at the second stage's start): x(t) = 2.5 t - 3 on
// [2, 3) gives t = 2.4, T1 = 0.9, with the events at 1 and 2 inside the
// second stage. Its constraint's derivative is that of the end value with
// respect to T1, floor(t) + u.
class DurationOptimumAcrossEvents
    : public ChainOfUnits,
      public ::testing::WithParamInterface<std::tuple<Integrator, Order>> {};

TEST_P(DurationOptimumAcrossEvents, IsReached) {
  const auto [integrator, order] = GetParam();
  std::vector<UserInput::StageInput> stages = chainOver("clock_stair", {1.0, 1.5});
  UserInput::StageInput& first = stages.front();
  first.integrator.duration.sensType = UserInput::ParameterInput::FULL;
  first.integrator.duration.lowerBound = 0.1;
  first.integrator.duration.upperBound = 2.0;
  first.optimizer.constraints.clear();
  first.treatObjective = true;
  first.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput target("x", UserInput::ConstraintInput::ENDPOINT);
  target.lowerBound = target.upperBound = 3.0;
  stages.back().optimizer.constraints = {target};
  UserInput::Input input = call(stages, integrator, true);
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.integratorInput.order = order;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-9"}};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
      << logger->journal->text(kMainLog);
  EXPECT_NEAR(result.stages[0].integrator.durations.at(0).value, 0.9, kTolerance);
  EXPECT_NEAR(finalValue(result.stages[1], "x"), 3.0, kTolerance);
  // A handful of iterations: without the events' jumps the solver went on
  // for hundreds of thousands of right-hand sides.
  EXPECT_LT(logger->getRhsCalls(), 20000);
}

INSTANTIATE_TEST_SUITE_P(Integrators, DurationOptimumAcrossEvents,
                         ::testing::Combine(::testing::Values(kLumo, kIdas),
                                            ::testing::Values(kForward, kAdjoint)),
                         [](const auto& info) {
                           return integratorName(std::get<0>(info.param)) +
                                  orderName(std::get<1>(info.param));
                         });

// ------------------------------------------------ adjoints across events

struct AdjointCase {
  const char* label;
  Mode mode;
  bool onGridPoints;  // the events at 1 and 2 on grid points, else inside grid steps
};

void PrintTo(const AdjointCase& c, std::ostream* os) {
  *os << c.label;
}

// clock_decay over [0, 1.5] and [1.5, 2.5], u = 0.5, x(0) = 1 the decision
// variable and x(2.5) the objective, evaluated once by the Ipopt stand-in
// with Lumo's adjoints: every record of the adjoint of x is lambda(t), and
// the solver's gradient that of the forward sensitivities. Under multiple
// shooting the first stage's adjoints are 0 (the objective does not depend
// on its states, and the stand-in's multipliers are 0) and the gradient
// has the second stage's start as a second entry, lambda(1.5).
class AdjointsAcrossEvents : public ChainOfUnits,
                             public ::testing::WithParamInterface<AdjointCase> {
 protected:
  UserInput::Input problem(const AdjointCase& c, Order order, const std::string& ipoptPath) {
    std::vector<UserInput::StageInput> stages = chainOver("clock_decay", {1.5, 1.0});
    for (std::size_t i = 0; i < stages.size(); ++i) {
      // Fixed controls whose grids put grid points on the events, or
      // nothing but the stages' ends.
      if (c.onGridPoints)
        stages[i].integrator.parameters = {call_test::piecewiseConstant(
            "u", std::vector<double>(i == 0 ? 3 : 2, kRate))};
      for (UserInput::ParameterInput& p : stages[i].integrator.parameters)
        p.sensType = UserInput::ParameterInput::NO;
    }
    stages[0].integrator.parameters.push_back(call_test::initialWithSensitivity("x", 1.0));
    stages[1].optimizer.constraints.clear();
    stages[1].treatObjective = true;
    stages[1].optimizer.objective =
        UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
    UserInput::Input input = call(stages, kLumo, true);
    input.runningMode = c.mode;
    input.integratorInput.order = order;
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.solverLibraryPaths = {{"ipopt", ipoptPath}};
    return input;
  }
};

TEST_P(AdjointsAcrossEvents, AreThoseOfTheUnitsModel) {
  const AdjointCase& c = GetParam();
  const bool multiple = c.mode == UserInput::Input::MULTIPLE_SHOOTING;
  constexpr double kEnd = 2.5;
  constexpr double kBorder = 1.5;
  const std::vector<double> expectedGradient =
      multiple ? std::vector<double>{0.0, decayAdjoint(kBorder, kEnd)}
               : std::vector<double>{decayAdjoint(0.0, kEnd)};
  const int n = static_cast<int>(expectedGradient.size());

  std::vector<double> gradients[2];
  for (Order order : {kAdjoint, kForward}) {
    ipopt_stand_in::Runtime ipopt("3_14_0");
    ipopt.configure(0);
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(problem(c, order, ipopt.libraryPath()), logger);
    ASSERT_EQ(result.stages.size(), 2u) << orderName(order) << logger->journal->text(kMainLog);
    ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F)) << logger->journal->text(kMainLog);
    ASSERT_EQ(ipopt.count("n"), n);
    gradients[order == kAdjoint ? 0 : 1] = ipopt.values("gradient", n);
    if (order != kAdjoint)
      continue;
    for (std::size_t s = 0; s < result.stages.size(); ++s) {
      const UserOutput::IntegratorStageOutput& stage = result.stages[s].integrator;
      const double stageStart = s == 0 ? 0.0 : kBorder;
      ASSERT_FALSE(stage.adjoints.empty()) << "stage " << s;
      ASSERT_EQ(stage.states.front().name, "x");
      const UserOutput::StateGridOutput& lambda = stage.adjoints.front();
      ASSERT_GE(lambda.values.size(), 2u);
      for (std::size_t k = 0; k < lambda.values.size(); ++k) {
        const double t = stageStart + lambda.timePoints[k];
        const double expected = multiple && s == 0 ? 0.0 : decayAdjoint(t, kEnd);
        EXPECT_NEAR(lambda.values[k], expected, kTolerance) << "stage " << s << ", t = " << t;
      }
    }
    expectCleanCalls("clock_decay", *logger->journal);
  }
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(gradients[0][j], expectedGradient[j], kTolerance) << "entry " << j;
    EXPECT_NEAR(gradients[0][j], gradients[1][j], kTolerance) << "entry " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shooting, AdjointsAcrossEvents,
    ::testing::Values(AdjointCase{"SingleShootingInsideGridSteps", UserInput::Input::SINGLE_SHOOTING,
                                  false},
                      AdjointCase{"SingleShootingOnGridPoints", UserInput::Input::SINGLE_SHOOTING,
                                  true},
                      AdjointCase{"MultipleShootingInsideGridSteps",
                                  UserInput::Input::MULTIPLE_SHOOTING, false},
                      AdjointCase{"MultipleShootingOnGridPoints",
                                  UserInput::Input::MULTIPLE_SHOOTING, true}),
    [](const ::testing::TestParamInfo<AdjointCase>& info) { return info.param.label; });

// min x(1.5) subject to x(3.2) = 3 over clock_stair's u in [-1, 1] on
// [0, 1.5] and u in [0, 10] on [1.5, 3.2], the events at 1, 2 and 3 inside
// grid steps: x(1.5) = 0.5 + 1.5 u1 is least at u1 = -1, and
// x(3.2) = x(1.5) + 3.1 + 1.7 u2 = 3 gives u2 = 0.9 / 1.7.
class FitAcrossEvents
    : public ChainOfUnits,
      public ::testing::WithParamInterface<std::tuple<Mode, Integrator, Order>> {};

TEST_P(FitAcrossEvents, ReachesTheOptimum) {
  const auto [mode, integrator, order] = GetParam();
  std::vector<UserInput::StageInput> stages = chainOver("clock_stair", {1.5, 1.7});
  const double bounds[2][2] = {{-1.0, 1.0}, {0.0, 10.0}};
  for (std::size_t i = 0; i < stages.size(); ++i) {
    UserInput::ParameterInput u = call_test::timeInvariant("u", 0.5, bounds[i][0], bounds[i][1]);
    u.sensType = UserInput::ParameterInput::FULL;
    stages[i].integrator.parameters = {u};
    stages[i].optimizer.constraints.clear();
  }
  stages[0].treatObjective = true;
  stages[0].optimizer.objective =
      UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput target("x", UserInput::ConstraintInput::ENDPOINT);
  target.lowerBound = target.upperBound = 3.0;
  stages[1].optimizer.constraints = {target};
  UserInput::Input input = call(stages, integrator, true);
  input.runningMode = mode;
  input.integratorInput.order = order;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-9"}};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(kMainLog);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
      << logger->journal->text(kMainLog);
  const double expected[2] = {-1.0, 0.9 / 1.7};
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_NEAR(result.stages[i].integrator.parameters.at(0).value, expected[i], kTolerance)
        << "u of stage " << i;
  EXPECT_NEAR(finalValue(result.stages[1], "x"), 3.0, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Runs, FitAcrossEvents,
                         ::testing::Combine(::testing::Values(UserInput::Input::SINGLE_SHOOTING,
                                                              UserInput::Input::MULTIPLE_SHOOTING),
                                            ::testing::Values(kLumo, kIdas),
                                            ::testing::Values(kForward, kAdjoint)),
                         [](const auto& info) {
                           return modeName(std::get<0>(info.param)) +
                                  integratorName(std::get<1>(info.param)) +
                                  orderName(std::get<2>(info.param));
                         });

// ------------------------------------------------ states set at a stage's start

struct CutCase {
  const char* label;
  std::vector<double> cuts;  // the stages' borders in [0, 2.5]
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.label;
}

class StartEventStates
    : public ChainOfUnits,
      public ::testing::WithParamInterface<std::tuple<CutCase, Integrator>> {};

// x(2.5) = 2.125 from x(0) = 0 whether the chain is cut at an event or not;
// each later stage starts from half what the stage before handed over.
TEST_P(StartEventStates, AreWhereTheLaterStageStarts) {
  const auto& [cut, integrator] = GetParam();
  constexpr double kEnd = 2.5;
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(call(chainOver("clock_halving", durationsBetween(cut.cuts, kEnd)), integrator, false),
              logger);
  ASSERT_EQ(result.stages.size(), cut.cuts.size() + 1) << logger->journal->text(kMainLog);
  EXPECT_NEAR(finalValue(result.stages.back(), "x"), halvingValue(0.0, kEnd), kTolerance);
  for (std::size_t s = 1; s < result.stages.size(); ++s)
    EXPECT_NEAR(call_test::stateOf(result.stages[s], "x").grid.values.front(),
                0.5 * finalValue(result.stages[s - 1], "x"), kTolerance)
        << "stage " << s;
  expectCleanCalls("clock_halving", *logger->journal);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, StartEventStates,
    ::testing::Combine(::testing::Values(CutCase{"OneStage", {}}, CutCase{"CutAtOne", {1.0}},
                                         CutCase{"CutAtTwo", {2.0}},
                                         CutCase{"CutAtOneAndTwo", {1.0, 2.0}}),
                       ::testing::Values(kLumo, kIdas)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) +
             integratorName(std::get<1>(info.param));
    });

// The event at t = 0 halves the start value a call gives: from x(0) = 1 the
// stage starts from 0.5 and reaches x(2.5) = 2.25.
TEST_F(ChainOfUnits, StartEventStatesAtTimeZeroAreWhereTheStageStarts) {
  for (Integrator integrator : {kLumo, kIdas}) {
    std::vector<UserInput::StageInput> stages = chainOver("clock_halving", {2.5});
    stages[0].integrator.parameters.push_back(call_test::initialValue("x", 1.0));
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(call(stages, integrator, false), logger);
    ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    EXPECT_NEAR(call_test::stateOf(result.stages[0], "x").grid.values.front(), 0.5, kTolerance);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), halvingValue(1.0, 2.5), kTolerance)
        << integratorName(integrator);
  }
}

struct RefusalCase {
  const char* label;
  Mode mode;
  Integrator integrator;
  Order order;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.label;
}

class StartEventStatesWithDerivatives : public ChainOfUnits,
                                        public ::testing::WithParamInterface<RefusalCase> {};

// Cut at 1, each stage's u a parameter with sensitivities: nothing gives
// the derivatives of the states the unit sets at the second stage's start,
// and every kind of call that carries derivatives fails there, naming the
// unit, the time and what to do.
TEST_P(StartEventStatesWithDerivatives, FailTheCall) {
  const RefusalCase& c = GetParam();
  std::vector<UserInput::StageInput> stages = chainOver("clock_halving", {1.0, 1.5});
  for (UserInput::StageInput& s : stages)
    s.integrator.parameters[0].sensType = UserInput::ParameterInput::FULL;
  if (c.mode != UserInput::Input::SENSITIVITY_INTEGRATION) {
    stages[1].optimizer.constraints.clear();
    stages[1].treatObjective = true;
    stages[1].optimizer.objective =
        UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  }
  UserInput::Input input = call(stages, c.integrator, true);
  input.runningMode = c.mode;
  input.integratorInput.order = c.order;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"max_iter", "5"}};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  const std::string text = logger->journal->text(kMainLog);
  EXPECT_NE(text.find("set new values of its continuous states at its event at time 1, where "
                      "the stage starts"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(fs::path(input.stages[1].eso.model).filename().string()), std::string::npos)
      << text;
  EXPECT_NE(text.find("integrate without sensitivities"), std::string::npos) << text;
  EXPECT_EQ(calls("clock_halving", fmutest::kClockRefused), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StartEventStatesWithDerivatives,
    ::testing::Values(
        RefusalCase{"SensitivitiesLumo", UserInput::Input::SENSITIVITY_INTEGRATION, kLumo,
                    kForward},
        RefusalCase{"SensitivitiesIdas", UserInput::Input::SENSITIVITY_INTEGRATION, kIdas,
                    kForward},
        RefusalCase{"AdjointsLumo", UserInput::Input::SENSITIVITY_INTEGRATION, kLumo, kAdjoint},
        RefusalCase{"SingleShootingLumo", UserInput::Input::SINGLE_SHOOTING, kLumo, kForward},
        RefusalCase{"SingleShootingIdasAdjoint", UserInput::Input::SINGLE_SHOOTING, kIdas,
                    kAdjoint},
        RefusalCase{"MultipleShootingLumoAdjoint", UserInput::Input::MULTIPLE_SHOOTING, kLumo,
                    kAdjoint}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

// An event at a stage's end belongs to the next stage: where that stage runs
// another unit, which has no such event, it runs nowhere. clock_halving over
// [0, 1] hands x(1) = 0.5 on unhalved to clock_stair over [1, 2.5], whose
// x(2.5) = 0.5 + 2 + 0.75, also where the first stage's duration carries
// sensitivities, which the event would refuse.
TEST_F(ChainOfUnits, AnotherUnitsEventAtTheBorderRunsNowhere) {
  for (Integrator integrator : {kLumo, kIdas}) {
    UserInput::StageInput first = stage("clock_halving", 1.0, kRate, true);
    first.integrator.parameters[0].sensType = UserInput::ParameterInput::NO;
    first.mapping.fullStateMapping = true;
    UserInput::StageInput second = stage("clock_stair", 1.5, kRate, false);
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(call({first, second}, integrator, true), logger);
    ASSERT_EQ(result.stages.size(), 2u)
        << integratorName(integrator) << logger->journal->text(kMainLog);
    EXPECT_NEAR(finalValue(result.stages[0], "x"), 0.5, kTolerance);
    EXPECT_NEAR(finalValue(result.stages[1], "x"), 3.25, kTolerance);
  }
}

// ------------------------------------------------ states set at a step's end

// u = 0 over one grid step [0, 1.5]: the unit resets x after the first
// step Lumo takes that reaches x >= 1, at a time t_r inside the grid step
// (its steps grow from the initial step size), and the integration goes on
// from 0 there: x(1.5) = 1.5 - t_r. Had it gone on to the grid point with
// the step's own states, x(1.5) would be 1.5.
TEST_F(ChainOfUnits, StepEventStatesInsideAGridStepAreWhereLumoGoesOn) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(call({stage("clock_reset", 1.5, 0.0, false)}, kLumo, false), logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  ASSERT_EQ(calls("clock_reset", fmutest::kClockResets), 1);
  const double at = fmutest::clockResetTime(unpacked, "clock_reset");
  EXPECT_GE(at, 1.0 - 1e-9);
  EXPECT_LT(at, 1.25) << "the reset is not inside the grid step";
  EXPECT_NEAR(finalValue(result.stages[0], "x"), 1.5 - at, kTolerance);
  expectCleanCalls("clock_reset", *logger->journal);
}

}  // namespace
