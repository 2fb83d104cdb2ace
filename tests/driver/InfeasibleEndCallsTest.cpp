// A run that ends INFEASIBLE names, on channel 0, the constraint its final
// point violates most: where (stage, time), its value and bounds, and
// whether any decision variable moves it; where the final point meets every
// constraint, it says so, and with Ipopt what its verdict rests on and what
// to try. The message is the product, so the test compares it whole.
//
// The model: the kit's energy_xyz, x' = u, y' = u^2 (z' = x) from
// x(0) = y(0) = 0, u piecewise constant on 2 intervals in [-10, 10], one
// stage of duration 1, min y(1).
//
//   - x >= 0.1 on the path: the start, x(0) = 0, lies below the bound at
//     t = 0 and nothing moves it (its Jacobian row is zero). excludeZero
//     leaves that point out, and the same call reaches its optimum: x = 0.1
//     at t = 1/2 with u = 0.2, then u = 0, y(1) = 0.2^2 / 2 = 0.02.
//   - x(1) >= 30 at the end: x(1) <= 10 for every u in the bounds, so the
//     bound is out of reach, but u moves it.
//
// And the minimum-energy record of EnergyInputs.hpp (u on 4 intervals from
// 0.5, min y(1)) with u in [0, 1] and x(1) >= 5: x(1) <= 1, out of reach.
// Ipopt ends INFEASIBLE; SLSQP, at its default options, at its round-off
// limit (NLopt's ROUNDOFF_LIMITED), NOT_OPTIMAL. Either way the final
// point lies outside the bound, and the report names it (before, only
// after INFEASIBLE).
//
// Constraints that no decision variable moves at all (on a stage no mapping
// hands anything to) are judged at the optimum over the bounds, by Ipopt as
// by SLSQP: see the section at the end.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kMainLog;
using UserInput::ConstraintInput;

constexpr double kPathBound = 0.1;
// y(1) at the optimum with excludeZero.
constexpr double kExcludedStartOptimum = 0.02;
// Optima of order 0.01 agree to this.
constexpr double kObjectiveTolerance = 1e-8;
// Ipopt's status Infeasible_Problem_Detected.
constexpr int kIpoptInfeasibleProblemDetected = 2;

UserInput::Input energyWith(const ConstraintInput& constraint, const call_test::SolverRow& solver) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath("energy_xyz"), false);
  UserInput::ParameterInput u = call_test::piecewiseConstant("u", {0.5, 0.5});
  u.lowerBound = -10.0;
  u.upperBound = 10.0;
  stage.integrator.parameters = {u};
  stage.optimizer.constraints = {constraint};
  stage.optimizer.objective = ConstraintInput("y", ConstraintInput::ENDPOINT);
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  return call_test::tightOptimization(input, solver);
}

ConstraintInput pathAbove(double bound, bool excludeZero) {
  ConstraintInput path("x", ConstraintInput::PATH);
  path.lowerBound = bound;
  path.excludeZero = excludeZero;
  return path;
}

ConstraintInput endAbove(double bound) {
  ConstraintInput end("x", ConstraintInput::ENDPOINT);
  end.lowerBound = bound;
  return end;
}

// A number as the report writes it.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The line of channel 0 that starts with `start`; empty when there is none.
std::string lineOf(const call_test::Journal& journal, const std::string& start) {
  const std::string text = journal.text(kMainLog);
  const std::size_t at = text.find(start);
  if (at == std::string::npos)
    return "";
  return text.substr(at, text.find('\n', at) + 1 - at);
}

// The message line that starts with the report's fixed words.
std::string reportOf(const call_test::Journal& journal) {
  return lineOf(journal, "The largest constraint violation at the final point: ");
}

// The violation column of the overview's one row: its last field, 22 wide.
double overviewViolation(const call_test::Journal& journal) {
  const std::string header = "interm. constr. vio.\n";
  const std::string text = journal.text(kMainLog);
  const std::size_t at = text.find(header);
  if (at == std::string::npos)
    return NAN;
  const std::size_t start = at + header.size();
  const std::string row = text.substr(start, text.find('\n', start) - start);
  constexpr std::size_t kViolationWidth = 22;
  return row.size() < kViolationWidth ? NAN : std::stod(row.substr(row.size() - kViolationWidth));
}

