// One conformance set for whole optimizations: optimal-control problems
// posed through runTevo as a host poses them, each with an optimum computed
// without Tevo for the same discretisation (controls piecewise constant or
// piecewise linear on N equal intervals, path constraints at every grid point
// after the start), run over
//   single and multiple shooting (two stages of N / 2 intervals each)
//   x Lumo and IDAS
//   x FIRST_FORWARD, FIRST_REVERSE and SECOND_REVERSE where the integrator
//     factory builds them (SECOND_REVERSE needs Lumo)
//   x Ipopt and SLSQP (SLSQP is a first-order solver: the optimizer factory
//     refuses it for SECOND_REVERSE).
// Each case must report OK, reach the reference objective to 1e-6 relative
// and the reference's optimal point (controls and free durations) to a
// tolerance of the problem's, and end feasible: bounds of the controls,
// endpoint and path constraints and, in multiple shooting, continuity of the
// states between the stages.
// A sanitized build runs a cover of the table (allCases below).
//
// The problems (the references and how they were found are in the table):
//  - RestToRest (linear-quadratic): x' = v, v' = u, J' = u^2 / 2 (kit model
//    car_clock_cost), T = 1, from rest at 0 to rest at 1, min J(1). With
//    h = 1 / N the optimum of the discretised problem is 6 / (1 - h^2):
//    v(1) = h sum u_i = 0 and x(1) = h^2 sum (N - i - 1/2) u_i = 1 leave
//    min h sum u_i^2 = h a.a / (a.a b.b - (a.b)^2) = 12 / (1 - h^2).
//  - FreeEndTime: the same manoeuvre with J' = 1 + u^2 / 2 (car_time_energy)
//    and a free duration T. Controls scale with 1 / T^2, so the energy part
//    is e / T^3 with e = 6 / (1 - h^2) and J(T) = T + e / T^3 is least at
//    T* = (3 e)^(1/4) with J* = 4 T* / 3. With two stages of free duration
//    the time-reversal symmetry of the manoeuvre splits T* in halves.
//  - VanDerPol: the van der Pol oscillator with a control (kit model
//    vanderpol), T = 5, u in [-0.3, 1], the state path constraint
//    x1 >= -0.4, min int x1^2 + x2^2 + u^2.
//  - VanDerPolLinear: the same with u piecewise linear on 10 intervals. In
//    multiple shooting each stage has a grid of its own, so that u may jump
//    where the stages meet: a discretisation of its own, with its own
//    reference.
//  - DaeTracking: an index-1 DAE whose algebraic state solves z^3 + z = x
//    (kit model dae_tracking), x' = u - z, min int (z - 0.6)^2 + 0.05 u^2
//    with u in [0, 1] and x(T) >= 0.7, T = 2.
// The van der Pol optima have the path bound active at four grid points
// (N = 20) or one (piecewise linear); DaeTracking has its endpoint bound and
// the upper control bound active.
// The last three come from reference/compute_references.py (SciPy), which
// also checks the first two against their closed forms and gives the optimal
// points of all five; its results are reference/ReferenceOptima.hpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "driver/IpoptLimitedMemory.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "reference/ReferenceOptima.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using Flag = UserOutput::OptimizerOutput::ResultFlag;
using IntegratorType = UserInput::IntegratorInput::IntegratorType;
using Order = UserInput::IntegratorInput::IntegrationOrder;
using OptimizerType = UserInput::OptimizerInput::OptimizerType;

// The objective must match the reference to this, relative.
constexpr double kObjectiveTolerance = 1e-6;
// States, controls and constraints are of order one in every problem; a
// point counts as feasible when no bound is broken by more than this.
constexpr double kFeasibilityTolerance = 1e-6;
// Integration tolerance (relative and absolute) of Lumo and IDAS: the
// integration error of the objective and of the gradients (seen: 1e-9 or
// less on the van der Pol problems) stays far below 1e-6.
constexpr const char* kIntegrationTolerance = "1e-10";
// No bound.
constexpr double kNone = 1e300;

// ---------------------------------------------------------------- problems

enum class Shooting { SINGLE, MULTIPLE };

struct Bound {
  const char* state;
  double lower;
  double upper;
};

