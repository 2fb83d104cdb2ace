// Second order over two stages of different sizes whose mapping hands
// nothing over, through both entry points and both shootings: the kit's
// relay (x' = u, y' = x^2 + u^2; x(0) = 1, y(0) = 0: 2 states) then
// relay_input (P' = -P, x' = u + P, y' = x^2 + u^2; P(0) = 0, x(0) = 1,
// y(0) = 0: 3 states), each stage lasting one time unit with u piecewise
// constant in [-10, 10] from 0, the mapping naming no state; min y(end of
// stage 2) (and, in one case, + y(end of stage 1)) s.t. x(end of stage 2)
// = 1/2. runTevo had refused SECOND_REVERSE in single shooting (its
// second-order chain asked for an equation map between the stages), and
// optimizeFirstForwardWithSecondOrderOutput had then returned OK with no
// Hessian.
//
// Truth in closed form. Nothing is handed over, so stage 2 starts from its
// model's values whatever stage 1 did, and P stays 0. On a stage with u = u_i
// on [t_i, t_(i+1)] (h_i = t_(i+1) - t_i, T = 1), x(t) = 1 + sum_i u_i s_i(t)
// with s_i(t) = min(max(t - t_i, 0), h_i), so y(T) is quadratic in u:
//   y(T) = T + g.u + u.H.u / 2,
//   g_i = 2 int s_i = 2 (h_i^2 / 2 + h_i (T - t_(i+1))),
//   H_ii = 2 (h_i^3 / 3 + h_i^2 (T - t_(i+1))) + 2 h_i,
//   H_ij = 2 h_i (h_j^2 / 2 + h_j (T - t_(j+1)))   (i < j),
// and x(T) = 1 + sum_i h_i u_i is linear. The Hessian of the Lagrangian is
// therefore that of the objective, at every point and for every multiplier:
// H of each stage whose y counts, zero elsewhere (no term couples the
// stages). The optimum: stage 2 solves the KKT system of min y s.t.
// x(T) = 1/2, a stage 1 whose y counts the unconstrained minimum
// u = -H^-1 g. Over four quarters in stage 2 this gives 0.7929905711.
//
// Points where the Hessian is checked: the start u = 0 (x, and P, at rest),
// the optimum, and a point off both; the stage boundary is in every case.
// The chains have no events; a later stage on thirds, recorded at its
// quarters, switches its control inside the steps between its recorded
// points (and where stage 1 has no switch).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "SecondOrderProblem.hpp"
#include "StageInputs.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using Mode = UserInput::Input::RunningMode;
using Matrix = std::vector<std::vector<double>>;

constexpr double kTarget = 0.5;  // x at the end of stage 2
// The optimum of the chain as first posed (four quarters, stage 2's y only).
constexpr double kQuartersOptimum = 0.7929905711;
// Ipopt at tol 1e-9 on the problem integrated by Lumo at 1e-10: the
// optimum, of order one, to well within this.
constexpr double kObjectiveTolerance = 1e-7;
// Hessian entries are of order 0.1 to 1; Lumo's second-order sweep at
// 1e-10 gives them to about 1e-9, a Hessian that misses a term or carries
// adjoints across the boundary is off by tenths.
constexpr double kHessianTolerance = 1e-6;

struct ChainCase {
  const char* name;
  unsigned laterIntervals;    // stage 2's u on this many equal intervals
  bool firstObjectiveCounts;  // y(end of stage 1) is part of the objective
  unsigned plotIntervals;     // each stage records on this many equal intervals
};

const ChainCase kCases[] = {
    {"Quarters", 4, false, 1},
    {"QuartersBothObjectives", 4, true, 1},
    // Stage 2's switches at 1/3 and 2/3 inside the steps between its
    // recorded quarter points.
    {"ThirdsSwitchingInsideQuarterSteps", 3, false, 4},
};

constexpr unsigned kFirstIntervals = 4;

// ------------------------------------------------------------ the truth

struct StageQuadratic {
  std::vector<double> h, g;
  Matrix H;
};

StageQuadratic stageQuadratic(unsigned intervals) {
  StageQuadratic q;
  const double step = 1.0 / intervals;
  q.h.assign(intervals, step);
  q.g.assign(intervals, 0.0);
  q.H.assign(intervals, std::vector<double>(intervals, 0.0));
  for (unsigned i = 0; i < intervals; ++i) {
    const double rest = 1.0 - (i + 1) * step;  // T - t_(i+1)
    q.g[i] = 2.0 * (step * step / 2.0 + step * rest);
    for (unsigned j = 0; j < intervals; ++j) {
      const unsigned later = std::max(i, j);
      const double laterRest = 1.0 - (later + 1) * step;
      q.H[i][j] = i == j ? 2.0 * (step * step * step / 3.0 + step * step * rest) + 2.0 * step
                         : 2.0 * step * (step * step / 2.0 + step * laterRest);
    }
  }
  return q;
}