std::string solverName(const ::testing::TestParamInfo<const call_test::SolverRow*>& info) {
  return info.param->name;
}

class InfeasibleEnd : public ::testing::TestWithParam<const call_test::SolverRow*> {};

// A path bound at t = 0 on a state the start fixes.
TEST_P(InfeasibleEnd, NamesAPathBoundTheFixedStartViolates) {
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result =
      runTevo(energyWith(pathAbove(kPathBound, false), *GetParam()), logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::INFEASIBLE);
  EXPECT_EQ(reportOf(*logger->journal),
            "The largest constraint violation at the final point: 'x' of stage 1 "
            "(stages[0]) at t = 0 (normalised stage time 0) is 0, outside its bounds [0.1, 1e+300] "
            "by 0.1. No "
            "decision variable moves it (its Jacobian row is zero): what the input fixes "
            "decides it, and no optimizer can meet it. A path constraint holds at its stage's "
            "start too, where the start values fix it: set excludeZero on the constraint to "
            "leave that point out, or start inside its bounds.\n")
      << logger->journal->text(kMainLog);
}

// The same bound with excludeZero: the start is left out, and the call
// reaches the optimum of the later points.
TEST_P(InfeasibleEnd, IsNotReachedWhenTheStartIsExcluded) {
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result =
      runTevo(energyWith(pathAbove(kPathBound, true), *GetParam()), logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, kExcludedStartOptimum, kObjectiveTolerance);
  EXPECT_EQ(reportOf(*logger->journal), "");
}

// A bound out of reach that the control moves: the report gives the final
// point's value.
TEST_P(InfeasibleEnd, NamesABoundTheDecisionVariablesMove) {
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(energyWith(endAbove(30.0), *GetParam()), logger);
  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::INFEASIBLE);
  ASSERT_EQ(result.stages.size(), 1u);
  double end = NAN;
  for (const UserOutput::StateOutput& state : result.stages[0].integrator.states)
    if (state.name == "x")
      end = state.grid.values.back();
  EXPECT_EQ(reportOf(*logger->journal),
            "The largest constraint violation at the final point: 'x' of stage 1 "
            "(stages[0]) at t = 1 (normalised stage time 1) is " +
                number(end) + ", outside its bounds [30, 1e+300] by " + number(30.0 - end) +
                ". Decision variables move it (its Jacobian row is not zero).\n")
      << logger->journal->text(kMainLog);
}

INSTANTIATE_TEST_SUITE_P(Runs, InfeasibleEnd,
                         ::testing::Values(&call_test::tightSolvers()[0],
                                           &call_test::tightSolvers()[1]),
                         solverName);

struct OutOfReachCase {
  const char* name;
  UserInput::OptimizerInput::OptimizerType solver;
  UserOutput::OptimizerOutput::ResultFlag flag;
};

void PrintTo(const OutOfReachCase& c, std::ostream* os) {
  *os << c.name;
}

class BoundOutOfReach : public ::testing::TestWithParam<OutOfReachCase> {};

