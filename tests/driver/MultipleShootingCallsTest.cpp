// Multiple shooting of a chain whose stages run over different models:
// the stages are joined as the mappings hand the states over (here by
// name), whatever index each later model gives them.
//
// The problem: x' = v, v' = u, J' = 1 + u^2 / 2 from rest at x = 0 to rest
// at x = 1 over T = 1, split into two stages of 0.5 with 5 equal intervals
// of a piecewise-constant u each, min J(1). The first stage runs over the
// kit model car_time_energy (states x, v, J); the second over
// car_time_energy (the same order) or car_time_energy_reordered (v, J, x);
// the mapping hands the states over by name.
// With h = 1 / 10 the energy part of the optimum is 6 / (1 - h^2) (the
// closed form of the rest-to-rest manoeuvre, OptimalControlConformanceTest),
// so J* = T + 6 / (1 - h^2). Each case is checked against that value and
// against the single-shooting optimum of the same chain.
//
// And a chain whose later models have a state the first lacks, handed over
// by a mapping (below).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

constexpr unsigned kIntervalsPerStage = 5;
constexpr double kStageDuration = 0.5;
// Optima of order 7 agree to this, relative.
constexpr double kObjectiveTolerance = 1e-6;
// States of order one join to this at the stage boundary.
constexpr double kContinuityTolerance = 1e-6;

double closedFormOptimum() {
  const double h = 1.0 / (2 * kIntervalsPerStage);
  return 2 * kStageDuration + 6.0 / (1.0 - h * h);
}

using Order = UserInput::IntegratorInput::IntegrationOrder;

struct OrderRow {
  const char* name;
  Order order;
};

// First-order forward sensitivities, and the exact Hessian of the reverse
// second-order sweep (Ipopt only: SLSQP is a first-order solver).
const OrderRow kOrders[] = {
    {"FirstForward", UserInput::IntegratorInput::FIRST_FORWARD},
    {"SecondReverse", UserInput::IntegratorInput::SECOND_REVERSE},
};

// Each solver with each order it takes (the exact Hessian with Ipopt only).
template <class Visit>
void forEachSolverAndOrder(const Visit& visit) {
  for (const call_test::SolverRow& solver : call_test::tightSolvers())
    for (const OrderRow& order : kOrders) {
      if (order.order == UserInput::IntegratorInput::SECOND_REVERSE &&
          solver.type != UserInput::OptimizerInput::IPOPT)
        continue;
      visit(solver, order);
    }
}

// A call over `stages`, optimized by `solver` in `order`.
UserInput::Input chainInput(UserInput::Input::RunningMode mode,
                            std::vector<UserInput::StageInput> stages,
                            const call_test::SolverRow& solver, const OrderRow& order) {
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = std::move(stages);
  input = call_test::tightOptimization(input, solver);
  input.integratorInput.order = order.order;
  return input;
}

struct ChainCase {
  const call_test::SolverRow* solver;
  const OrderRow* order;
  const char* secondModel;  // kit model of the second stage
};

std::string caseName(const ::testing::TestParamInfo<ChainCase>& info) {
  return std::string(info.param.solver->name) + "_" + info.param.order->name + "_" +
         info.param.secondModel;
}

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.solver->name << ", " << c.order->name << ", second stage over " << c.secondModel;
}

UserInput::Input chain(UserInput::Input::RunningMode mode, const ChainCase& c) {
  return chainInput(mode,
                    {call_test::carToRestStage(kit_test::libraryPath("car_time_energy"),
                                               kStageDuration, kIntervalsPerStage, false),
                     call_test::carToRestStage(kit_test::libraryPath(c.secondModel), kStageDuration,
                                               kIntervalsPerStage, true)},
                    *c.solver, *c.order);
}

// The value of `state` at the first (start) or last point of a stage.
double stateAt(const UserOutput::StageOutput& stage, const std::string& state, bool atEnd) {
  for (const UserOutput::StateOutput& s : stage.integrator.states) {
    if (s.name == state && !s.grid.values.empty())
      return atEnd ? s.grid.values.back() : s.grid.values.front();
  }
  ADD_FAILURE() << "no state " << state;
  return NAN;
}

