// Second-order reverse sensitivities with Ipopt's exact Hessian on the
// minimum-energy problem (OptimizerProblems.hpp), on one stage and on two
// stages joined by multiple shooting, over the fixed-step test integrator
// behind the reverse interface (exact on this problem) and over the reverse
// Lumo integrators (FIRST_REVERSE, SECOND_REVERSE).
//
// J(1) = h sum u_k^2 is quadratic and x(1) = h sum u_k linear in u, so the
// Hessian of the Lagrangian is that of f * J alone: 2 h f I = 0.2 f I.
// With it Ipopt's steps are exact Newton steps on its barrier problem (the
// bounds of u), where a limited-memory approximation has to learn the
// curvature first (Debian's Ipopt 3.11.9: 5 iterations against 6). Ipopt
// asks for the gradient once per iteration, at the iterate it accepted, and
// once at the start: the count of gradient requests is its iteration count
// plus one. Optimum u_k = 1, J = 1, multiplier -2 of x(1) = 1.
//
// In the scaled problem (u' = (u + 2) / 4, objective J / 0.05, constraint
// x / 10) the Hessian is D H D / range(objective) with D = diag(4).

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "DerivativeChecker.hpp"
#include "OptimizerProblems.hpp"
#include "ProblemLagrangian.hpp"
#include "core/CsTripletMatrix.hpp"
#include "optimizers/IpoptWrapper.hpp"

using namespace optimizers_test;

