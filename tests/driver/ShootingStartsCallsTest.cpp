// Multiple shooting poses the problem single shooting poses wherever a later
// stage starts a state otherwise than from the same-named state of the stage
// before: from an INITIAL parameter of its own (free, two free, or held,
// over a mapping by name or the full state mapping), or from its model's
// start value where the mapping leaves the state out. Each chain runs in
// multiple shooting with Ipopt and SLSQP (and Ipopt on the gradients of the
// adjoint sweep and on the exact Hessian); the independent truth is single shooting's optimum of the same chain with
// the same optimizer and integration order: its objective, its controls,
// the host's starts, and where every state of the later stages starts.
// Joined by name, multiple shooting had ended OK at the optimum of another
// problem, and with a held start stopped on a metadata error after the
// conversion had accepted the input.
//
// The exact Hessian of every chain, under both shootings and from both
// entry points, against central differences of the Lagrangian's gradient.
//
// Then a fit of one model to three experiments, each starting from its own
// measured (held) state, under multiple shooting; the joins a host gives
// itself, each made once, and what the overview says of the decision
// variables they add; a host's join of a free start, which multiple
// shooting makes and every other mode refuses; and the joins a host asks
// for that multiple shooting cannot make, refused before anything runs.
//
// Models: the kit's relay (x' = u, y' = x^2 + u^2; x(0) = 1, y(0) = 0) and
// relay_input (P' = -P, x' = u + P, y' = x^2 + u^2; P(0) = 0, x(0) = 1,
// y(0) = 0). Every stage lasts one time unit, with u piecewise constant on 4
// intervals in [-10, 10] starting at 0; the problem is min y(1, end) +
// y(2, end) (each stage's objective y at its end; + y(3, end) over three
// stages) with x = 1/2 at the end of the last stage: convex, with one
// optimum.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "KineticsFit.hpp"
#include "KitLibraries.hpp"
#include "OptimizerChain.hpp"
#include "SecondOrderProblem.hpp"
#include "StageInputs.hpp"
#include "DerivativeChecker.hpp"
#include "ProblemLagrangian.hpp"
#include "driver/TevoFactory.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using Mode = UserInput::Input::RunningMode;
using Order = UserInput::IntegratorInput::IntegrationOrder;

constexpr unsigned kIntervals = 4;
constexpr double kTarget = 0.5;  // x at the end of the last stage
// The optima are of order one; Ipopt at tol 1e-9 and SLSQP at ftol_rel
// 1e-12 place them, integrated at 1e-10, within this of each other.
constexpr double kObjectiveTolerance = 1e-7;
// Controls and free starts: the objective is quadratic at the optimum, so
// they are known to about the square root of what places the objective.
// SLSQP's stop on a relative change of 1e-12 leaves them within 1e-5 of
// each other (seen up to 1.0e-5; Ipopt's within 3e-9); a chain joined
// otherwise moves them by tenths.
constexpr double kDecisionTolerance = 1e-4;
// Where a later stage starts its states: joined ones meet the stage
// before's end as the continuity constraints are met, held ones are given
// (a free one is a decision variable, placed to kDecisionTolerance).
constexpr double kStartTolerance = 1e-6;

// ------------------------------------------------------------ the chains

UserInput::StageInput relayStage(const char* model) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath(model), false);
  UserInput::ParameterInput u =
      call_test::piecewiseConstant("u", std::vector<double>(kIntervals, 0.0));
  u.lowerBound = -10.0;
  u.upperBound = 10.0;
  stage.integrator.parameters = {u};
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  return stage;
}

// The start of `state` as a parameter of the stage: free in [lower, upper]
// from `value`, or held at `value` (lower == upper == value).
UserInput::ParameterInput startOf(const char* state, double value, double lower, double upper) {
  if (lower == upper)
    return call_test::initialValue(state, value);
  UserInput::ParameterInput p = call_test::initialWithSensitivity(state, value);
  p.lowerBound = lower;
  p.upperBound = upper;
  return p;
}

struct StartsCase {
  const char* name;
  const char* laterModel;  // of the second stage
  std::map<std::string, std::string> mapping;
  std::vector<UserInput::ParameterInput> laterStarts;  // the second stage's INITIAL parameters
  // The first stage's mapping hands every state on (and `mapping` is empty).
  bool fullStateMapping = false;
  // A third stage of relay follows, x and y handed on to it by name, and
  // the endpoint constraint is its own.
  bool thirdStage = false;
};