struct ProblemRow {
  const char* name;
  const char* model;  // kit model
  // The horizon: its duration, or the start value of a free duration with
  // its bounds. Multiple shooting halves both over its two stages.
  double duration;
  bool freeDuration;
  double durationLower, durationUpper;
  unsigned intervals;  // N equal intervals of the control u
  UserInput::ParameterGridInput::ApproximationType approximation;
  double controlLower, controlUpper, controlStart;
  const char* objective;  // minimised at the end of the horizon
  std::vector<Bound> endpoint;
  std::vector<Bound> path;  // enforced at every grid point after the start
  double optimumSingle, optimumMultiple;
  // The optimal points: the control values of every stage in time order,
  // then the free durations.
  std::vector<double> pointSingle, pointMultiple;
  // The largest distance of a decision variable from the optimal point: at
  // least ten times the farthest seen over the cases, Ipopt's and SLSQP's:
  // 3e-9 and 4e-10 for RestToRest, 1e-7 and 7e-7 for FreeEndTime, 2e-7 and
  // 1e-5 for the van der Pol problems, 3e-6 and 8e-5 for DaeTracking. SLSQP
  // stops on the change of the objective, which the point moves only to
  // second order.
  double pointAgreement;
  const char* reference;  // how the optimum was computed
};

template <std::size_t N>
std::vector<double> pointOf(const double (&values)[N]) {
  return std::vector<double>(values, values + N);
}

constexpr auto kConstant = UserInput::ParameterGridInput::PIECEWISE_CONSTANT;
constexpr auto kLinear = UserInput::ParameterGridInput::PIECEWISE_LINEAR;

// The closed forms of the header, for N intervals of the unit horizon.
double restToRestEnergy(unsigned intervals) {
  const double h = 1.0 / intervals;
  return 6.0 / (1.0 - h * h);
}
double freeEndTimeCost(unsigned intervals) {
  const double finalTime = std::pow(3.0 * restToRestEnergy(intervals), 0.25);
  return 4.0 * finalTime / 3.0;
}

const ProblemRow kProblems[] = {
    {"RestToRest",
     "car_clock_cost",
     1.0,
     false,
     0.0,
     0.0,
     10,
     kConstant,
     -10.0,
     10.0,
     0.0,
     "J",
     {{"x", 1.0, 1.0}, {"v", 0.0, 0.0}},
     {},
     restToRestEnergy(10),
     restToRestEnergy(10),
     pointOf(oc_reference::kRestToRestEnergySinglePoint),
     pointOf(oc_reference::kRestToRestEnergyMultiplePoint),
     1e-6,
     "closed form 6 / (1 - h^2)"},
    // Started at T = 2 (T* = 2.065). In multiple shooting Ipopt's
    // limited-memory Hessian needs many iterations here: 68 with Lumo (152
    // from T = 1.5) and 207 with IDAS, against 8 in single shooting; with
    // exact Hessians (SECOND_REVERSE) 17 from T = 1.5.
    {"FreeEndTime",
     "car_time_energy",
     2.0,
     true,
     0.5,
     5.0,
     10,
     kConstant,
     -10.0,
     10.0,
     0.0,
     "J",
     {{"x", 1.0, 1.0}, {"v", 0.0, 0.0}},
     {},
     freeEndTimeCost(10),
     freeEndTimeCost(10),
     pointOf(oc_reference::kFreeEndTimeSinglePoint),
     pointOf(oc_reference::kFreeEndTimeMultiplePoint),
     1e-5,
     "closed form T* = (3 e)^(1/4), J* = 4 T* / 3"},
    // Started at u = 0.5: from u = 0 SLSQP stalls in multiple shooting
    // (SlsqpInMultipleShooting, StalledFromAnInfeasibleStart, below).
    {"VanDerPol",
     "vanderpol",
     5.0,
     false,
     0.0,
     0.0,
     20,
     kConstant,
     -0.3,
     1.0,
     0.5,
     "J",
     {},
     {{"x1", -0.4, kNone}},
     oc_reference::kVanDerPolSingle,
     oc_reference::kVanDerPolMultiple,
     pointOf(oc_reference::kVanDerPolSinglePoint),
     pointOf(oc_reference::kVanDerPolMultiplePoint),
     1e-4,
     "compute_references.py"},
    {"VanDerPolLinear",
     "vanderpol",
     5.0,
     false,
     0.0,
     0.0,
     10,
     kLinear,
     -0.3,
     1.0,
     0.5,
     "J",
     {},
     {{"x1", -0.4, kNone}},
     oc_reference::kVanDerPolLinearSingle,
     oc_reference::kVanDerPolLinearMultiple,
     pointOf(oc_reference::kVanDerPolLinearSinglePoint),
     pointOf(oc_reference::kVanDerPolLinearMultiplePoint),
     1e-4,
     "compute_references.py"},
    {"DaeTracking",
     "dae_tracking",
     2.0,
     false,
     0.0,
     0.0,
     10,
     kConstant,
     0.0,
     1.0,
     0.0,
     "J",
     {{"x", 0.7, kNone}},
     {},
     oc_reference::kDaeTrackingSingle,
     oc_reference::kDaeTrackingMultiple,
     pointOf(oc_reference::kDaeTrackingSinglePoint),
     pointOf(oc_reference::kDaeTrackingMultiplePoint),
     1e-3,
     "compute_references.py"},
};

