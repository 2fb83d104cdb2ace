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

}  // namespace
