// Whole calls of runTevo with first-order reverse sensitivities (Lumo,
// FIRST_REVERSE) over chains of stages in which only some stages' objectives
// count: the adjoints every stage records are those of the objective of the
// pass, the sum of the counted stages' objectives. The Ipopt stand-in
// evaluates the chain once at its start and hands back zero multipliers, and
// no final integration follows, so the records are those of that evaluation.
//
// Every stage runs the kit model init_main (without its section),
// x' = -k x, y' = x - y, with k piecewise constant on two intervals, both
// states handed over from stage to stage, an ENDPOINT constraint on x and an
// objective y(end) in every stage; treatObjective says which objectives
// count.
//
// Independent truth: the chain rule gives, for a time t of stage s and the
// start values v = (x0, y0) of the first stage,
//   d Phi_s / d v = lambda_s(t)^T d z_s(t) / d v,   z = (x, y),
// where Phi_s is the sum of the counted objectives of stage s and the stages
// after it (what lies before t does not depend on z(t)). Both derivatives
// are central differences of the same call over v, so lambda_s(t) solves
// this 2 x 2 system at every point of every stage's grid.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::stateOf;

// The integration runs at 1e-9; its error divided by the difference step
// stays far below kAdjointTolerance, relative to adjoints of unit scale.
const char* const kIntegrationTolerance = "1e-9";
constexpr double kDifferenceStep = 1e-3;
constexpr double kAdjointTolerance = 1e-5;
constexpr double kStartX = 1.0;
constexpr double kStartY = 0.5;

struct Chain {
  std::string label;
  std::vector<bool> counted;  // treatObjective of each stage
};

void PrintTo(const Chain& c, std::ostream* os) {
  *os << c.label;
}

const char* const kStates[] = {"x", "y"};
constexpr std::size_t kNumStates = 2;

UserInput::StageInput chainStage(bool counted, bool last, std::size_t index) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath("init_main"), false);
  const double rate = 0.3 + 0.2 * static_cast<double>(index);
  stage.integrator.parameters = {call_test::piecewiseConstant("k", {rate, 2.0 * rate})};
  stage.treatObjective = counted;
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::unboundedEndpoint("x")};
  if (!last)
    stage.mapping.stateNameMapping = {{"x", "x"}, {"y", "y"}};
  return stage;
}

UserInput::Input inputOf(const Chain& c, const std::vector<double>& start,
                         const std::string& ipoptPath) {
  UserInput::Input input;
  for (std::size_t i = 0; i < c.counted.size(); ++i)
    input.stages.push_back(chainStage(c.counted[i], i + 1 == c.counted.size(), i));
  for (std::size_t j = 0; j < kNumStates; ++j)
    input.stages.front().integrator.parameters.push_back(
        call_test::initialValue(kStates[j], start[j]));
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.solverLibraryPaths = {{"ipopt", ipoptPath}};
  input.integratorInput.type = UserInput::IntegratorInput::LUMO;
  input.integratorInput.order = UserInput::IntegratorInput::FIRST_REVERSE;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  input.finalIntegration = false;
  return input;
}

// Per stage: x and y at every point of the stage grid, then Phi_s.
std::vector<double> trajectoriesAndTails(const UserOutput::Output& result, const Chain& c) {
  std::vector<double> tails(c.counted.size(), 0.0);
  double tail = 0.0;
  for (std::size_t s = c.counted.size(); s-- > 0;) {
    if (c.counted[s])
      tail += stateOf(result.stages.at(s), "y").grid.values.back();
    tails[s] = tail;
  }
  std::vector<double> values;
  for (std::size_t s = 0; s < c.counted.size(); ++s) {
    const std::vector<double>& x = stateOf(result.stages[s], "x").grid.values;
    const std::vector<double>& y = stateOf(result.stages[s], "y").grid.values;
    for (std::size_t k = 0; k < x.size(); ++k) {
      values.push_back(x[k]);
      values.push_back(y.at(k));
    }
    values.push_back(tails[s]);
  }
  return values;
}

class ChainAdjoints : public ::testing::TestWithParam<Chain> {};

TEST_P(ChainAdjoints, AreThoseOfTheObjectivesThatCount) {
  const Chain& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  auto evaluate = [&](const std::vector<double>& start) {
    ipopt.configure(0);
    return call_test::runOrThrow(inputOf(c, start, ipopt.libraryPath()));
  };
  const std::vector<double> start{kStartX, kStartY};
  const UserOutput::Output result = evaluate(start);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F));

  derivative_check::Options options;
  options.step = kDifferenceStep;
  int rows = 0;
  // D: rows of trajectoriesAndTails, one column per start value.
  const std::vector<double> D = derivative_check::centralDifferences(
      [&](const std::vector<double>& v) { return trajectoriesAndTails(evaluate(v), c); }, start,
      rows, options);
  auto at = [&](std::size_t row, std::size_t column) { return D.at(row * kNumStates + column); };

  std::size_t row = 0;
  for (std::size_t s = 0; s < c.counted.size(); ++s) {
    const UserOutput::IntegratorStageOutput& stage = result.stages[s].integrator;
    ASSERT_EQ(stage.states.size(), kNumStates) << "stage " << s;
    ASSERT_EQ(stage.adjoints.size(), kNumStates) << "stage " << s;
    const std::size_t points = stateOf(result.stages[s], "x").grid.values.size();
    const std::size_t tail = row + kNumStates * points;
    for (std::size_t k = 0; k < points; ++k) {
      // lambda^T A = g with A(i, j) = d z_i(t) / d v_j, g_j = d Phi_s / d v_j.
      const std::size_t z = row + kNumStates * k;
      const double a = at(z, 0), b = at(z, 1), cc = at(z + 1, 0), d = at(z + 1, 1);
      const double g0 = at(tail, 0), g1 = at(tail, 1);
      const double det = a * d - b * cc;
      const double expected[kNumStates] = {(g0 * d - g1 * cc) / det, (g1 * a - g0 * b) / det};
      for (std::size_t i = 0; i < kNumStates; ++i) {
        ASSERT_EQ(stage.states[i].name, kStates[i]);
        const double lambda = stage.adjoints[i].values.at(k);
        EXPECT_NEAR(lambda, expected[i], kAdjointTolerance * std::max(1.0, std::fabs(expected[i])))
            << "stage " << s << ", adjoint of " << kStates[i]
            << ", t = " << stage.adjoints[i].timePoints[k];
      }
    }
    row = tail + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainAdjoints,
    ::testing::Values(Chain{"ObjectiveOfTheLastStageOnly", {false, true}},
                      Chain{"ObjectivesOfTheOuterStagesOfThree", {true, false, true}},
                      Chain{"ObjectiveOfTheFirstStageOnly", {true, false}}),
    [](const ::testing::TestParamInfo<Chain>& info) { return info.param.label; });

}  // namespace