UserInput::ConstraintInput constraintOf(const Bound& bound,
                                        UserInput::ConstraintInput::ConstraintType type) {
  UserInput::ConstraintInput constraint(bound.state, type);
  constraint.lowerBound = bound.lower;
  constraint.upperBound = bound.upper;
  return constraint;
}

// One stage of `intervals` intervals over the share `fraction` of the horizon.
UserInput::StageInput stageOf(const ProblemRow& row, unsigned intervals, double fraction,
                              bool last) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath(row.model);
  stage.integrator.duration.value = row.duration * fraction;
  if (row.freeDuration) {
    stage.integrator.duration.sensType = UserInput::ParameterInput::FULL;
    stage.integrator.duration.lowerBound = row.durationLower * fraction;
    stage.integrator.duration.upperBound = row.durationUpper * fraction;
  }
  UserInput::ParameterInput u;
  u.name = "u";
  u.lowerBound = row.controlLower;
  u.upperBound = row.controlUpper;
  UserInput::ParameterGridInput grid(intervals, row.approximation);
  const bool linear = row.approximation == UserInput::ParameterGridInput::PIECEWISE_LINEAR;
  grid.values.assign(linear ? intervals + 1 : intervals, row.controlStart);
  u.grids.push_back(grid);
  stage.integrator.parameters = {u};
  for (const Bound& bound : row.path)
    stage.optimizer.constraints.push_back(constraintOf(bound, UserInput::ConstraintInput::PATH));
  stage.treatObjective = last;
  if (last) {
    stage.optimizer.objective =
        UserInput::ConstraintInput(row.objective, UserInput::ConstraintInput::ENDPOINT);
    for (const Bound& bound : row.endpoint)
      stage.optimizer.constraints.push_back(
          constraintOf(bound, UserInput::ConstraintInput::ENDPOINT));
  } else {
    stage.mapping.fullStateMapping = true;
  }
  return stage;
}

UserInput::Input inputOf(const ProblemRow& row, Shooting shooting) {
  UserInput::Input input;
  input.finalIntegration = false;
  if (shooting == Shooting::SINGLE) {
    input.runningMode = UserInput::Input::SINGLE_SHOOTING;
    input.stages = {stageOf(row, row.intervals, 1.0, true)};
  } else {
    input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
    input.stages = {stageOf(row, row.intervals / 2, 0.5, false),
                    stageOf(row, row.intervals / 2, 0.5, true)};
  }
  return input;
}

// ------------------------------------------------------------------ solvers

struct SolverRow {
  const char* name;
  OptimizerType type;
  std::map<std::string, std::string> options;
};

const SolverRow kSolvers[] = {
    // Ipopt at its default tol 1e-8. First-order problems run with the
    // limited-memory Hessian, whose default history of six pairs circles on
    // VanDerPolLinear at a dual infeasibility of 1e-8 .. 4e-7 for thirty
    // iterations (objective already right to 1e-9, gradients right to 1e-9
    // against IDAS at 1e-13) until Ipopt gives up at its acceptable level
    // (NOT_OPTIMAL) or not, as the BLAS kernel has it, even with tol 1e-7.
    // The longer history reaches tol 1e-9 in every case under every kernel
    // tried (IpoptLimitedMemory.hpp); the exact Hessian ignores it.
    {"Ipopt",
     UserInput::OptimizerInput::IPOPT,
     {{"print_level", "0"}, {"limited_memory_max_history", call_test::kIpoptLimitedMemoryHistory}}},
    // SLSQP stops when one step changes the objective by less than ftol_rel
    // relative or the point by less than xtol_rel. With the adapter's
    // defaults of 1e-8 it stops on FreeEndTime in multiple shooting with
    // Lumo while the end conditions and the continuity are still broken by
    // 5e-6 (and the adapter reports OK), and with IDAS it runs out of its
    // 500 evaluations; both tolerances are 1e-12 here, with room for 1000
    // evaluations. Its constraint tolerance, the feasibility it asks of the
    // point it returns, stays at the default 1e-8: the integration error of
    // the constraints at tol 1e-10 lies below it.
    {"Slsqp",
     UserInput::OptimizerInput::SLSQP,
     {{"print_level", "0"}, {"ftol_rel", "1e-12"}, {"xtol_rel", "1e-12"}, {"maxeval", "1000"}}},
};

