// Multiple shooting of a chain whose stages run over different models:
// the stages are joined on the first stage's differential states by name,
// whatever index each later model gives them.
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
#include <memory>
#include <ostream>
#include <string>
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
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {call_test::carToRestStage(kit_test::libraryPath("car_time_energy"),
                                            kStageDuration, kIntervalsPerStage, false),
                  call_test::carToRestStage(kit_test::libraryPath(c.secondModel), kStageDuration,
                                            kIntervalsPerStage, true)};
  input = call_test::tightOptimization(input, *c.solver);
  input.integratorInput.order = c.order->order;
  return input;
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
  for (const call_test::SolverRow& solver : call_test::tightSolvers())
    for (const OrderRow& order : kOrders) {
      if (order.order == UserInput::IntegratorInput::SECOND_REVERSE &&
          solver.type != UserInput::OptimizerInput::IPOPT)
        continue;
      for (const char* model : {"car_time_energy", "car_time_energy_reordered"})
        cases.push_back({&solver, &order, model});
    }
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
  const auto control = [&](const char* name, double value, double lower, double upper) {
    UserInput::ParameterInput p =
        call_test::piecewiseConstant(name, {value * c.guess, value * c.guess});
    p.lowerBound = lower;
    p.upperBound = upper;
    return p;
  };
  UserInput::StageInput decay = call_test::stageOver(kit_test::libraryPath("decay"), false);
  decay.integrator.parameters = {control("p", 0.05, 0.0, 0.1)};
  decay.mapping.stateNameMapping = {{"x", "x"}};
  decay.treatObjective = false;
  UserInput::StageInput middle = call_test::stageOver(kit_test::libraryPath("energy_xyz"), false);
  middle.integrator.parameters = {control("u", -0.1, -10.0, 10.0)};
  if (c.fullStateMapping)
    middle.mapping.fullStateMapping = true;
  else
    middle.mapping.stateNameMapping = {{"x", "x"}, {"y", "y"}};
  middle.treatObjective = false;
  UserInput::StageInput last = middle;
  last.mapping = UserInput::MappingInput();
  last.treatObjective = true;
  UserInput::ConstraintInput at("x", UserInput::ConstraintInput::ENDPOINT);
  at.lowerBound = at.upperBound = 0.5;
  last.optimizer.constraints = {at};
  last.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);

  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {decay, middle, last};
  input = call_test::tightOptimization(input, *c.solver);
  input.integratorInput.order = c.order->order;
  return input;
}

class HandedOverState : public ::testing::TestWithParam<HandedOverCase> {};

TEST_P(HandedOverState, IsJoinedWhereTheMappingHandsItOver) {
  const UserOutput::Output single =
      call_test::runOrThrow(handedOverChain(UserInput::Input::SINGLE_SHOOTING, GetParam()));
  const UserOutput::Output multiple =
      call_test::runOrThrow(handedOverChain(UserInput::Input::MULTIPLE_SHOOTING, GetParam()));

  const double optimum = handedOverOptimum();
  EXPECT_EQ(single.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(single.optimizerOutput.objVal, optimum, kObjectiveTolerance * optimum);
  EXPECT_EQ(multiple.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(multiple.optimizerOutput.objVal, optimum, kObjectiveTolerance * optimum);
  EXPECT_NEAR(multiple.optimizerOutput.objVal, single.optimizerOutput.objVal,
              kObjectiveTolerance * optimum);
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
  for (const call_test::SolverRow& solver : call_test::tightSolvers())
    for (const OrderRow& order : kOrders) {
      if (order.order == UserInput::IntegratorInput::SECOND_REVERSE &&
          solver.type != UserInput::OptimizerInput::IPOPT)
        continue;
      for (bool full : {false, true})
        for (double guess : {1.0, 1.8})
          cases.push_back({&solver, &order, full, guess});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Chains, HandedOverState, ::testing::ValuesIn(handedOverCases()),
                         handedOverName);

}  // namespace