std::vector<StartsCase> startsCases() {
  const std::map<std::string, std::string> byName = {{"x", "x"}, {"y", "y"}};
  return {
      // The second stage's x from a free INITIAL parameter, y handed over.
      {"FreeStart", "relay", byName, {startOf("x", 0.0, -2.0, 2.0)}},
      // Both from free INITIAL parameters; y's lower bound is active.
      {"TwoFreeStarts",
       "relay",
       byName,
       {startOf("x", 0.0, -2.0, 2.0), startOf("y", 0.0, -1.0, 1.0)}},
      // x from a measured (held) start, y handed over.
      {"HeldStart", "relay", byName, {startOf("x", 0.3, 0.3, 0.3)}},
      // x handed onto the input P; the second stage's own x and y start from
      // the model's start values.
      {"MappedOntoAnotherState", "relay_input", {{"x", "P"}}, {}},
      // The same with y handed over too.
      {"MappedOntoAnotherStateAndByName", "relay_input", {{"x", "P"}, {"y", "y"}}, {}},
      // Both from held INITIAL parameters.
      {"TwoHeldStarts",
       "relay",
       byName,
       {startOf("x", 0.3, 0.3, 0.3), startOf("y", 0.2, 0.2, 0.2)}},
      // A mapping that names no state: the second stage starts from its
      // model's start values.
      {"NothingHandedOver", "relay", {}, {}},
      // The full state mapping, overridden by both free starts or by one.
      {"TwoFreeStartsOverTheFullMapping",
       "relay",
       {},
       {startOf("x", 0.0, -2.0, 2.0), startOf("y", 0.0, -1.0, 1.0)},
       true},
      {"FreeStartOverTheFullMapping", "relay", {}, {startOf("x", 0.0, -2.0, 2.0)}, true},
      // Both free in the middle stage of three, which hands both on.
      {"TwoFreeStartsThenHandedOn",
       "relay",
       byName,
       {startOf("x", 0.0, -2.0, 2.0), startOf("y", 0.0, -1.0, 1.0)},
       false,
       true},
  };
}

struct SolverCase {
  const call_test::SolverRow* solver;
  Order order;
};

std::vector<SolverCase> solverCases() {
  std::vector<SolverCase> cases;
  for (const call_test::SolverRow& solver : call_test::tightSolvers())
    cases.push_back({&solver, UserInput::IntegratorInput::FIRST_FORWARD});
  // Ipopt on the gradients of the adjoint sweep, and on the exact Hessian.
  cases.push_back({&call_test::tightSolvers().front(), UserInput::IntegratorInput::FIRST_REVERSE});
  cases.push_back({&call_test::tightSolvers().front(), UserInput::IntegratorInput::SECOND_REVERSE});
  return cases;
}

const char* orderName(Order order) {
  switch (order) {
    case UserInput::IntegratorInput::FIRST_REVERSE:
      return "FirstReverse";
    case UserInput::IntegratorInput::SECOND_REVERSE:
      return "SecondReverse";
    default:
      return "FirstForward";
  }
}

UserInput::Input startsChain(Mode mode, const StartsCase& chain, const SolverCase& solver) {
  UserInput::StageInput first = relayStage("relay");
  first.mapping.stateNameMapping = chain.mapping;
  first.mapping.fullStateMapping = chain.fullStateMapping;
  UserInput::StageInput second = relayStage(chain.laterModel);
  for (const UserInput::ParameterInput& start : chain.laterStarts)
    second.integrator.parameters.push_back(start);
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {first, second};
  if (chain.thirdStage) {
    input.stages[1].mapping.stateNameMapping = {{"x", "x"}, {"y", "y"}};
    input.stages.push_back(relayStage("relay"));
  }
  UserInput::ConstraintInput at("x", UserInput::ConstraintInput::ENDPOINT);
  at.lowerBound = at.upperBound = kTarget;
  input.stages.back().optimizer.constraints = {at};
  input = call_test::tightOptimization(input, *solver.solver);
  input.integratorInput.order = solver.order;
  return input;
}

// ------------------------------------------------------------ reading a result

const UserOutput::ParameterOutput* parameterOf(const UserOutput::StageOutput& stage,
                                               const std::string& name,
                                               UserOutput::ParameterOutput::ParameterType type) {
  for (const UserOutput::ParameterOutput& p : stage.integrator.parameters)
    if (p.name == name && p.paramType == type)
      return &p;
  return nullptr;
}

double startValue(const UserOutput::StageOutput& stage, const std::string& state) {
  for (const UserOutput::StateOutput& s : stage.integrator.states)
    if (s.name == state && !s.grid.values.empty())
      return s.grid.values.front();
  ADD_FAILURE() << "no state " << state;
  return NAN;
}