// A x = b by Gaussian elimination with partial pivoting (small, regular).
std::vector<double> solve(Matrix A, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[pivot][c]))
        pivot = r;
    std::swap(A[c], A[pivot]);
    std::swap(b[c], b[pivot]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = A[r][c] / A[c][c];
      for (std::size_t k = c; k < n; ++k)
        A[r][k] -= f * A[c][k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (std::size_t c = n; c-- > 0;) {
    double s = b[c];
    for (std::size_t k = c + 1; k < n; ++k)
      s -= A[c][k] * x[k];
    x[c] = s / A[c][c];
  }
  return x;
}

double yAt(const StageQuadratic& q, const std::vector<double>& u) {
  double y = 1.0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    y += q.g[i] * u[i];
    for (std::size_t j = 0; j < u.size(); ++j)
      y += 0.5 * u[i] * q.H[i][j] * u[j];
  }
  return y;
}

double optimum(const ChainCase& chain) {
  const StageQuadratic later = stageQuadratic(chain.laterIntervals);
  const std::size_t n = later.h.size();
  // KKT of min y s.t. 1 + h.u = kTarget.
  Matrix K(n + 1, std::vector<double>(n + 1, 0.0));
  std::vector<double> rhs(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j)
      K[i][j] = later.H[i][j];
    K[i][n] = K[n][i] = later.h[i];
    rhs[i] = -later.g[i];
  }
  rhs[n] = kTarget - 1.0;
  std::vector<double> u = solve(K, rhs);
  u.resize(n);
  double value = yAt(later, u);
  if (chain.firstObjectiveCounts) {
    const StageQuadratic first = stageQuadratic(kFirstIntervals);
    std::vector<double> minusG(first.g.size());
    std::transform(first.g.begin(), first.g.end(), minusG.begin(), [](double v) { return -v; });
    value += yAt(first, solve(first.H, minusG));
  }
  return value;
}

// The Hessian of the Lagrangian over stage 1's controls, then stage 2's.
Matrix hessian(const ChainCase& chain) {
  const std::size_t n1 = kFirstIntervals, n = n1 + chain.laterIntervals;
  Matrix H(n, std::vector<double>(n, 0.0));
  const StageQuadratic first = stageQuadratic(kFirstIntervals);
  const StageQuadratic later = stageQuadratic(chain.laterIntervals);
  for (std::size_t i = 0; i < n1; ++i)
    for (std::size_t j = 0; j < n1; ++j)
      H[i][j] = chain.firstObjectiveCounts ? first.H[i][j] : 0.0;
  for (std::size_t i = 0; i < chain.laterIntervals; ++i)
    for (std::size_t j = 0; j < chain.laterIntervals; ++j)
      H[n1 + i][n1 + j] = later.H[i][j];
  return H;
}

void expectHessian(const Matrix& actual, const Matrix& expected, const std::string& where) {
  ASSERT_EQ(actual.size(), expected.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected.size()) << where << ", row " << i;
    for (std::size_t j = 0; j < expected.size(); ++j)
      EXPECT_NEAR(actual[i][j], expected[i][j], kHessianTolerance)
          << where << ", entry (" << i << ", " << j << ")";
  }
}

// ------------------------------------------------------------ the chain

UserInput::StageInput relayStage(const char* model, unsigned intervals) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath(model), false);
  UserInput::ParameterInput u =
      call_test::piecewiseConstant("u", std::vector<double>(intervals, 0.0));
  u.lowerBound = -10.0;
  u.upperBound = 10.0;
  stage.integrator.parameters = {u};
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  return stage;
}

UserInput::Input resizedChain(Mode mode, const ChainCase& chain) {
  UserInput::StageInput first = relayStage("relay", kFirstIntervals);
  first.treatObjective = chain.firstObjectiveCounts;
  first.mapping.fullStateMapping = false;
  first.mapping.stateNameMapping = {};  // nothing handed over
  UserInput::StageInput second = relayStage("relay_input", chain.laterIntervals);
  UserInput::ConstraintInput at("x", UserInput::ConstraintInput::ENDPOINT);
  at.lowerBound = at.upperBound = kTarget;
  second.optimizer.constraints = {at};
  first.integrator.plotGridResolution = second.integrator.plotGridResolution = chain.plotIntervals;
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {first, second};
  input = call_test::tightOptimization(input, call_test::tightSolvers().front());
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  return input;
}

using call_test::secondOrderProblem;

Matrix problemHessian(SecondOrderOptimizationProblem& problem, const std::vector<double>& point) {
  utils::Array<double> at(static_cast<unsigned>(point.size()));
  std::copy(point.begin(), point.end(), at.data);
  problem.setDecisionVariableValues(at);
  problem.setObjectiveFactor(1.0);
  // The endpoint row is linear: its multiplier moves nothing.
  utils::Array<double> multipliers(
      static_cast<unsigned>(problem.getDimensions().numNonLinearConstraints));
  for (unsigned i = 0; i < multipliers.size; ++i)
    multipliers[i] = 0.7;
  problem.setLagrangeMultipliers(multipliers, utils::Array<double>(0));
  OptimizationProblem::Rows rows;
  EXPECT_EQ(problem.getDecisionVariableHessian(rows), OptimizationProblem::EVALUATION_SUCCEEDED);
  return Matrix(rows.begin(), rows.end());
}

