// Whole calls through runTevo on chains of one-interval stages
// (StageChain.hpp: energy_xyz, its control on one interval per stage, every
// state mapped into the next stage, exact end values), as multiple shooting
// sets a problem up: one stage per shooting interval, so hundreds or
// thousands of stages. The end values are right, each stage starts where the
// one before it ended, the same input gives the same result twice, and the
// cost of a simulation grows in proportion to the number of stages: what a
// stage costs must not depend on how many stages come before it (offsets
// summed over the earlier stages per call, per step or per parameter made a
// simulation of 3200 stages take 41 s and one of 10^4 more than 600 s).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>

#include "StageChain.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserOutput.hpp"

namespace {

// x, y and z are sums of N terms that Lumo integrates exactly on each stage
// (x and y are linear, z quadratic in time); rounding accumulates over the
// stages (seen 3.5e-15 relative at 1000 stages).
constexpr double kEndValueTolerance = 1e-10;
// Cost against N: a simulation of 64 N stages takes about 64 times as long
// as one of N when a stage costs the same whatever the stages before it
// (seen 100 to 110 times: a stage of a long chain costs a little more, 50
// us at 150 stages against 90 us at 9600, growing by some 10 us with each
// doubling), 4096 times when that cost grows with N and 262144 times when
// it grows with N^2 (as it did). The bound is ten times the largest ratio
// seen, as processor time is stretched by a loaded machine (page faults,
// shared caches), one call more than the other; a cost that grows with N
// exceeds it three times over.
constexpr unsigned kShortChain = 150;
constexpr unsigned kLongChain = 64 * kShortChain;
constexpr double kLargestCostRatio = 1200.0;

double valueOf(const UserOutput::StageOutput& stage, const std::string& name, bool atEnd) {
  for (const UserOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name && !state.grid.values.empty())
      return atEnd ? state.grid.values.back() : state.grid.values.front();
  ADD_FAILURE() << "no values of state " << name;
  return NAN;
}

void expectChainValues(const UserOutput::Output& output, const stage_chain::StageChain& chain,
                       unsigned stages) {
  ASSERT_EQ(output.stages.size(), stages);
  const UserOutput::StageOutput& last = output.stages.back();
  EXPECT_NEAR(valueOf(last, "x", true), chain.xEnd, kEndValueTolerance * chain.xEnd);
  EXPECT_NEAR(valueOf(last, "y", true), chain.yEnd, kEndValueTolerance * chain.yEnd);
  EXPECT_NEAR(valueOf(last, "z", true), chain.zEnd, kEndValueTolerance * chain.zEnd);
  // The mapping carries every state into the next stage.
  for (unsigned k = 1; k < stages; ++k) {
    for (const char* name : {"x", "y", "z"}) {
      ASSERT_EQ(valueOf(output.stages[k], name, false), valueOf(output.stages[k - 1], name, true))
          << name << " at the start of stage " << k;
    }
  }
}

// Processor time of a whole simulation of `stages` stages in seconds (best
// of two: processor time does not count other processes, but their cache
// traffic remains); both calls' results checked and compared.
double simulate(unsigned stages) {
  const stage_chain::StageChain chain =
      stage_chain::stageChain(stages, stage_chain::Kind::SIMULATION);
  double best = INFINITY;
  UserOutput::Output first;
  for (int round = 0; round < 2; ++round) {
    const std::clock_t start = std::clock();
    const UserOutput::Output output = runTevo(chain.input, std::make_shared<Logger>());
    best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    expectChainValues(output, chain, stages);
    if (round == 0)
      first = output;
    else
      EXPECT_TRUE(output == first) << "the same input gave another result the second time";
  }
  return best;
}

TEST(StageChain, SimulationCostGrowsInProportionToTheNumberOfStages) {
  const double shortTime = simulate(kShortChain);
  const double longTime = simulate(kLongChain);
  EXPECT_LT(longTime, kLargestCostRatio * std::max(shortTime, 1e-3))
      << kShortChain << " stages: " << shortTime << " s, " << kLongChain << " stages: " << longTime
      << " s";
}

}  // namespace