// Multiple shooting at single shooting's optimum: the objective, every
// stage's controls and the starts the host gave it (`input`'s INITIAL
// parameters), and where every state of every later stage starts. (Under
// single shooting a stage's output also lists the initial values of the
// stage before that it does not parameterize, with their values; under
// multiple shooting it lists its own starts there.)
void expectTheOptimumOf(const UserOutput::Output& single, const UserOutput::Output& multiple,
                        const UserInput::Input& input) {
  ASSERT_EQ(single.stages.size(), multiple.stages.size());
  EXPECT_EQ(single.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_EQ(multiple.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(multiple.optimizerOutput.objVal, single.optimizerOutput.objVal, kObjectiveTolerance);
  for (std::size_t i = 0; i < single.stages.size(); ++i) {
    const UserOutput::ParameterOutput* u =
        parameterOf(single.stages[i], "u", UserOutput::ParameterOutput::PROFILE);
    const UserOutput::ParameterOutput* shotU =
        parameterOf(multiple.stages[i], "u", UserOutput::ParameterOutput::PROFILE);
    ASSERT_TRUE(u && shotU && !u->grids.empty() && !shotU->grids.empty()) << "stage " << i;
    ASSERT_EQ(shotU->grids.front().values.size(), u->grids.front().values.size());
    for (std::size_t k = 0; k < u->grids.front().values.size(); ++k)
      EXPECT_NEAR(shotU->grids.front().values[k], u->grids.front().values[k], kDecisionTolerance)
          << "stage " << i << ", u on interval " << k;
    for (const UserInput::ParameterInput& given : input.stages[i].integrator.parameters) {
      if (given.paramType != UserInput::ParameterInput::INITIAL)
        continue;
      const UserOutput::ParameterOutput* start =
          parameterOf(single.stages[i], given.name, UserOutput::ParameterOutput::INITIAL);
      const UserOutput::ParameterOutput* shot =
          parameterOf(multiple.stages[i], given.name, UserOutput::ParameterOutput::INITIAL);
      ASSERT_TRUE(start && shot) << "stage " << i << ", start of " << given.name;
      EXPECT_NEAR(shot->value, start->value, kDecisionTolerance)
          << "stage " << i << ", start of " << given.name;
    }
    if (i == 0)
      continue;
    // A free start is a decision variable (compared above, and here to the
    // same tolerance); the others are joined or given.
    for (const UserOutput::StateOutput& state : single.stages[i].integrator.states) {
      const UserOutput::ParameterOutput* start =
          parameterOf(single.stages[i], state.name, UserOutput::ParameterOutput::INITIAL);
      const bool free = start && start->sensType == UserOutput::ParameterOutput::FULL &&
                        start->lowerBound < start->upperBound;
      EXPECT_NEAR(startValue(multiple.stages[i], state.name), state.grid.values.front(),
                  free ? kDecisionTolerance : kStartTolerance)
          << "stage " << i << " starts " << state.name;
    }
  }
}

// ------------------------------------------------------------ the starts

struct StartsRun {
  const StartsCase* chain;
  SolverCase solver;
};

std::string startsRunName(const ::testing::TestParamInfo<StartsRun>& info) {
  return std::string(info.param.solver.solver->name) + "_" + orderName(info.param.solver.order) +
         "_" + info.param.chain->name;
}

void PrintTo(const StartsRun& run, std::ostream* os) {
  *os << run.chain->name << ", " << run.solver.solver->name << ", " << orderName(run.solver.order);
}

class ShootingStarts : public ::testing::TestWithParam<StartsRun> {};

// The reference is single shooting with the same optimizer and the same
// integration order: on the exact Hessian both shootings take Newton steps
// on the same convex problem.
TEST_P(ShootingStarts, AreThoseOfSingleShooting) {
  const StartsRun& run = GetParam();
  const UserInput::Input input =
      startsChain(UserInput::Input::SINGLE_SHOOTING, *run.chain, run.solver);
  const UserOutput::Output single = call_test::runOrThrow(input);
  const UserOutput::Output multiple = call_test::runOrThrow(
      startsChain(UserInput::Input::MULTIPLE_SHOOTING, *run.chain, run.solver));
  expectTheOptimumOf(single, multiple, input);
}

std::vector<StartsRun> startsRuns() {
  static const std::vector<StartsCase> chains = startsCases();
  std::vector<StartsRun> runs;
  for (const SolverCase& solver : solverCases())
    for (const StartsCase& chain : chains) {
      // SLSQP's stop on a relative change places the second stage's end,
      // where the third starts x, only to about 2e-6 (a start off the end
      // of a stage's controls moves with them at first order): the three
      // stages run with Ipopt.
      if (chain.thirdStage && solver.solver->type == UserInput::OptimizerInput::SLSQP)
        continue;
      runs.push_back({&chain, solver});
    }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Chains, ShootingStarts, ::testing::ValuesIn(startsRuns()), startsRunName);

// ------------------------------------------------ the exact Hessian
//
// The Hessian of the Lagrangian that each chain's second-order problem
// (Lumo, SECOND_REVERSE) hands Ipopt, under single and under multiple
// shooting, built from the call's own conversion of the input, against
// central differences of the Lagrangian's gradient that the forward
// sensitivities of the same problem give (the shared checker). Where the
// second stage started both states from INITIAL parameters of its own while
// the mapping named them, or the mapping named none, the adjoints of its
// start went back onto the first stage's end as though the mapping had
// handed them over: the first stage's controls had twice their curvature
// (1.208 for 0.604 on the diagonal) and terms with the second stage's
// parameters that are 0.

// Both integrations at Lumo's 1e-10: central differences over this step
// magnify their errors to about 1e-7; the chains are quadratic in the
// decision variables, so the differences have no truncation error.
constexpr double kHessianDifferenceStep = 1e-3;
constexpr double kHessianTolerance = 1e-4;

UserInput::Input exactHessianChain(Mode mode, const StartsCase& chain) {
  return startsChain(mode, chain,
                     {&call_test::tightSolvers().front(), UserInput::IntegratorInput::SECOND_REVERSE});
}

using call_test::secondOrderProblem;

// The problem's start point with every decision variable moved by a tenth
// or two: at the start (u = 0) the states stand still, and Lumo's steps
// over them are long.
std::vector<double> offStart(OptimizationProblem& problem) {
  utils::Array<double> values(
      static_cast<unsigned>(problem.getDimensions().numDecisionVariables));
  problem.getDecisionVariableValues(values);
  std::vector<double> point(values.data, values.data + values.size);
  for (std::size_t k = 0; k < point.size(); ++k)
    point[k] += (k % 2 == 0 ? 0.1 : -0.2) + 0.05 * static_cast<double>(k % 3);
  return point;
}

struct HessianRun {
  const StartsCase* chain;
  Mode mode;
};

const char* modeName(Mode mode) {
  return mode == UserInput::Input::MULTIPLE_SHOOTING ? "MultipleShooting" : "SingleShooting";
}

std::string hessianRunName(const ::testing::TestParamInfo<HessianRun>& info) {
  return std::string(modeName(info.param.mode)) + "_" + info.param.chain->name;
}

void PrintTo(const HessianRun& run, std::ostream* os) {
  *os << run.chain->name << ", " << modeName(run.mode);
}

std::vector<HessianRun> hessianRuns() {
  static const std::vector<StartsCase> chains = startsCases();
  std::vector<HessianRun> runs;
  for (Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING})
    for (const StartsCase& chain : chains)
      runs.push_back({&chain, mode});
  return runs;
}

class ExactHessian : public ::testing::TestWithParam<HessianRun> {};

// Off the start, with an objective factor of 1 and a multiplier of its own
// for every row (the endpoint row, and under multiple shooting the
// continuity rows).
TEST_P(ExactHessian, IsTheDerivativeOfTheLagrangianGradient) {
  const HessianRun& run = GetParam();
  const std::shared_ptr<SecondOrderOptimizationProblem> problem =
      secondOrderProblem(exactHessianChain(run.mode, *run.chain));
  const std::vector<double> point = offStart(*problem);
  std::vector<double> multipliers(
      static_cast<std::size_t>(problem->getDimensions().numNonLinearConstraints));
  for (std::size_t i = 0; i < multipliers.size(); ++i)
    multipliers[i] = 0.6 - 0.35 * static_cast<double>(i);
  constexpr double kFactor = 1.0;

  utils::Array<double> at(static_cast<unsigned>(point.size()));
  std::copy(point.begin(), point.end(), at.data);
  utils::Array<double> rowMultipliers(static_cast<unsigned>(multipliers.size()));
  std::copy(multipliers.begin(), multipliers.end(), rowMultipliers.data);
  problem->setDecisionVariableValues(at);
  problem->setObjectiveFactor(kFactor);
  problem->setLagrangeMultipliers(rowMultipliers, utils::Array<double>(0));
  OptimizationProblem::Rows hessian;
  ASSERT_EQ(problem->getDecisionVariableHessian(hessian),
            OptimizationProblem::EVALUATION_SUCCEEDED);
  ASSERT_EQ(hessian.size(), point.size());

  derivative_check::Options options;
  options.step = kHessianDifferenceStep;
  options.tolerance = kHessianTolerance;
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const derivative_check::Vector& u) {
        return problem_lagrangian::lagrangianGradient(*problem, u, kFactor, multipliers, false);
      },
      point, problem_lagrangian::rowMajor(hessian), options);
  EXPECT_TRUE(report.passed) << report;
}

