// The consistent initialization of many algebraic states of one equation
// each: its work grows with their number, not with its square.
//
// Model: the kit's algebraic_blocks without a ring (algebraic_blocks.cpp),
// S algebraic states of one equation each beside x' = -x:
//   0 = z_j + z_j^3 - x - x^3,  so z_j = x = exp(-t) wherever it is solved,
// x(0) = 1 and every z_j starting at 0. Its block-triangular order has S
// blocks of one, which the default initialization (BLOCK) solves one after
// another.
//
// A simulation over 0.1 time units of S = 2500 and of S = 5000, each call
// counted in this process:
//  - the model's evaluations of listed equations (res_block and
//    t1_res_block, which only the initialization asks for here, one
//    equation each): a fixed number per state, so exactly twice as many for
//    twice the states;
//  - the bytes the call allocates, which the initialization fills as it
//    allocates them (zeroed or copied): a cost linear in the states doubles
//    with them. Before, each block's solve allocated, zeroed and copied a
//    Jacobian with a row per algebraic state of the model and read the
//    model's whole structure, so the bytes grew about fourfold (2500: 0.2
//    GB, 5000: 0.8 GB; now 10 and 21 MB).
// Every z_j ends at x(0.1) = exp(-0.1), to the integrator's tolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "AlgebraicBlocksInputs.hpp"
#include "KitLibraries.hpp"
#include "MemoryBudget.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"

namespace {

constexpr double kDuration = 0.1;
// Lumo's default tolerances, with room for what it accumulates.
constexpr double kRelativeTolerance = 1e-4;
// hybrj's evaluations of one block of one equation from 0: it converges in
// about a dozen.
constexpr double kEvaluationsPerState = 20.0;
// A cost linear in the states grows by 2 for twice the states; one that
// grows with their square, by 4.
constexpr double kLinearGrowth = 2.5;

struct CountedCall {
  std::size_t states = 0;
  double largestError = std::nan("");
  long blockEvaluations = 0;
  std::size_t allocatedBytes = 0;
};

CountedCall simulate(int singletons) {
  const std::string model = "blocks_ring0_singletons" + std::to_string(singletons);
  // Loaded here first, so that its call counters can be set to 0 and stay
  // readable after the call.
  const std::shared_ptr<GenericEso> held = kit_test::loadModel(model);
  kit_test::resetCallCounts(model);

  const UserInput::Input input = call_test::algebraicBlocksSimulation(model, kDuration);
  CountedCall call;
  UserOutput::Output output;
  {
    memory_budget::Budget budget;
    output = runTevo(input, std::make_shared<Logger>());
    call.allocatedBytes = budget.allocatedBytes();
  }
  call.blockEvaluations =
      kit_test::callCount(model, "res_block") + kit_test::callCount(model, "t1_res_block");
  if (output.stages.size() != 1)
    return call;
  const std::vector<UserOutput::StateOutput>& states = output.stages.front().integrator.states;
  call.states = states.size();
  const double x = std::exp(-kDuration);
  call.largestError = 0.0;
  for (const UserOutput::StateOutput& state : states)
    call.largestError = std::max(call.largestError, std::fabs(state.grid.values.back() - x));
  return call;
}

TEST(ManyAlgebraicStates, InitializeAtACostLinearInTheirNumber) {
  const CountedCall half = simulate(2500);
  const CountedCall whole = simulate(5000);

  ASSERT_EQ(half.states, 2501u);
  ASSERT_EQ(whole.states, 5001u);
  EXPECT_LE(half.largestError, kRelativeTolerance * std::exp(-kDuration));
  EXPECT_LE(whole.largestError, kRelativeTolerance * std::exp(-kDuration));

  EXPECT_LE(half.blockEvaluations, kEvaluationsPerState * 2500);
  EXPECT_EQ(whole.blockEvaluations, 2 * half.blockEvaluations);

  EXPECT_LE(static_cast<double>(whole.allocatedBytes),
            kLinearGrowth * static_cast<double>(half.allocatedBytes))
      << "2500 states: " << half.allocatedBytes
      << " bytes allocated, 5000: " << whole.allocatedBytes;
}

}  // namespace