// Single and multiple shooting both OK at `optimum`, and at each other's.
void expectTheSameOptimum(const UserOutput::Output& single, const UserOutput::Output& multiple,
                          double optimum) {
  EXPECT_EQ(single.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(single.optimizerOutput.objVal, optimum, kObjectiveTolerance * optimum);
  EXPECT_EQ(multiple.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(multiple.optimizerOutput.objVal, optimum, kObjectiveTolerance * optimum);
  EXPECT_NEAR(multiple.optimizerOutput.objVal, single.optimizerOutput.objVal,
              kObjectiveTolerance * optimum);
}

class MultipleShootingChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(MultipleShootingChain, ReachesTheSingleShootingOptimumJoinedOnEveryStateByName) {
  const UserOutput::Output single =
      call_test::runOrThrow(chain(UserInput::Input::SINGLE_SHOOTING, GetParam()));
  const UserOutput::Output multiple =
      call_test::runOrThrow(chain(UserInput::Input::MULTIPLE_SHOOTING, GetParam()));

  const double optimum = closedFormOptimum();
  EXPECT_EQ(single.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(single.optimizerOutput.objVal, optimum, kObjectiveTolerance * optimum);
  EXPECT_EQ(multiple.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(multiple.optimizerOutput.objVal, single.optimizerOutput.objVal,
              kObjectiveTolerance * optimum);
  EXPECT_NEAR(multiple.optimizerOutput.objVal, optimum, kObjectiveTolerance * optimum);
  // Each state of the second stage starts where the same state of the
  // first ended.
  for (const char* state : {"x", "v", "J"}) {
    EXPECT_NEAR(stateAt(multiple.stages[1], state, false),
                stateAt(multiple.stages[0], state, true), kContinuityTolerance)
        << state;
  }
}

std::vector<ChainCase> chainCases() {
  std::vector<ChainCase> cases;
  forEachSolverAndOrder([&](const call_test::SolverRow& solver, const OrderRow& order) {
    for (const char* model : {"car_time_energy", "car_time_energy_reordered"})
      cases.push_back({&solver, &order, model});
  });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SecondModel, MultipleShootingChain, ::testing::ValuesIn(chainCases()),
                         caseName);

// ------------------------------------------------ a state the first model lacks
//
// Three stages of one time unit: decay (x' = -p x, x(0) = 1), p in [0, 0.1]
// on 2 intervals; then twice energy_xyz (x' = u, y' = u^2, z' = x), u free
// on 2 intervals each. The mappings hand x on, and y (with z under the full
// state mapping) from the second stage to the third. x(3) = 0.5, least y(3).
// The first stage decays as far as it may, x(1) = exp(-0.1); the other two
// close the gap d = exp(-0.1) - 0.5 at the least energy, u = -d / 2
// throughout: y(3) = d^2 / 2. y is no state of the first model, so the
// joins on that model's states leave it out; multiple shooting joins it at
// the boundary where the mapping hands it over. Before, the third stage
// started y where the first simulation had left it, fixed, and the
// optimizer stopped with OK at an optimum that moved with its start guess.

// A piecewise-constant control on 2 intervals, both at `value`.
UserInput::ParameterInput twoPieces(const char* name, double value, double lower, double upper) {
  UserInput::ParameterInput p = call_test::piecewiseConstant(name, {value, value});
  p.lowerBound = lower;
  p.upperBound = upper;
  return p;
}

// The first stage of the chains below: decay, p in [0, 0.1] from `p`,
// handing x on.
UserInput::StageInput decayStage(double p) {
  UserInput::StageInput decay = call_test::stageOver(kit_test::libraryPath("decay"), false);
  decay.integrator.parameters = {twoPieces("p", p, 0.0, 0.1)};
  decay.mapping.stateNameMapping = {{"x", "x"}};
  decay.treatObjective = false;
  return decay;
}

// The second: energy_xyz, u in [-10, 10] from `u`; its mapping is the
// chain's.
UserInput::StageInput energyStage(double u) {
  UserInput::StageInput middle = call_test::stageOver(kit_test::libraryPath("energy_xyz"), false);
  middle.integrator.parameters = {twoPieces("u", u, -10.0, 10.0)};
  middle.treatObjective = false;
  return middle;
}

double handedOverOptimum() {
  const double d = std::exp(-0.1) - 0.5;
  return 0.5 * d * d;
}

struct HandedOverCase {
  const call_test::SolverRow* solver;
  const OrderRow* order;
  bool fullStateMapping;  // from the second stage to the third, else by name
  double guess;           // the start controls' factor
};

std::string handedOverName(const ::testing::TestParamInfo<HandedOverCase>& info) {
  const HandedOverCase& c = info.param;
  return std::string(c.solver->name) + "_" + c.order->name + "_" +
         (c.fullStateMapping ? "FullStateMapping" : "NameMapping") + "_Guess" +
         (c.guess == 1.0 ? "1" : "1_8");
}

void PrintTo(const HandedOverCase& c, std::ostream* os) {
  *os << c.solver->name << ", " << c.order->name << ", "
      << (c.fullStateMapping ? "full state mapping" : "name mapping") << ", start controls times "
      << c.guess;
}

UserInput::Input handedOverChain(UserInput::Input::RunningMode mode, const HandedOverCase& c) {
  UserInput::StageInput decay = decayStage(0.05 * c.guess);
  UserInput::StageInput middle = energyStage(-0.1 * c.guess);
  if (c.fullStateMapping)
    middle.mapping.fullStateMapping = true;
  else
    middle.mapping.stateNameMapping = {{"x", "x"}, {"y", "y"}};
  UserInput::StageInput last = middle;
  last.mapping = UserInput::MappingInput();
  last.treatObjective = true;
  UserInput::ConstraintInput at("x", UserInput::ConstraintInput::ENDPOINT);
  at.lowerBound = at.upperBound = 0.5;
  last.optimizer.constraints = {at};
  last.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  return chainInput(mode, {decay, middle, last}, *c.solver, *c.order);
}

class HandedOverState : public ::testing::TestWithParam<HandedOverCase> {};

TEST_P(HandedOverState, IsJoinedWhereTheMappingHandsItOver) {
  const UserOutput::Output single =
      call_test::runOrThrow(handedOverChain(UserInput::Input::SINGLE_SHOOTING, GetParam()));
  const UserOutput::Output multiple =
      call_test::runOrThrow(handedOverChain(UserInput::Input::MULTIPLE_SHOOTING, GetParam()));

  expectTheSameOptimum(single, multiple, handedOverOptimum());
  // x joins both boundaries, y the one where it is handed over.
  EXPECT_NEAR(stateAt(multiple.stages[1], "x", false), stateAt(multiple.stages[0], "x", true),
              kContinuityTolerance);
  for (const char* state : {"x", "y"})
    EXPECT_NEAR(stateAt(multiple.stages[2], state, false), stateAt(multiple.stages[1], state, true),
                kContinuityTolerance)
        << state;
}

std::vector<HandedOverCase> handedOverCases() {
  std::vector<HandedOverCase> cases;
  forEachSolverAndOrder([&](const call_test::SolverRow& solver, const OrderRow& order) {
    for (bool full : {false, true})
      for (double guess : {1.0, 1.8})
        cases.push_back({&solver, &order, full, guess});
  });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Chains, HandedOverState, ::testing::ValuesIn(handedOverCases()),
                         handedOverName);

// ------------------------------------------- a mapping that swaps names
//
// Three stages of one time unit, x -> xyz -> (x, v): decay (x' = -p x,
// x(0) = 1), p in [0, 0.1] on 2 intervals; energy_xyz (x' = u, y' = u^2,
// z' = x), u in [-10, 10] on 2 intervals of h = 1/2 (midpoints m_i); then a
// car whose control is held at 0 (x' = v, v' = 0). The first mapping hands
// x on; the least a = x(1, end) is exp(-0.1) (p = 0.1). The second mapping
// hands states onto other names:
//
//   NameMapping, onto car (x, v): x -> v, y -> x. x(3, end) = x(3, 0) +
//   v(3, 0) = y(2, end) + x(2, end) = a + int (u^2 + u), least for
//   u = -1/2: min x(3, end) = a - 1/4.
//
//   FullStateMapping, onto car_time_energy_reordered (v, J, x; also J' = 1):
//   x -> v, y -> J, z -> x. x(3, end) = z(2, end) + x(2, end) =
//   2 a + int (2 - t) u dt, J(3, end) = 1 + int u^2. Under x(3, end) =
//   X = 1/2 the least J(3, end) has u_i = lambda c_i, c_i = 2 - m_i:
//   min J(3, end) = 1 + (X - 2 a)^2 / S, S = h sum c_i^2.
//
//   TwoEntriesOntoOne, onto car: x -> x, y -> x, z -> v. Two values onto x:
//   the mapping writes them in the order of the earlier model's variables,
//   so y's is kept. x(3, end) = y(2, end) + z(2, end) = a + int u^2 +
//   int (1 - t) u dt, least for u_i = -c_i / 2, c_i = 1 - m_i:
//   min x(3, end) = a - h sum c_i^2 / 4.
//
// At the second boundary multiple shooting must join x(3, 0) to what the
// mapping hands onto x (y or z), not to x(2, end) by name. Before, it joined x to x and ended OK at
// the optimum of that other problem: 2 a - 20, 1 + (X - 2 a)^2 / 4 and
// 2 a - 15.

constexpr double kSwapTarget = 0.5;  // X, FullStateMapping's x(3, end)
constexpr double kSwapWidth = 0.5;   // h
constexpr double kSwapMidpoints[] = {0.25, 0.75};

enum class SwapMapping { NAMES, FULL_STATE, TWO_ONTO_ONE };

struct SwapCase {
  const char* name;
  SwapMapping mapping;
  // The third stage's state each state of the second stage starts.
  std::vector<std::pair<const char*, const char*>> joins;
};

const SwapCase kSwapCases[] = {
    {"NameMapping", SwapMapping::NAMES, {{"x", "v"}, {"y", "x"}}},
    {"FullStateMapping", SwapMapping::FULL_STATE, {{"x", "v"}, {"y", "J"}, {"z", "x"}}},
    {"TwoEntriesOntoOne", SwapMapping::TWO_ONTO_ONE, {{"y", "x"}, {"z", "v"}}},
};

struct SwapRun {
  const call_test::SolverRow* solver;
  const OrderRow* order;
  const SwapCase* chain;
};

std::string swapName(const ::testing::TestParamInfo<SwapRun>& info) {
  return std::string(info.param.solver->name) + "_" + info.param.order->name + "_" +
         info.param.chain->name;
}

void PrintTo(const SwapRun& c, std::ostream* os) {
  *os << c.solver->name << ", " << c.order->name << ", " << c.chain->name;
}

double swapOptimum(SwapMapping mapping) {
  const double a = std::exp(-0.1);
  // h sum c_i^2 for c_i = shift - m_i.
  const auto weight = [](double shift) {
    double sum = 0.0;
    for (double m : kSwapMidpoints)
      sum += kSwapWidth * (shift - m) * (shift - m);
    return sum;
  };
  switch (mapping) {
    case SwapMapping::NAMES:
      return a - 0.25;
    case SwapMapping::FULL_STATE: {
      const double gap = kSwapTarget - 2.0 * a;
      return 1.0 + gap * gap / weight(2.0);
    }
    case SwapMapping::TWO_ONTO_ONE:
      return a - weight(1.0) / 4.0;
  }
  return NAN;
}

UserInput::Input swapChain(UserInput::Input::RunningMode mode, const SwapRun& c) {
  const UserInput::StageInput decay = decayStage(0.05);
  UserInput::StageInput middle = energyStage(0.2);
  const SwapMapping mapping = c.chain->mapping;
  UserInput::StageInput last = call_test::stageOver(
      kit_test::libraryPath(mapping == SwapMapping::FULL_STATE ? "car_time_energy_reordered"
                                                               : "car"),
      false);
  UserInput::ParameterInput held = call_test::timeInvariant("u", 0.0, 0.0, 0.0);
  held.sensType = UserInput::ParameterInput::NO;
  last.integrator.parameters = {held};
  if (mapping == SwapMapping::FULL_STATE) {
    middle.mapping.fullStateMapping = true;
    UserInput::ConstraintInput at("x", UserInput::ConstraintInput::ENDPOINT);
    at.lowerBound = at.upperBound = kSwapTarget;
    last.optimizer.constraints = {at};
    last.optimizer.objective =
        UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  } else {
    middle.mapping.stateNameMapping =
        mapping == SwapMapping::NAMES
            ? std::map<std::string, std::string>{{"x", "v"}, {"y", "x"}}
            : std::map<std::string, std::string>{{"x", "x"}, {"y", "x"}, {"z", "v"}};
    last.optimizer.constraints = {call_test::unboundedEndpoint("v")};
    last.optimizer.objective =
        UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  }
  return chainInput(mode, {decay, middle, last}, *c.solver, *c.order);
}

class SwappingMapping : public ::testing::TestWithParam<SwapRun> {};

TEST_P(SwappingMapping, JoinsTheStatesAsTheMappingHandsThemOver) {
  const SwapRun& c = GetParam();
  const UserOutput::Output single =
      call_test::runOrThrow(swapChain(UserInput::Input::SINGLE_SHOOTING, c));
  const UserOutput::Output multiple =
      call_test::runOrThrow(swapChain(UserInput::Input::MULTIPLE_SHOOTING, c));

  expectTheSameOptimum(single, multiple, swapOptimum(c.chain->mapping));
  // Each state of the third stage starts where the mapping's source ended.
  for (const auto& [from, onto] : c.chain->joins)
    EXPECT_NEAR(stateAt(multiple.stages[2], onto, false), stateAt(multiple.stages[1], from, true),
                kContinuityTolerance)
        << from << " onto " << onto;
  EXPECT_NEAR(stateAt(multiple.stages[1], "x", false), stateAt(multiple.stages[0], "x", true),
              kContinuityTolerance);
}

std::vector<SwapRun> swapRuns() {
  std::vector<SwapRun> runs;
  forEachSolverAndOrder([&](const call_test::SolverRow& solver, const OrderRow& order) {
    for (const SwapCase& chain : kSwapCases)
      runs.push_back({&solver, &order, &chain});
  });
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Chains, SwappingMapping, ::testing::ValuesIn(swapRuns()), swapName);

}  // namespace