INSTANTIATE_TEST_SUITE_P(Chains, ExactHessian, ::testing::ValuesIn(hessianRuns()),
                         hessianRunName);

// optimizeFirstForwardWithSecondOrderOutput: the Hessian it reports at the
// optimum. Under single shooting every chain's objective is quadratic in the
// decision variables and its endpoint row linear, so the Hessian of the
// Lagrangian is that of the objective wherever it is taken and whatever the
// multiplier: central differences of the objective's gradient off the
// start give it. Under multiple shooting the same holds where no continuity row
// joins y (whose end is quadratic); the other chains are left to the check
// above.
bool joinsY(const StartsCase& chain) {
  if (chain.thirdStage)
    return true;
  const bool named = chain.fullStateMapping || chain.mapping.count("y") > 0;
  for (const UserInput::ParameterInput& start : chain.laterStarts)
    if (start.name == "y")
      return false;
  return named;
}

class ReportedHessian : public ::testing::TestWithParam<HessianRun> {};

TEST_P(ReportedHessian, AtTheOptimumIsThatOfTheObjective) {
  const HessianRun& run = GetParam();
  const UserInput::Input input = exactHessianChain(run.mode, *run.chain);
  const UserOutput::Output result =
      optimizeFirstForwardWithSecondOrderOutput(input, std::make_shared<call_test::JournalLogger>());
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const std::vector<std::vector<double>>& reported = result.optimizerOutput.secondOrder.values;

  const std::shared_ptr<SecondOrderOptimizationProblem> problem = secondOrderProblem(input);
  const std::vector<double> point = offStart(*problem);
  ASSERT_EQ(reported.size(), point.size());
  const std::vector<double> noMultipliers(
      static_cast<std::size_t>(problem->getDimensions().numNonLinearConstraints), 0.0);
  derivative_check::Options options;
  options.step = kHessianDifferenceStep;
  options.tolerance = kHessianTolerance;
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const derivative_check::Vector& u) {
        return problem_lagrangian::lagrangianGradient(*problem, u, 1.0, noMultipliers, false);
      },
      point, problem_lagrangian::rowMajor(reported), options);
  EXPECT_TRUE(report.passed) << report;
}