// The report follows every end that leaves the final point outside a
// bound, whatever the flag.
TEST_P(BoundOutOfReach, IsNamedWhateverFlagTheSolverEndsWith) {
  constexpr double kUpperControl = 1.0;
  constexpr double kEndBound = 5.0;
  UserInput::Input input = call_test::energyProblem(GetParam().solver, 4);
  input.stages[0].integrator.parameters[0].upperBound = kUpperControl;
  input.stages[0].optimizer.constraints = {call_test::endpointAtLeast("x", kEndBound)};
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, GetParam().flag);
  ASSERT_EQ(result.stages.size(), 1u);
  const double end = call_test::stateOf(result.stages[0], "x").grid.values.back();
  EXPECT_LE(end, kUpperControl * (1.0 + kObjectiveTolerance));
  EXPECT_EQ(reportOf(*logger->journal),
            "The largest constraint violation at the final point: 'x' of stage 1 "
            "(stages[0]) at t = 1 (normalised stage time 1) is " +
                number(end) + ", outside its bounds [5, 1e+300] by " + number(kEndBound - end) +
                ". Decision variables move it (its Jacobian row is not zero).\n")
      << logger->journal->text(kMainLog);
  // The result and the overview beside the report show the same violation
  // (the overview to its 8 digits).
  constexpr double kRecordedDigits = 1e-12, kOverviewDigits = 1e-7;
  EXPECT_NEAR(result.optimizerOutput.intermConstrVio, kEndBound - end,
              kRecordedDigits * kEndBound);
  EXPECT_NEAR(overviewViolation(*logger->journal), kEndBound - end, kOverviewDigits * kEndBound);
}

INSTANTIATE_TEST_SUITE_P(
    Solvers, BoundOutOfReach,
    ::testing::Values(OutOfReachCase{"Ipopt", UserInput::OptimizerInput::IPOPT,
                                     UserOutput::OptimizerOutput::INFEASIBLE},
                      OutOfReachCase{"SlsqpAtItsRoundOffLimit", UserInput::OptimizerInput::SLSQP,
                                     UserOutput::OptimizerOutput::NOT_OPTIMAL}),
    [](const ::testing::TestParamInfo<OutOfReachCase>& info) {
      return std::string(info.param.name);
    });

// Ipopt's INFEASIBLE verdict (Infeasible_Problem_Detected) comes from its
// restoration phase and can fall on a point that meets every constraint.
// The Ipopt stand-in ends at its start, u = 0.5 throughout (x(t) = t / 2),
// with that verdict. Where no row lies further outside its bounds than
// Ipopt's bound relaxation (1e-8 of the bound's size, at least 1), channel
// 0 says that the point meets every constraint, with the largest relative
// violation, what the verdict rests on and what to try; beyond it, the
// largest violation is named as before.

const char* const kMeets = "The final point meets every constraint: ";

std::string verdict(bool exactHessian) {
  return std::string(
             "IPOPT's verdict (Infeasible_Problem_Detected) comes from its restoration phase, "
             "not from this point: IPOPT enters that phase where its line search finds no "
             "acceptable step, and gives that verdict where the phase stops at what it takes for "
             "a local minimum of the constraint violation. Inexact derivatives and bad scaling "
             "make its steps fail. Try ") +
         (exactHessian ? "the exact Hessian (integratorInput.order SECOND_REVERSE, with Lumo), "
                       : "") +
         "derivatives accurate well below IPOPT's tol (tighter integrator tolerances; with "
         "forward sensitivities, integratorInput.lumoSensitivityStrategy "
         "ERROR_CONTROLLED_SENSITIVITIES or IDAS) and scaling (lowerScaling and upperScaling of "
         "the parameters and constraints) that brings the decision variables and the constraint "
         "values near 1.";
}

std::string meets(const std::string& relative, bool exactHessian) {
  return kMeets + std::string("its largest violation, relative to the size of the bound ") +
         "(at least 1), is " + relative + ". " + verdict(exactHessian) + "\n";
}

ConstraintInput endBelow(double bound) {
  ConstraintInput end("x", ConstraintInput::ENDPOINT);
  end.upperBound = bound;
  return end;
}