struct IntegratorRow {
  const char* name;
  IntegratorType type;
};

const IntegratorRow kIntegrators[] = {
    {"Lumo", UserInput::IntegratorInput::LUMO},
    {"Idas", UserInput::IntegratorInput::IDAS},
};

struct OrderRow {
  const char* name;
  Order order;
};

const OrderRow kOrders[] = {
    {"FirstForward", UserInput::IntegratorInput::FIRST_FORWARD},
    {"FirstReverse", UserInput::IntegratorInput::FIRST_REVERSE},
    {"SecondReverse", UserInput::IntegratorInput::SECOND_REVERSE},
};

// ------------------------------------------------------------------- cases

struct Case {
  const ProblemRow* problem;
  Shooting shooting;
  const IntegratorRow* integrator;
  const OrderRow* order;
  const SolverRow* solver;
};

std::string nameOf(const Case& c) {
  return std::string(c.problem->name) +
         (c.shooting == Shooting::SINGLE ? "_Single_" : "_Multiple_") + c.integrator->name + "_" +
         c.order->name + "_" + c.solver->name;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return nameOf(info.param); }

void PrintTo(const Case& c, std::ostream* out) { *out << nameOf(c); }

// Under AddressSanitizer every evaluation costs ten to forty times as much
// as in a plain build (the whole table took 11 minutes of processor time
// there), so a sanitized build runs each combination of shooting,
// integrator, order and solver once, on the problems taken in turn with a
// stride of two, which puts every problem under both solvers and both
// shootings: every code path of the set still runs under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Every combination the factories build: SECOND_REVERSE only with Lumo and
// only with a solver that uses second-order information.
std::vector<Case> allCases() {
  constexpr std::size_t kNumProblems = sizeof(kProblems) / sizeof(kProblems[0]);
  constexpr std::size_t kStride = 2;  // coprime with kNumProblems
  std::vector<Case> cases;
  std::size_t combination = 0;
  for (Shooting shooting : {Shooting::SINGLE, Shooting::MULTIPLE})
    for (const IntegratorRow& integrator : kIntegrators)
      for (const OrderRow& order : kOrders)
        for (const SolverRow& solver : kSolvers) {
          const bool secondOrder = order.order == UserInput::IntegratorInput::SECOND_REVERSE;
          if (secondOrder && (integrator.type != UserInput::IntegratorInput::LUMO ||
                              solver.type == UserInput::OptimizerInput::SLSQP))
            continue;
          for (std::size_t p = 0; p < kNumProblems; ++p)
            if (!kSanitized || p == (combination * kStride) % kNumProblems)
              cases.push_back({&kProblems[p], shooting, &integrator, &order, &solver});
          ++combination;
        }
  return cases;
}

// A logger that keeps only what the call reports as an error (level 3) on
// the main log and the optimizer channel, for the message of a failed case.
struct ErrorLogger : Logger {
  ErrorLogger() {
    setChannel(0, errors);
    setChannel(2, errors);
  }
  std::shared_ptr<TextChannel> errors = std::make_shared<TextChannel>(3);
};

double relativeError(double value, double reference) {
  return std::abs(value - reference) / std::abs(reference);
}

// The largest violation of [lower, upper] by value; bounds of magnitude
// 1e300 or more are none.
double violation(double value, double lower, double upper) {
  double v = 0.0;
  if (lower > -kNone) v = std::max(v, lower - value);
  if (upper < kNone) v = std::max(v, value - upper);
  return v;
}

const UserOutput::StateOutput* stateNamed(const UserOutput::StageOutput& stage,
                                          const std::string& name) {
  for (const UserOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name) return &state;
  return nullptr;
}

// The input of a case: the problem as a host poses it, with the case's
// integrator, order and solver.
UserInput::Input caseInput(const Case& c) {
  UserInput::Input input = inputOf(*c.problem, c.shooting);
  input.integratorInput.type = c.integrator->type;
  input.integratorInput.order = c.order->order;
  input.integratorInput.integratorOptions = {{"absolute tolerance", kIntegrationTolerance},
                                             {"relative tolerance", kIntegrationTolerance}};
  input.optimizerInput.type = c.solver->type;
  input.optimizerInput.optimizerOptions = c.solver->options;
  return input;
}