// Stage 1's controls, then stage 2's, from a result.
std::vector<double> controls(const UserOutput::Output& result) {
  std::vector<double> u;
  for (const UserOutput::StageOutput& stage : result.stages)
    for (const UserOutput::ParameterOutput& p : stage.integrator.parameters)
      if (p.name == "u" && p.paramType == UserOutput::ParameterOutput::PROFILE)
        for (const UserOutput::ParameterGridOutput& grid : p.grids)
          u.insert(u.end(), grid.values.begin(), grid.values.end());
  return u;
}

struct ChainRun {
  const ChainCase* chain;
  Mode mode;
};

const char* modeName(Mode mode) {
  return mode == UserInput::Input::MULTIPLE_SHOOTING ? "MultipleShooting" : "SingleShooting";
}

std::string runName(const ::testing::TestParamInfo<ChainRun>& info) {
  return std::string(modeName(info.param.mode)) + "_" + info.param.chain->name;
}

void PrintTo(const ChainRun& run, std::ostream* os) {
  *os << run.chain->name << ", " << modeName(run.mode);
}

std::vector<ChainRun> runs() {
  std::vector<ChainRun> all;
  for (Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING})
    for (const ChainCase& chain : kCases)
      all.push_back({&chain, mode});
  return all;
}

TEST(ResizedChainTruth, IsTheIssuedOptimum) {
  EXPECT_NEAR(optimum(kCases[0]), kQuartersOptimum, 1e-10);
}

class ResizedChain : public ::testing::TestWithParam<ChainRun> {};

// The problem runTevo hands Ipopt, which starts at rest (u = 0): the optimum
// runTevo reaches on it, and its Hessian off the start and at that optimum.
TEST_P(ResizedChain, RunTevoReachesTheOptimumOnTheClosedFormHessian) {
  const ChainRun& run = GetParam();
  const UserInput::Input input = resizedChain(run.mode, *run.chain);
  const Matrix expected = hessian(*run.chain);

  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(call_test::kMainLog);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, optimum(*run.chain), kObjectiveTolerance);

  const std::shared_ptr<SecondOrderOptimizationProblem> problem = secondOrderProblem(input);
  const std::size_t n = expected.size();
  ASSERT_EQ(static_cast<std::size_t>(problem->getDimensions().numDecisionVariables), n);
  std::vector<double> off(n);
  for (std::size_t k = 0; k < n; ++k)
    off[k] = (k % 2 == 0 ? 0.1 : -0.2) + 0.05 * static_cast<double>(k % 3);
  const std::vector<double> atOptimum = controls(result);
  expectHessian(problemHessian(*problem, off), expected, "off the start");
  ASSERT_EQ(atOptimum.size(), n);
  expectHessian(problemHessian(*problem, atOptimum), expected, "at the optimum");
}

// The Hessian at the start, where u = 0 leaves x (and P) at rest: there the
// states' error test sees nothing and takes long low-order steps, so a
// sweep that does not test its second-order part is low on every diagonal
// entry of a stage whose y counts (6.2e-4 on quarters, 1.6e-3 on thirds),
// at every tolerance, in both shootings.
TEST_P(ResizedChain, HessianAtRestIsTheClosedForm) {
  const ChainRun& run = GetParam();
  const std::shared_ptr<SecondOrderOptimizationProblem> problem =
      secondOrderProblem(resizedChain(run.mode, *run.chain));
  const Matrix expected = hessian(*run.chain);
  expectHessian(problemHessian(*problem, std::vector<double>(expected.size(), 0.0)), expected,
                "at rest");
}

// optimizeFirstForwardWithSecondOrderOutput: the optimum, and the Hessian it
// reports there, after two completed runs (the first-order optimization
// and the second-order integration).
TEST_P(ResizedChain, SecondOrderOutputReportsTheClosedFormHessianAtTheOptimum) {
  const ChainRun& run = GetParam();
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result =
      optimizeFirstForwardWithSecondOrderOutput(resizedChain(run.mode, *run.chain), logger);
  ASSERT_EQ(result.stages.size(), 2u) << logger->journal->text(call_test::kMainLog);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK)
      << logger->journal->text(call_test::kMainLog);
  EXPECT_NEAR(result.optimizerOutput.objVal, optimum(*run.chain), kObjectiveTolerance);
  expectHessian(result.optimizerOutput.secondOrder.values, hessian(*run.chain), "reported");
  EXPECT_EQ(logger->journal->count(call_test::kMainLog, "Rhs calls (cumulative): "), 2);
}

INSTANTIATE_TEST_SUITE_P(NothingHandedOver, ResizedChain, ::testing::ValuesIn(runs()), runName);

}  // namespace