struct VerdictCase {
  const char* name;
  ConstraintInput constraint;
  UserInput::IntegratorInput::IntegrationOrder order;
  std::string meetsLine;   // empty: none
  std::string reportLine;  // the largest violation; empty: none
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<VerdictCase> verdictCases() {
  return {
      {"InsideEveryBound", pathAbove(-1.0, false), UserInput::IntegratorInput::FIRST_FORWARD,
       meets("0", true), ""},
      // x(1) = 0.5 lies 5e-9 above its bound of 0.5 - 5e-9, within the
      // relaxation.
      {"WithinIpoptsBoundRelaxation", endBelow(0.5 - 5e-9),
       UserInput::IntegratorInput::FIRST_FORWARD, meets("5e-09", true), ""},
      {"BeyondIpoptsBoundRelaxation", endBelow(0.4), UserInput::IntegratorInput::FIRST_FORWARD, "",
       "The largest constraint violation at the final point: 'x' of stage 1 "
       "(stages[0]) at t = 1 (normalised stage time 1) is 0.5, outside its bounds [-1e+300, 0.4] "
       "by 0.1. Decision "
       "variables move it (its Jacobian row is not zero).\n"},
      // With the exact Hessian already, it is not proposed.
      {"InsideEveryBoundWithTheExactHessian", pathAbove(-1.0, false),
       UserInput::IntegratorInput::SECOND_REVERSE, meets("0", false), ""},
  };
}

class IpoptVerdictAtTheFinalPoint : public ::testing::TestWithParam<VerdictCase> {
 protected:
  ipopt_stand_in::Runtime ipopt{"3_14_0"};
};

TEST_P(IpoptVerdictAtTheFinalPoint, SaysWhetherThePointMeetsEveryConstraint) {
  const VerdictCase& c = GetParam();
  ipopt.configure(kIpoptInfeasibleProblemDetected);
  const call_test::SolverRow standIn{"IpoptStandIn", UserInput::OptimizerInput::IPOPT, {}};
  UserInput::Input input = energyWith(c.constraint, standIn);
  input.integratorInput.order = c.order;
  input.solverLibraryPaths = {{"ipopt", ipopt.libraryPath()}};
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(ipopt.count("solved"), 1);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::INFEASIBLE);
  EXPECT_EQ(lineOf(*logger->journal, kMeets), c.meetsLine) << logger->journal->text(kMainLog);
  EXPECT_EQ(reportOf(*logger->journal), c.reportLine) << logger->journal->text(kMainLog);
}