std::vector<HessianRun> reportedHessianRuns() {
  std::vector<HessianRun> runs;
  for (const HessianRun& run : hessianRuns())
    if (run.mode != UserInput::Input::MULTIPLE_SHOOTING || !joinsY(*run.chain))
      runs.push_back(run);
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Chains, ReportedHessian, ::testing::ValuesIn(reportedHessianRuns()),
                         hessianRunName);

// ------------------------------------------------ experiments with held starts
//
// The rate constants of the kit's kinetics fitted to three experiments
// (KineticsFit.hpp: eight stages each, time in hours), the constants handed
// on from one experiment to the next, each experiment's species starting
// from its own held INITIAL parameters: joined to the experiment before by
// name, they could not be fitted under multiple shooting at all.

constexpr int kExperiments = 3;
// The fit's objective, relatively (ParameterFitCallsTest), and its constants.
constexpr double kFitObjectiveAgreement = 1e-7;
constexpr double kConstantAgreement = 1e-4;

kinetics_fit::Constants fittedConstants(const UserOutput::Output& result, double timeUnit) {
  kinetics_fit::Constants k{};
  for (int i = 0; i < kinetics_fit::kConstants; ++i) {
    const UserOutput::ParameterOutput* p =
        parameterOf(result.stages.front(), kinetics_fit::kConstantNames[i],
                    UserOutput::ParameterOutput::INITIAL);
    k[i] = p ? p->value / timeUnit : NAN;
  }
  return k;
}

class ExperimentsWithHeldStarts : public ::testing::TestWithParam<call_test::SolverRow> {};

