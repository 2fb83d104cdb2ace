// A bound on the total end time of a chain given on one side only, through
// whole calls of runTevo.
//
// The problem: x' = v, v' = u, J' = 1 + u^2 / 2 (kit model car_time_energy)
// from rest at x = 0 to rest at x = 1, min J(T), in two stages of free
// duration with 5 equal intervals of a piecewise-constant u each. Controls
// scale with 1 / T^2, so over a total T split in halves the energy part is
// e / T^3 with e = 6 / (1 - h^2), h = 1 / 10 (the rest-to-rest closed form of
// OptimalControlConformanceTest), and J(T) = T + e / T^3 is least at
// T* = (3 e)^(1/4) = 2.06; the time-reversal symmetry of the manoeuvre keeps
// the halves for every T. An upper bound below T* and a lower bound above it
// are each active: the total ends on the bound, with J = J(bound).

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
constexpr double kNoBound = 1e300;
// Totals and optima of order one agree to this, relative.
constexpr double kTolerance = 1e-6;

// J(T) over a total T split in halves.
double costOver(double total) {
  const double h = 1.0 / (2 * kIntervalsPerStage);
  const double energy = 6.0 / (1.0 - h * h);
  return total + energy / (total * total * total);
}

struct BoundRow {
  const char* name;
  double lower, upper;
  double active;  // the bound the total ends on
};

const BoundRow kBounds[] = {
    {"UpperOnly", -kNoBound, 1.5, 1.5},
    {"LowerOnly", 3.0, kNoBound, 3.0},
};

struct BoundCase {
  const BoundRow* bound;
  const call_test::SolverRow* solver;
};

std::string caseName(const ::testing::TestParamInfo<BoundCase>& info) {
  return std::string(info.param.bound->name) + "_" + info.param.solver->name;
}

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.bound->name << ", " << c.solver->name;
}

UserInput::Input freeDurationChain(const BoundCase& c) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  const std::string library = kit_test::libraryPath("car_time_energy");
  for (bool last : {false, true}) {
    UserInput::StageInput stage =
        call_test::carToRestStage(library, 1.0, kIntervalsPerStage, last);
    stage.integrator.duration.sensType = UserInput::ParameterInput::FULL;
    stage.integrator.duration.lowerBound = 0.25;
    stage.integrator.duration.upperBound = 2.5;
    input.stages.push_back(stage);
  }
  input.totalEndTimeLowerBound = c.bound->lower;
  input.totalEndTimeUpperBound = c.bound->upper;
  return call_test::tightOptimization(input, *c.solver);
}

class OneSidedTotalEndTime : public ::testing::TestWithParam<BoundCase> {};

TEST_P(OneSidedTotalEndTime, TheTotalEndsOnTheActiveBound) {
  const UserOutput::Output result = call_test::runOrThrow(freeDurationChain(GetParam()));
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  double total = 0.0;
  for (const UserOutput::StageOutput& stage : result.stages) {
    ASSERT_FALSE(stage.integrator.durations.empty());
    total += stage.integrator.durations.front().value;
  }
  const double bound = GetParam().bound->active;
  EXPECT_NEAR(total, bound, kTolerance * bound);
  EXPECT_NEAR(result.optimizerOutput.objVal, costOver(bound), kTolerance * costOver(bound));
}

std::vector<BoundCase> boundCases() {
  std::vector<BoundCase> cases;
  for (const BoundRow& bound : kBounds)
    for (const call_test::SolverRow& solver : call_test::tightSolvers())
      cases.push_back({&bound, &solver});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Chain, OneSidedTotalEndTime, ::testing::ValuesIn(boundCases()),
                         caseName);

}  // namespace