namespace {

constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-6;
constexpr double kMultiplierAccuracy = 1e-6;
// Central differences on a quadratic problem integrated exactly: only
// rounding remains.
constexpr double kHessianTolerance = 1e-5;

const std::map<std::string, std::string> kQuiet = {{"print_level", "0"}};

const EnergyScalings kAllScalings{-2.0, 2.0, 10.0, 0.05, std::nullopt};

EnergyOptions withScalings(const EnergyScalings& scalings) {
  EnergyOptions options;
  options.scalings = scalings;
  return options;
}

struct Solved {
  TevoOutput::OptimizerOutput output;
  int gradients = 0;
};

// The reverse integrators: the fixed-step one, or Lumo's (FIRST_REVERSE for
// the limited-memory run, SECOND_REVERSE for the exact Hessian).
enum class Reverse { FIXED_STEP, LUMO };

Solved solveLimitedMemory(const EnergyOptions& options, Reverse reverse = Reverse::FIXED_STEP) {
  EnergyProblem energy = energyProblem(options);
  std::shared_ptr<GenericIntegratorReverse> integrator;
  if (reverse == Reverse::LUMO)
    integrator = reverseLumo(energy.stage.metaData);
  else
    integrator = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
  auto problem = std::make_shared<GradientCounting<FirstOrderOptimizationProblem>>(
      integrator, energy.metaData, true);
  IpoptWrapper ipopt(problem, kQuiet);
  Solved solved{ipopt.solve(), 0};
  solved.gradients = problem->gradients;
  return solved;
}

Solved solveExactHessian(const EnergyOptions& options, Reverse reverse = Reverse::FIXED_STEP) {
  EnergyProblem2ndOrder energy = energyProblem2ndOrder(options);
  std::shared_ptr<GenericIntegratorReverse> integrator;
  if (reverse == Reverse::LUMO)
    integrator = secondOrderLumo(energy.stage);
  else
    integrator = std::make_shared<FixedStepReverseIntegrator>(energy.stage, true);
  auto problem = std::make_shared<GradientCounting<SecondOrderOptimizationProblem>>(
      integrator, energy.metaData, true);
  IpoptWrapper ipopt(problem, kQuiet);
  Solved solved{ipopt.solve(), 0};
  solved.gradients = problem->gradients;
  return solved;
}

void expectSameOptimum(const Solved& a, const Solved& b) {
  EXPECT_EQ(a.output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_EQ(b.output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(a.output.objectiveValue, 1.0, kObjectiveAccuracy);
  EXPECT_NEAR(b.output.objectiveValue, 1.0, kObjectiveAccuracy);
  ASSERT_EQ(a.output.decisionVariableValues.size(), b.output.decisionVariableValues.size());
  for (std::size_t k = 0; k < a.output.decisionVariableValues.size(); ++k)
    EXPECT_NEAR(a.output.decisionVariableValues[k], b.output.decisionVariableValues[k],
                kPointAccuracy)
        << "u_" << k;
  ASSERT_EQ(a.output.lagrangeMultipliers.size(), 1u);
  ASSERT_EQ(b.output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(a.output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);
  EXPECT_NEAR(b.output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);
}

struct ScalingCase {
  const char* name;
  EnergyScalings scalings;
  Reverse reverse = Reverse::FIXED_STEP;
};

void PrintTo(const ScalingCase& c, std::ostream* out) {
  *out << c.name;
}

class ExactHessianOnIpopt : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(ExactHessianOnIpopt, SolvesInFewerIterationsThanLimitedMemory) {
  const EnergyOptions options = withScalings(GetParam().scalings);
  const Solved limited = solveLimitedMemory(options, GetParam().reverse);
  const Solved exact = solveExactHessian(options, GetParam().reverse);
  expectSameOptimum(limited, exact);
  EXPECT_LT(exact.gradients, limited.gradients);
  // The Hessian at the optimum: 0.2 I.
  ASSERT_EQ(exact.output.hessian.size(), static_cast<std::size_t>(kPieces));
  EXPECT_NEAR(exact.output.hessian[0][0], 0.2, kObjectiveAccuracy);
}

INSTANTIATE_TEST_SUITE_P(
    Scalings, ExactHessianOnIpopt,
    ::testing::Values(ScalingCase{"None", {}}, ScalingCase{"Everything", kAllScalings},
                      ScalingCase{"NoneLumo", {}, Reverse::LUMO},
                      ScalingCase{"EverythingLumo", kAllScalings, Reverse::LUMO}),
    [](const ::testing::TestParamInfo<ScalingCase>& info) { return info.param.name; });

// With scalings the exact Hessian of the scaled problem leads Ipopt to the
// optimum and the plain multipliers of the unscaled problem.
TEST(ExactHessianOnIpoptScaled, ReachesTheUnscaledOptimum) {
  expectSameOptimum(solveExactHessian(withScalings({})),
                    solveExactHessian(withScalings(kAllScalings)));
}

// ---------------------------------------------------------- the Hessian itself

using problem_lagrangian::lagrangianGradient;
using problem_lagrangian::rowMajor;

class SecondOrderEnergyHessian : public ::testing::TestWithParam<ScalingCase> {};

// The Hessian the problem delivers (plain, and in the scaled problem with
// the weights an adapter of the scaled problem hands over) against central
// differences of the matching Lagrangian gradient.
TEST_P(SecondOrderEnergyHessian, IsTheDerivativeOfTheLagrangianGradient) {
  const bool scaled = GetParam().scalings.uUpper.has_value();
  FixedStepEnergy2ndOrder run = fixedStepEnergy2ndOrder(withScalings(GetParam().scalings));
  SecondOrderOptimizationProblem& problem = *run.problem;
  const double factor = 1.5, lambda = -0.7;
  std::vector<double> u(kPieces);
  for (int k = 0; k < kPieces; ++k)
    u[static_cast<std::size_t>(k)] = 0.3 + 0.05 * k;
  if (scaled)
    for (double& v : u)
      v = (v + 2.0) / 4.0;

  OptimizationProblem::Rows hessian;
  if (scaled) {
    problem.setScaledDecisionVariableValues(array(u));
    problem.setObjectiveFactor(factor);
    problem.setScaledLagrangeMultipliers(array({lambda}), utils::Array<double>(0));
    ASSERT_EQ(problem.getScaledDecisionVariableHessian(hessian),
              OptimizationProblem::EVALUATION_SUCCEEDED);
  } else {
    problem.setDecisionVariableValues(array(u));
    problem.setObjectiveFactor(factor);
    problem.setLagrangeMultipliers(array({lambda}), utils::Array<double>(0));
    ASSERT_EQ(problem.getDecisionVariableHessian(hessian),
              OptimizationProblem::EVALUATION_SUCCEEDED);
  }
  ASSERT_EQ(hessian.size(), static_cast<std::size_t>(kPieces));
  // 0.2 f I, times 4 * 4 / 0.05 in the scaled problem.
  EXPECT_NEAR(hessian[3][3], 0.2 * factor * (scaled ? 16.0 / 0.05 : 1.0), 1e-10);

  derivative_check::Options options;
  options.tolerance = kHessianTolerance;
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const derivative_check::Vector& point) {
        return lagrangianGradient(problem, point, factor, {lambda}, scaled);
      },
      u, rowMajor(hessian), options);
  EXPECT_TRUE(report.passed) << report;
}

INSTANTIATE_TEST_SUITE_P(Scalings, SecondOrderEnergyHessian,
                         ::testing::Values(ScalingCase{"Plain", {}},
                                           ScalingCase{"Scaled", kAllScalings}),
                         [](const ::testing::TestParamInfo<ScalingCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------- two stages

// The energy problem on two stages joined by multiple shooting
// (OptimizerProblems.hpp): stage 0's pieces u_k, then x1 and J1, then stage
// 1's pieces v_k, and
//   L = f J(1) + lambda (x(1) - 1) + mu_x (x1 - x(0, end)) + mu_J (J1 - J(0, end))
// with J(0, end) = h sum u_k^2 and J(1) = J1 + h sum v_k^2. Stage 0's
// curvature comes from the continuity row alone: the Hessian is diagonal,
// -2 h mu_J on stage 0's pieces, 2 h f on stage 1's, 0 at x1 and J1. At the
// optimum (u = v = 1, x1 = J1 = 1/2) the multipliers are lambda = -2,
// mu_x = 2, mu_J = -1.
constexpr int kHalf = kPieces / 2;

TEST(TwoStageEnergyHessian, IsTheDerivativeOfTheLagrangianGradient) {
  TwoStageEnergy2ndOrder run = twoStageEnergy2ndOrder();
  SecondOrderOptimizationProblem& problem = *run.problem;
  const double factor = 1.5;
  const std::vector<double> multipliers = {-0.7, 0.4, -0.9};
  std::vector<double> point;
  for (int k = 0; k < kHalf; ++k)
    point.push_back(0.3 + 0.05 * k);
  point.push_back(0.2);   // x1
  point.push_back(0.05);  // J1
  for (int k = 0; k < kHalf; ++k)
    point.push_back(0.6 - 0.05 * k);
  ASSERT_EQ(problem.getDimensions().numDecisionVariables, static_cast<int>(point.size()));
  ASSERT_EQ(problem.getDimensions().numNonLinearConstraints, 3);

  problem.setDecisionVariableValues(array(point));
  problem.setObjectiveFactor(factor);
  problem.setLagrangeMultipliers(array(multipliers), utils::Array<double>(0));
  OptimizationProblem::Rows hessian;
  ASSERT_EQ(problem.getDecisionVariableHessian(hessian),
            OptimizationProblem::EVALUATION_SUCCEEDED);
  ASSERT_EQ(hessian.size(), point.size());
  const double h = 0.1;
  for (std::size_t i = 0; i < point.size(); ++i) {
    const double diagonal = i < kHalf ? -2.0 * h * multipliers[2]
                            : i < kHalf + 2 ? 0.0
                                            : 2.0 * h * factor;
    for (std::size_t j = 0; j < point.size(); ++j)
      EXPECT_NEAR(hessian[i][j], i == j ? diagonal : 0.0, 1e-10) << "(" << i << ", " << j << ")";
  }

  derivative_check::Options options;
  options.tolerance = kHessianTolerance;
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const derivative_check::Vector& at) {
        return lagrangianGradient(problem, at, factor, multipliers, false);
      },
      point, rowMajor(hessian), options);
  EXPECT_TRUE(report.passed) << report;
}

// With the exact Hessian of the chain Ipopt reaches the one-stage optimum
// with the continuity multipliers. (It need not take fewer iterations than a
// limited-memory approximation here: away from the optimum the multiplier
// estimate mu_J can leave stage 0 without curvature, or with negative
// curvature.) At the optimum the Hessian it works with is that of one stage,
// 2 h = 0.2 on every piece: on stage 0 from the continuity row alone.
TEST(TwoStageEnergyOnIpoptSecondOrder, ExactHessianReachesTheOptimum) {
  TwoStageEnergy2ndOrder run = twoStageEnergy2ndOrder();
  IpoptWrapper ipopt(run.problem, kQuiet);
  const TevoOutput::OptimizerOutput output = ipopt.solve();
  EXPECT_EQ(output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.0, kObjectiveAccuracy);
  const std::vector<double>& values = output.decisionVariableValues;
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kPieces + 2));
  for (std::size_t k = 0; k < values.size(); ++k) {
    const bool joined = k == kHalf || k == kHalf + 1;
    EXPECT_NEAR(values[k], joined ? 0.5 : 1.0, kPointAccuracy) << "decision variable " << k;
  }
  ASSERT_EQ(output.lagrangeMultipliers.size(), 3u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);
  EXPECT_NEAR(output.lagrangeMultipliers[1], 2.0, kMultiplierAccuracy);
  EXPECT_NEAR(output.lagrangeMultipliers[2], -1.0, kMultiplierAccuracy);

  SecondOrderOptimizationProblem& problem = *run.problem;
  problem.setDecisionVariableValues(array(values));
  problem.setObjectiveFactor(1.0);
  problem.setLagrangeMultipliers(array(output.lagrangeMultipliers), utils::Array<double>(0));
  OptimizationProblem::Rows hessian;
  ASSERT_EQ(problem.getDecisionVariableHessian(hessian),
            OptimizationProblem::EVALUATION_SUCCEEDED);
  ASSERT_EQ(hessian.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool joined = i == kHalf || i == kHalf + 1;
    EXPECT_NEAR(hessian[i][i], joined ? 0.0 : 0.2, 10.0 * kMultiplierAccuracy) << "entry " << i;
  }
}

}  // namespace