INSTANTIATE_TEST_SUITE_P(StandIn, IpoptVerdictAtTheFinalPoint, ::testing::ValuesIn(verdictCases()),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------ constraints nothing moves
//
// A chain of two stages of duration 1 over energy_xyz whose first mapping
// hands nothing over: u on 2 intervals in [0.5, 2] on the first stage, min
// y(1) there; the second stage has no parameter, so its x stays at the
// model's start value 0 and the constraint on its x(end) is constant. No
// decision variable moves any constraint row (Ipopt creates no problem of
// such rows). Whatever the constraint, the optimum over the bounds is u = 0.5
// on both intervals, y(1) = 0.5^2 = 0.25; the constraint is met where its
// bounds hold 0 (OK there) and no point meets x(end) >= 5 (INFEASIBLE, and
// channel 0 names it), in single and multiple shooting, with Ipopt (first
// order and with the exact Hessian) and SLSQP alike, from u = 1 and from
// the optimum itself.

constexpr double kBoundedControlOptimum = 0.25;
// Ipopt relaxes the bound u >= 0.5 by 1e-8 of its size: y(1) lies within
// about 1e-8 of 0.25.
constexpr double kBoundedOptimumTolerance = 1e-7;

struct ConstantRowCase {
  const char* name;
  double lowerBound;
  double upperBound;
  UserOutput::OptimizerOutput::ResultFlag flag;
  std::string reportLine;  // the largest violation; empty: none
};

const ConstantRowCase kConstantRowCases[] = {
    {"Unbounded", -1e300, 1e300, UserOutput::OptimizerOutput::OK, ""},
    {"WithinItsBounds", -1.0, 1.0, UserOutput::OptimizerOutput::OK, ""},
    {"OutOfReach", 5.0, 1e300, UserOutput::OptimizerOutput::INFEASIBLE,
     "The largest constraint violation at the final point: 'x' of stage 2 (stages[1]) at t = 1 "
     "(normalised stage time 1) is 0, outside its bounds [5, 1e+300] by 5. No decision "
     "variable moves it (its Jacobian row is zero): what the input fixes decides it, and no "
     "optimizer can meet it.\n"},
};

void PrintTo(const ConstantRowCase& c, std::ostream* os) {
  *os << c.name;
}

struct ConstantRowSolver {
  const char* name;
  const call_test::SolverRow* solver;
  UserInput::IntegratorInput::IntegrationOrder order;
  double start = 1.0;  // u on both intervals; 0.5 is the optimum
};

void PrintTo(const ConstantRowSolver& c, std::ostream* os) {
  *os << c.name;
}

const ConstantRowSolver kConstantRowSolvers[] = {
    {"Ipopt", &call_test::tightSolvers()[0], UserInput::IntegratorInput::FIRST_FORWARD},
    {"IpoptExactHessian", &call_test::tightSolvers()[0],
     UserInput::IntegratorInput::SECOND_REVERSE},
    {"Slsqp", &call_test::tightSolvers()[1], UserInput::IntegratorInput::FIRST_FORWARD},
    // From the optimum itself: the flag is judged alike from any start.
    {"IpoptFromTheOptimum", &call_test::tightSolvers()[0],
     UserInput::IntegratorInput::FIRST_FORWARD, 0.5},
    {"SlsqpFromTheOptimum", &call_test::tightSolvers()[1],
     UserInput::IntegratorInput::FIRST_FORWARD, 0.5},
};

using ConstantRowParam =
    std::tuple<ConstantRowCase, ConstantRowSolver, UserInput::Input::RunningMode>;

UserInput::Input unreachedStageChain(const ConstantRowParam& param) {
  const ConstantRowCase& c = std::get<0>(param);
  UserInput::StageInput free = call_test::energyStage(1.0, 2, std::get<1>(param).start, true);
  free.integrator.parameters[0].lowerBound = 0.5;
  UserInput::StageInput unreached = call_test::energyStage(1.0, 2, 1.0, false);
  unreached.integrator.parameters.clear();
  ConstraintInput end("x", ConstraintInput::ENDPOINT);
  end.lowerBound = c.lowerBound;
  end.upperBound = c.upperBound;
  unreached.optimizer.constraints = {end};
  UserInput::Input input;
  input.stages = {free, unreached};
  input = call_test::tightOptimization(input, *std::get<1>(param).solver);
  input.integratorInput.order = std::get<1>(param).order;
  input.runningMode = std::get<2>(param);
  return input;
}

class ConstantConstraintRows : public ::testing::TestWithParam<ConstantRowParam> {};

TEST_P(ConstantConstraintRows, AreJudgedAtTheOptimumOverTheBounds) {
  const ConstantRowCase& c = std::get<0>(GetParam());
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(unreachedStageChain(GetParam()), logger);
  const std::string log = logger->journal->text(kMainLog);
  EXPECT_EQ(result.optimizerOutput.resultFlag, c.flag) << log;
  ASSERT_EQ(result.stages.size(), 2u) << log;
  EXPECT_NEAR(result.optimizerOutput.objVal, kBoundedControlOptimum, kBoundedOptimumTolerance);
  EXPECT_EQ(call_test::finalValue(result.stages[1], "x"), 0.0);
  EXPECT_EQ(reportOf(*logger->journal), c.reportLine) << log;
}

INSTANTIATE_TEST_SUITE_P(
    UnreachedStage, ConstantConstraintRows,
    ::testing::Combine(::testing::ValuesIn(kConstantRowCases),
                       ::testing::ValuesIn(kConstantRowSolvers),
                       ::testing::Values(UserInput::Input::SINGLE_SHOOTING,
                                         UserInput::Input::MULTIPLE_SHOOTING)),
    [](const ::testing::TestParamInfo<ConstantRowParam>& info) {
      const bool single = std::get<2>(info.param) == UserInput::Input::SINGLE_SHOOTING;
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
             (single ? "_SingleShooting" : "_MultipleShooting");
    });

}  // namespace