// Every way in which the result's point breaks the problem's bounds by more
// than kFeasibilityTolerance, one line each; empty for a feasible point:
// control bounds, endpoint and path constraints at each of their time
// points, and continuity of every state between consecutive stages.
std::vector<std::string> infeasibilities(const ProblemRow& problem,
                                         const UserOutput::Output& result) {
  std::vector<std::string> found;
  auto report = [&found](std::size_t stage, const std::string& what, double value, double by) {
    std::ostringstream line;
    line << "stage " << stage << ": " << what << " = " << value << " off by " << by;
    found.push_back(line.str());
  };
  for (std::size_t s = 0; s < result.stages.size(); ++s) {
    const UserOutput::StageOutput& stage = result.stages[s];
    for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters)
      for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
        for (double value : grid.values) {
          const double by = violation(value, problem.controlLower, problem.controlUpper);
          if (by > kFeasibilityTolerance) report(s, "control " + parameter.name, value, by);
        }
    for (const UserOutput::ConstraintOutput& constraint : stage.optimizer.nonlinearConstraints)
      for (const UserOutput::ConstraintGridOutput& grid : constraint.grids)
        for (std::size_t k = 0; k < grid.values.size(); ++k) {
          const double by = violation(grid.values[k], constraint.lowerBound, constraint.upperBound);
          if (by > kFeasibilityTolerance)
            report(s, constraint.name + " at " + std::to_string(grid.timePoints[k]),
                   grid.values[k], by);
        }
    if (s + 1 == result.stages.size()) continue;
    for (const UserOutput::StateOutput& state : stage.integrator.states) {
      const UserOutput::StateOutput* next = stateNamed(result.stages[s + 1], state.name);
      if (next == nullptr || state.grid.values.empty() || next->grid.values.empty()) {
        report(s, "state " + state.name + " missing at the stage boundary", 0.0, 0.0);
        continue;
      }
      const double by = std::abs(next->grid.values.front() - state.grid.values.back());
      if (by > kFeasibilityTolerance)
        report(s, "jump of " + state.name + " into the next stage", next->grid.values.front(), by);
    }
  }
  return found;
}

// The result's decision variables in the order of the reference points:
// the control values of every stage in time order, then the free durations.
std::vector<double> decisionVariables(const ProblemRow& problem, const UserOutput::Output& result) {
  std::vector<double> point;
  for (const UserOutput::StageOutput& stage : result.stages)
    for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters)
      for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
        point.insert(point.end(), grid.values.begin(), grid.values.end());
  if (problem.freeDuration)
    for (const UserOutput::StageOutput& stage : result.stages)
      for (const UserOutput::ParameterOutput& duration : stage.integrator.durations)
        point.push_back(duration.value);
  return point;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class OptimalControlConformance : public ::testing::TestWithParam<Case> {};

TEST_P(OptimalControlConformance, ReachesTheReferenceOptimumFeasibly) {
  const Case& c = GetParam();
  const ProblemRow& problem = *c.problem;
  const UserInput::Input input = caseInput(c);
  auto logger = std::make_shared<ErrorLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  const double reference =
      c.shooting == Shooting::SINGLE ? problem.optimumSingle : problem.optimumMultiple;
  SCOPED_TRACE("reference: " + std::string(problem.reference) + "; errors logged:\n" +
               logger->errors->text);

  EXPECT_EQ(result.optimizerOutput.resultFlag, Flag::OK);
  EXPECT_LE(relativeError(result.optimizerOutput.objVal, reference), kObjectiveTolerance)
      << "objective " << result.optimizerOutput.objVal << ", reference " << reference;
  ASSERT_EQ(result.stages.size(), input.stages.size());
  // The objective is the objective state at the end of the last stage.
  const UserOutput::StateOutput* objective = stateNamed(result.stages.back(), problem.objective);
  ASSERT_NE(objective, nullptr);
  ASSERT_FALSE(objective->grid.values.empty());
  EXPECT_LE(relativeError(objective->grid.values.back(), reference), kObjectiveTolerance);
  const std::vector<std::string> broken = infeasibilities(problem, result);
  EXPECT_TRUE(broken.empty()) << joined(broken);
  const std::vector<double>& optimalPoint =
      c.shooting == Shooting::SINGLE ? problem.pointSingle : problem.pointMultiple;
  const std::vector<double> point = decisionVariables(problem, result);
  ASSERT_EQ(point.size(), optimalPoint.size());
  for (std::size_t i = 0; i < point.size(); ++i)
    EXPECT_NEAR(point[i], optimalPoint[i], problem.pointAgreement) << "decision variable " << i;
}

