// Simulations through runTevo on long control grids (LongControlGrid.hpp:
// energy_xyz with its control on N intervals of equal length, exact end
// values): the end values are right, and the cost of a simulation grows in
// proportion to N. Entering an interval must cost O(1) amortised whatever
// the number of intervals before it; a cost per interval that grows with N
// (a re-sorted list of active parameters, a sum over the earlier grids, a
// scan over the grid's points) makes a simulation quadratic in N.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>

#include "LongControlGrid.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserOutput.hpp"

namespace {

// Lumo at its default tolerances (1e-5) integrates the piecewise-constant
// case to rounding (seen 1e-14) and the piecewise-linear one, whose y is
// cubic on each interval, to a few 1e-5 relative (seen 3e-5 at 10^5
// intervals).
constexpr double kEndValueTolerance = 1e-4;
// Cost against N: a simulation of 64 N intervals takes about 64 times as
// long as one of N in a linear implementation (seen 56 to 87 times) and
// 4096 times in a quadratic one. The bound is ten times the largest ratio
// seen, as processor time is stretched by a loaded machine (page faults,
// shared caches), one call more than the other; a quadratic implementation
// exceeds it four times over.
constexpr unsigned kShortGrid = 1000;
constexpr unsigned kLongGrid = 64 * kShortGrid;
constexpr double kLargestCostRatio = 900.0;

struct GridCase {
  std::string name;
  bool linear;
};

class LongControlGrid : public ::testing::TestWithParam<GridCase> {
 protected:
  // Processor time of the whole call in seconds (best of two: processor
  // time does not count other processes, but their cache traffic remains),
  // and the call's end values checked against the exact ones.
  double simulate(unsigned intervals) {
    const long_grid::LongGridSimulation simulation =
        long_grid::longGridSimulation(intervals, GetParam().linear);
    double best = INFINITY;
    for (int round = 0; round < 2; ++round) {
      const std::clock_t start = std::clock();
      const UserOutput::Output output = runTevo(simulation.input, std::make_shared<Logger>());
      best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
      expectEndValues(output, simulation, intervals);
    }
    return best;
  }

  static void expectEndValues(const UserOutput::Output& output,
                              const long_grid::LongGridSimulation& simulation,
                              unsigned intervals) {
    ASSERT_EQ(output.stages.size(), 1u);
    const UserOutput::StageOutput& stage = output.stages[0];
    bool sawX = false, sawY = false;
    for (const UserOutput::StateOutput& state : stage.integrator.states) {
      ASSERT_FALSE(state.grid.values.empty()) << state.name;
      if (state.name == "x") {
        sawX = true;
        EXPECT_NEAR(state.grid.values.back(), simulation.xEnd,
                    kEndValueTolerance * simulation.xEnd)
            << intervals << " intervals";
      }
      if (state.name == "y") {
        sawY = true;
        EXPECT_NEAR(state.grid.values.back(), simulation.yEnd,
                    kEndValueTolerance * simulation.yEnd)
            << intervals << " intervals";
      }
    }
    EXPECT_TRUE(sawX && sawY);
  }
};

TEST_P(LongControlGrid, CostGrowsInProportionToTheNumberOfIntervals) {
  const double shortTime = simulate(kShortGrid);
  const double longTime = simulate(kLongGrid);
  EXPECT_LT(longTime, kLargestCostRatio * std::max(shortTime, 1e-3))
      << kShortGrid << " intervals: " << shortTime << " s, " << kLongGrid
      << " intervals: " << longTime << " s";
}

INSTANTIATE_TEST_SUITE_P(Approximations, LongControlGrid,
                         ::testing::Values(GridCase{"PiecewiseConstant", false},
                                           GridCase{"PiecewiseLinear", true}),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           return info.param.name;
                         });

}  // namespace