TEST_P(ExperimentsWithHeldStarts, AreFittedUnderMultipleShootingAsUnderSingleShooting) {
  kinetics_fit::FitSetup setup;
  setup.timeUnit = 3600.0;
  setup.boundBelowByZero = true;
  UserInput::Input input =
      kinetics_fit::fitInput(kit_test::libraryPath("kinetics"), kExperiments, setup);
  input = call_test::tightOptimization(input, GetParam());
  const UserOutput::Output single = call_test::runOrThrow(input);
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  const UserOutput::Output multiple = call_test::runOrThrow(input);

  EXPECT_EQ(multiple.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const double optimum = single.optimizerOutput.objVal;
  EXPECT_NEAR(multiple.optimizerOutput.objVal, optimum, kFitObjectiveAgreement * optimum);
  const kinetics_fit::Constants expected = kinetics_fit::independentOptimum(kExperiments);
  const kinetics_fit::Constants fitted = fittedConstants(multiple, setup.timeUnit);
  for (int i = 0; i < kinetics_fit::kConstants; ++i)
    EXPECT_NEAR(fitted[i], expected[i], kConstantAgreement * expected[i])
        << kinetics_fit::kConstantNames[i];
  // Each experiment starts from its own species.
  const std::size_t stagesPerExperiment = kinetics_fit::measurementTimes().size();
  for (int e = 1; e < kExperiments; ++e) {
    const UserOutput::StageOutput& start = multiple.stages[e * stagesPerExperiment];
    const kinetics_fit::Species species = kinetics_fit::experimentStarts()[e];
    for (int i = 0; i < kinetics_fit::kSpecies; ++i)
      EXPECT_EQ(startValue(start, kinetics_fit::kSpeciesNames[i]), species[i])
          << "experiment " << e + 1 << ", " << kinetics_fit::kSpeciesNames[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, ExperimentsWithHeldStarts,
                         ::testing::ValuesIn(call_test::tightSolvers()),
                         [](const ::testing::TestParamInfo<call_test::SolverRow>& info) {
                           return info.param.name;
                         });

// ------------------------------------------------ joins the host gives
//
// Three stages over relay, each handing x and y on by the full state
// mapping; the host gives the MULTIPLE_SHOOTING constraints on x and y
// itself (x with start multipliers). Each join is made once: the problem has
// the last stage's endpoint row and one row per state and boundary. Made
// twice, the rows were dependent, and SLSQP ended NOT_OPTIMAL away from the
// optimum.

// Under single shooting the joins are the mappings' own: the host gives its
// MULTIPLE_SHOOTING constraints to multiple shooting only.
UserInput::Input threeStages(Mode mode, const call_test::SolverRow& solver) {
  UserInput::StageInput first = relayStage("relay");
  first.mapping.fullStateMapping = true;
  UserInput::StageInput last = relayStage("relay");
  UserInput::ConstraintInput at("x", UserInput::ConstraintInput::ENDPOINT);
  at.lowerBound = at.upperBound = kTarget;
  last.optimizer.constraints = {at};
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {first, first, last};
  if (mode != UserInput::Input::MULTIPLE_SHOOTING)
    return call_test::tightOptimization(input, solver);
  UserInput::ConstraintInput x("x", UserInput::ConstraintInput::MULTIPLE_SHOOTING);
  x.lagrangeMultiplierVector = {0.1, 0.2};
  input.optimizerInput.globalConstraints = {
      x, UserInput::ConstraintInput("y", UserInput::ConstraintInput::MULTIPLE_SHOOTING)};
  return call_test::tightOptimization(input, solver);
}

// Runs `input` through the course of runTevo on `logger`, and the
// dimensions of the problem its optimization hands the solver, built as the
// run builds it from what the conversion gives the optimizer.
OptimizerDimensions optimizedProblem(const UserInput::Input& input, UserOutput::Output& result,
                                     const std::shared_ptr<call_test::JournalLogger>& logger) {
  std::optional<FactoryInput::Input> optimized;
  RunBuilders builders;
  builders.optimizers = [&optimized](const FactoryInput::Input& converted,
                                     const std::shared_ptr<Logger>& runLogger) {
    optimized = converted;
    return TevoFactory::buildOptimizer(converted, runLogger);
  };
  result = runTevoCourse(input, logger, builders);
  if (!optimized) {
    ADD_FAILURE() << "no optimization was built";
    return {};
  }
  const ms_test::OptimizerChain chain =
      ms_test::optimizerChain(optimized->optimizerInput.integratorInput.integratorMetaData,
                              optimized->optimizerInput.optimizerMetaData);
  return chain.metaData->getDimensions();
}

// The nonlinear rows of that problem.
unsigned optimizedRows(const UserInput::Input& input, UserOutput::Output& result) {
  return static_cast<unsigned>(
      optimizedProblem(input, result, std::make_shared<call_test::JournalLogger>())
          .numNonLinearConstraints);
}

// The overview counts the decision variables the result lists (the three
// stages' controls, 4 each); multiple shooting gives the optimizer the
// start values of the joined states besides (x and y at two boundaries),
// which a line below the overview says, with the optimizer's number.
TEST(ShootingOverview, SaysWhatTheOptimizerGotBeyondTheListedDecisionVariables) {
  constexpr unsigned kListed = 3 * kIntervals, kJoins = 2 * 2;
  UserOutput::Output multiple;
  auto logger = std::make_shared<call_test::JournalLogger>();
  const unsigned variables = static_cast<unsigned>(
      optimizedProblem(
          threeStages(UserInput::Input::MULTIPLE_SHOOTING, call_test::tightSolvers().front()),
          multiple, logger)
          .numDecisionVariables);
  ASSERT_EQ(multiple.stages.size(), 3u);
  EXPECT_EQ(variables, kListed + kJoins);
  EXPECT_EQ(logger->journal->count(
                call_test::kMainLog,
                "dec. vars counts the decision variables that the result lists (" +
                    std::to_string(kListed) + "); the optimizer had " +
                    std::to_string(variables) +
                    ": multiple shooting adds a start value of each state that it joins at a "
                    "stage boundary (" +
                    std::to_string(kJoins) + " here), which the result does not list.\n"),
            1)
      << logger->journal->text(call_test::kMainLog);

  // Single shooting lists what it optimizes: no such line.
  auto single = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(
      threeStages(UserInput::Input::SINGLE_SHOOTING, call_test::tightSolvers().front()), single);
  ASSERT_EQ(result.stages.size(), 3u);
  EXPECT_EQ(single->journal->count(call_test::kMainLog, "dec. vars counts"), 0);
}

class HostJoins : public ::testing::TestWithParam<call_test::SolverRow> {};

TEST_P(HostJoins, AreEachMadeOnce) {
  const UserInput::Input input = threeStages(UserInput::Input::SINGLE_SHOOTING, GetParam());
  const UserOutput::Output single = call_test::runOrThrow(input);
  UserOutput::Output multiple;
  const unsigned rows =
      optimizedRows(threeStages(UserInput::Input::MULTIPLE_SHOOTING, GetParam()), multiple);
  constexpr unsigned kEndpointRows = 1, kJoinedStates = 2, kBoundaries = 2;
  EXPECT_EQ(rows, kEndpointRows + kJoinedStates * kBoundaries);
  expectTheOptimumOf(single, multiple, input);
}

INSTANTIATE_TEST_SUITE_P(Solvers, HostJoins, ::testing::ValuesIn(call_test::tightSolvers()),
                         [](const ::testing::TestParamInfo<call_test::SolverRow>& info) {
                           return info.param.name;
                         });

// ------------------------------------------------ a host's join of a free start
//
// Three stages over relay, each handing x and y on by the full state
// mapping, the third starting x from a free INITIAL parameter in [-2, 2];
// the host's MULTIPLE_SHOOTING constraint joins y. Under multiple shooting
// that is a join multiple shooting makes itself (start multipliers aside),
// and the call reaches single shooting's optimum of the same chain without
// the constraint. In another mode the record would add rows that change
// the problem (single shooting ended OK away from the optimum, with each
// solver): it is refused before anything runs, naming the record, its
// state, the stages it would join and the mode.

UserInput::Input freeThirdStart(Mode mode, const call_test::SolverRow& solver, bool hostJoin) {
  UserInput::Input input = threeStages(UserInput::Input::SINGLE_SHOOTING, solver);
  input.runningMode = mode;
  input.stages[2].integrator.parameters.push_back(startOf("x", 0.0, -2.0, 2.0));
  if (hostJoin)
    input.optimizerInput.globalConstraints = {
        UserInput::ConstraintInput("y", UserInput::ConstraintInput::MULTIPLE_SHOOTING)};
  return input;
}

class HostJoinOfAFreeStart : public ::testing::TestWithParam<call_test::SolverRow> {};

TEST_P(HostJoinOfAFreeStart, LeavesMultipleShootingAtTheOptimumWithoutIt) {
  const UserInput::Input input =
      freeThirdStart(UserInput::Input::SINGLE_SHOOTING, GetParam(), false);
  const UserOutput::Output single = call_test::runOrThrow(input);
  const UserOutput::Output multiple = call_test::runOrThrow(
      freeThirdStart(UserInput::Input::MULTIPLE_SHOOTING, GetParam(), true));
  expectTheOptimumOf(single, multiple, input);
}

INSTANTIATE_TEST_SUITE_P(Solvers, HostJoinOfAFreeStart,
                         ::testing::ValuesIn(call_test::tightSolvers()),
                         [](const ::testing::TestParamInfo<call_test::SolverRow>& info) {
                           return info.param.name;
                         });

struct OtherMode {
  const char* name;
  Mode mode;
  Order order;
  const char* modeName;
};

class HostJoinOutsideMultipleShooting : public ::testing::TestWithParam<OtherMode> {};

TEST_P(HostJoinOutsideMultipleShooting, IsRefusedBeforeAnythingRuns) {
  UserInput::Input input = freeThirdStart(GetParam().mode, call_test::tightSolvers().front(), true);
  input.integratorInput.order = GetParam().order;
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  const call_test::Journal& journal = *logger->journal;
  const std::string mode = GetParam().modeName;
  // A plain simulation computes no constraints: the join would do nothing.
  const bool plainSimulation = GetParam().mode == UserInput::Input::SIMULATION &&
                               GetParam().order != UserInput::IntegratorInput::SECOND_REVERSE;
  EXPECT_EQ(journal.count(
                call_test::kMainLog,
                "exception thrown in input section\n"
                "The multiple-shooting constraint optimizerInput.globalConstraints[0] on "
                "y joins y at the start of stages 2 to 3 to its value at the end of the "
                "stage before, which multiple shooting alone does, but runningMode is " +
                    mode +
                    ": there each later stage starts from what the mapping of the stage "
                    "before hands over and from its own INITIAL parameters, and the "
                    "constraint would " +
                    (plainSimulation ? std::string("do nothing: a simulation without sensitivities "
                                                   "computes no constraints")
                                     : std::string("add rows that change the problem")) +
                    ". Leave the "
                    "constraint out: the mappings hand the states over by themselves." +
                    (mode == "SINGLE_SHOOTING"
                         ? " To solve the chain by multiple shooting, set runningMode "
                           "to MULTIPLE_SHOOTING."
                         : "")),
            1)
      << journal.text(call_test::kMainLog);
  EXPECT_TRUE(result.stages.empty());
  EXPECT_EQ(logger->getRhsCalls(), 0);
  EXPECT_EQ(journal.count(call_test::kMainLog, "Rhs calls"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HostJoinOutsideMultipleShooting,
    ::testing::Values(OtherMode{"SingleShooting", UserInput::Input::SINGLE_SHOOTING,
                                UserInput::IntegratorInput::FIRST_FORWARD, "SINGLE_SHOOTING"},
                      OtherMode{"SensitivityIntegration", UserInput::Input::SENSITIVITY_INTEGRATION,
                                UserInput::IntegratorInput::FIRST_FORWARD,
                                "SENSITIVITY_INTEGRATION"},
                      OtherMode{"SecondOrderSimulation", UserInput::Input::SIMULATION,
                                UserInput::IntegratorInput::SECOND_REVERSE, "SIMULATION"},
                      OtherMode{"Simulation", UserInput::Input::SIMULATION,
                                UserInput::IntegratorInput::ZEROTH, "SIMULATION"}),
    [](const ::testing::TestParamInfo<OtherMode>& info) { return info.param.name; });

// ------------------------------------------------ joins the host asks in vain

struct Refusal {
  const char* name;
  void (*change)(UserInput::Input&);
  const char* message;
};

const Refusal kRefusals[] = {
    {"TwoOnOneState",
     [](UserInput::Input& input) {
       input.optimizerInput.globalConstraints.push_back(
           UserInput::ConstraintInput("x", UserInput::ConstraintInput::MULTIPLE_SHOOTING));
     },
     "The multiple-shooting constraints optimizerInput.globalConstraints[0] and "
     "optimizerInput.globalConstraints[2] both join x at every stage boundary, and each join is "
     "made once: give one of them."},
    {"OntoAHeldStart",
     [](UserInput::Input& input) {
       input.stages[2].integrator.parameters.push_back(call_test::initialValue("x", 0.3));
     },
     "The multiple-shooting constraint optimizerInput.globalConstraints[0] joins x at the start "
     "of every later stage, but stage 3 starts x from its INITIAL parameter "
     "(stages[2].integrator.parameters[1]), as in single shooting, so multiple shooting joins "
     "nothing onto it at the start of stage 3. Multiple shooting joins every start that the "
     "mappings hand over by itself: leave the constraint out, or remove that parameter and hand "
     "x over in stages[1].mapping."},
    {"OntoAStateTheMappingLeavesOut",
     [](UserInput::Input& input) {
       input.stages[0].mapping.fullStateMapping = false;
       input.stages[0].mapping.stateNameMapping = {{"x", "x"}};
     },
     "The multiple-shooting constraint optimizerInput.globalConstraints[1] joins y at the start "
     "of every later stage, but stage 2 starts y from its model's start value, as in single "
     "shooting (stages[0].mapping hands nothing onto it), so multiple shooting joins nothing "
     "onto it at the start of stage 2. Multiple shooting joins every start that the mappings "
     "hand over by itself: leave the constraint out, or hand y over in stages[0].mapping."},
    {"WithBounds",
     [](UserInput::Input& input) {
       input.optimizerInput.globalConstraints[1].lowerBound = -0.5;
       input.optimizerInput.globalConstraints[1].upperBound = 0.5;
     },
     "The multiple-shooting constraint optimizerInput.globalConstraints[1] on y has the bounds "
     "[-0.5, 0.5], but a join is an equality: multiple shooting starts y in each later stage at "
     "its value at the end of the stage before, and no bounds relax that. Leave lowerBound and "
     "upperBound unset (-1e300 and 1e300) or set both to 0."},
    {"ThreeStartMultipliersForTwoBoundaries",
     [](UserInput::Input& input) {
       input.optimizerInput.globalConstraints[0].lagrangeMultiplierVector = {0.1, 0.2, 0.3};
     },
     "The multiple-shooting constraint optimizerInput.globalConstraints[0] on x has 3 start "
     "multipliers (its lagrangeMultiplierVector), but this call has 2 stage boundaries: give one "
     "per boundary, in the order of the boundaries, or none."},
    {"OneStartMultiplierForTwoBoundaries",
     [](UserInput::Input& input) {
       input.optimizerInput.globalConstraints[0].lagrangeMultiplierVector = {0.1};
     },
     "The multiple-shooting constraint optimizerInput.globalConstraints[0] on x has 1 start "
     "multiplier (its lagrangeMultiplierVector), but this call has 2 stage boundaries: give one "
     "per boundary, in the order of the boundaries, or none."},
    {"NamingNothing",
     [](UserInput::Input& input) { input.optimizerInput.globalConstraints[1].name.clear(); },
     "A variable name was expected, but none was given. It is the multiple-shooting constraint "
     "optimizerInput.globalConstraints[1], which names no state: name the differential state it "
     "joins at every stage boundary, or leave it out (multiple shooting joins every state that "
     "the mappings hand over by itself)."},
};

class HostJoinRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(HostJoinRefused, BeforeAnythingRuns) {
  UserInput::Input input =
      threeStages(UserInput::Input::MULTIPLE_SHOOTING, call_test::tightSolvers().front());
  GetParam().change(input);
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  const call_test::Journal& journal = *logger->journal;
  const std::size_t at = journal.find(call_test::kMainLog, "exception thrown in input section");
  ASSERT_LT(at, journal.entries.size()) << journal.text(call_test::kMainLog);
  EXPECT_EQ(journal.entries[at].second,
            std::string("exception thrown in input section\n") + GetParam().message);
  // Nothing was integrated: no step, no stage.
  EXPECT_EQ(journal.count(call_test::kMainLog, "Rhs calls"), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostJoinRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

}  // namespace