INSTANTIATE_TEST_SUITE_P(Problems, OptimalControlConformance, ::testing::ValuesIn(allCases()),
                         caseName);

// Whatever SLSQP makes of a problem, a result flagged OK must be the optimum;
// a point the solver did not converge to must not be reported as OK. Two
// ways in which NLopt hands back such a point with a success code:
//  - StalledFromAnInfeasibleStart: from u = 0 on [0, 5] the van der Pol
//    oscillator swings to x1 = -1.47, far below its path bound -0.4. In
//    multiple shooting (each stage started from the pre-simulation) SLSQP's
//    steps vanish after five evaluations with the continuity residual at
//    0.97 and the path bound broken by 1.07; NLopt reports
//    NLOPT_FTOL_REACHED.
//  - StoppedOnTheDefaultTolerances: with the adapter's default ftol_rel and
//    xtol_rel of 1e-8 SLSQP stops on FreeEndTime in multiple shooting while
//    the end conditions and the continuity are broken by 5e-6, 500 times
//    the constraint tolerance of 1e-8 that it was given.
struct SlsqpStopCase {
  const char* name;
  const char* problem;
  double controlStart;
  std::map<std::string, std::string> options;
};

void PrintTo(const SlsqpStopCase& c, std::ostream* out) { *out << c.name; }

const SlsqpStopCase kSlsqpStops[] = {
    {"StalledFromAnInfeasibleStart", "VanDerPol", 0.0, kSolvers[1].options},
    {"StoppedOnTheDefaultTolerances", "FreeEndTime", 0.0, {{"print_level", "0"}}},
};

class SlsqpInMultipleShooting : public ::testing::TestWithParam<SlsqpStopCase> {};

TEST_P(SlsqpInMultipleShooting, NeverReportsOkForAPointItDidNotConvergeTo) {
  const SlsqpStopCase& stop = GetParam();
  const ProblemRow* found = nullptr;
  for (const ProblemRow& row : kProblems)
    if (std::string(row.name) == stop.problem) found = &row;
  ASSERT_NE(found, nullptr);
  ProblemRow problem = *found;
  problem.controlStart = stop.controlStart;
  SolverRow slsqp = kSolvers[1];
  ASSERT_EQ(slsqp.type, UserInput::OptimizerInput::SLSQP);
  slsqp.options = stop.options;
  const Case c{&problem, Shooting::MULTIPLE, &kIntegrators[0], &kOrders[0], &slsqp};
  const UserOutput::Output result = runTevo(caseInput(c), std::make_shared<ErrorLogger>());

  const std::vector<std::string> broken = infeasibilities(problem, result);
  const double error = relativeError(result.optimizerOutput.objVal, problem.optimumMultiple);
  if (!broken.empty() || error > kObjectiveTolerance) {
    EXPECT_NE(result.optimizerOutput.resultFlag, Flag::OK)
        << "objective " << result.optimizerOutput.objVal << " (reference "
        << problem.optimumMultiple << ") at a point that breaks\n"
        << joined(broken);
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, SlsqpInMultipleShooting, ::testing::ValuesIn(kSlsqpStops),
                         [](const ::testing::TestParamInfo<SlsqpStopCase>& info) {
                           return std::string(info.param.name);
                         });

// The script solved the rest-to-rest problems numerically as well; its
// optima must be the closed forms that the cases use, for the same N, or the
// script and the table describe different problems.
TEST(OptimalControlReferences, TheScriptReachesTheClosedForms) {
  constexpr double kAgreement = 1e-10;  // what the script asks of its own optima
  EXPECT_LE(relativeError(oc_reference::kRestToRestEnergySingle, restToRestEnergy(10)), kAgreement);
  EXPECT_LE(relativeError(oc_reference::kRestToRestEnergyMultiple, restToRestEnergy(10)),
            kAgreement);
  EXPECT_LE(relativeError(oc_reference::kFreeEndTimeSingle, freeEndTimeCost(10)), kAgreement);
  EXPECT_LE(relativeError(oc_reference::kFreeEndTimeMultiple, freeEndTimeCost(10)), kAgreement);
}

}  // namespace
