// The linear solvers of the Lumo integrator, KLU and dense, against a dense
// reference: solves with one and with many right-hand sides, transposed
// solves on the same factors, refactorisations of new values in the
// analysed pattern (also values that need new pivots), and singular
// matrices reported as such.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "integrators/LumoLinearSolver.hpp"

namespace {

// Random values in [-1, 1] times this keep the products of order one; the
// residual of a backward-stable solve is then a few ulps times the
// condition of these well-conditioned systems.
constexpr double kResidualTolerance = 1e-11;
constexpr unsigned kSeed = 20240515;

// A sparse n x n pattern in compressed columns: the diagonal, a band of
// width two and a few random entries, rows sorted within each column.
struct Pattern {
  int n = 0;
  std::vector<int> columnStarts;
  std::vector<int> rowIndices;
};

Pattern makePattern(int n, std::mt19937& random) {
  std::vector<std::vector<bool>> present(n, std::vector<bool>(n, false));
  std::uniform_int_distribution<int> index(0, n - 1);
  for (int i = 0; i < n; ++i) {
    present[i][i] = true;
    if (i + 2 < n)
      present[i + 2][i] = true;
    if (i >= 1)
      present[i - 1][i] = true;
  }
  for (int k = 0; k < n; ++k)
    present[index(random)][index(random)] = true;
  Pattern p;
  p.n = n;
  p.columnStarts.push_back(0);
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < n; ++r) {
      if (present[r][c])
        p.rowIndices.push_back(r);
    }
    p.columnStarts.push_back(static_cast<int>(p.rowIndices.size()));
  }
  return p;
}

// Values for the pattern; the diagonal is `diagonal` plus noise.
std::vector<double> makeValues(const Pattern& p, double diagonal, std::mt19937& random) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(p.rowIndices.size());
  for (int c = 0; c < p.n; ++c) {
    for (int k = p.columnStarts[c]; k < p.columnStarts[c + 1]; ++k) {
      v[k] = value(random) + (p.rowIndices[k] == c ? diagonal : 0.0);
    }
  }
  return v;
}

Eigen::MatrixXd dense(const Pattern& p, const std::vector<double>& values) {
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(p.n, p.n);
  for (int c = 0; c < p.n; ++c) {
    for (int k = p.columnStarts[c]; k < p.columnStarts[c + 1]; ++k) {
      a(p.rowIndices[k], c) = values[k];
    }
  }
  return a;
}

struct SolverCase {
  std::string name;
  std::function<std::unique_ptr<LumoLinearSolver>()> make;
};

class LumoLinearSolverTest : public ::testing::TestWithParam<SolverCase> {};

TEST_P(LumoLinearSolverTest, SolvesOneAndManyRightHandSidesAndTheTranspose) {
  for (int n : {1, 7, 60}) {
    std::mt19937 random(kSeed + n);
    SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(kSeed + n));
    const Pattern p = makePattern(n, random);
    const std::vector<double> values = makeValues(p, 4.0, random);
    const Eigen::MatrixXd a = dense(p, values);
    std::unique_ptr<LumoLinearSolver> solver = GetParam().make();
    ASSERT_TRUE(solver->analyze(n, p.columnStarts.data(), p.rowIndices.data()));
    ASSERT_TRUE(solver->factorize(values.data()));

    // 21 columns: more than any block of right-hand sides a solver may
    // handle at once, and not a multiple of one.
    const int columns = 21;
    const Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, columns);
    Eigen::MatrixXd x = b;
    solver->solve(x.data(), columns);
    EXPECT_LT((a * x - b).cwiseAbs().maxCoeff(), kResidualTolerance);

    Eigen::VectorXd one = b.col(3);
    solver->solve(one.data());
    EXPECT_LT((one - x.col(3)).cwiseAbs().maxCoeff(), kResidualTolerance);

    Eigen::MatrixXd xt = b;
    solver->solveTransposed(xt.data(), columns);
    EXPECT_LT((a.transpose() * xt - b).cwiseAbs().maxCoeff(), kResidualTolerance);
  }
}

TEST_P(LumoLinearSolverTest, RefactorisesNewValuesInTheSamePattern) {
  std::mt19937 random(kSeed);
  const int n = 40;
  const Pattern p = makePattern(n, random);
  std::unique_ptr<LumoLinearSolver> solver = GetParam().make();
  ASSERT_TRUE(solver->analyze(n, p.columnStarts.data(), p.rowIndices.data()));
  // Diagonals from dominant to tiny: the last matrices need other pivots
  // than the first.
  for (double diagonal : {10.0, 3.0, 1.0, 1e-3, 1e-9, 0.0}) {
    SCOPED_TRACE("diagonal " + std::to_string(diagonal));
    const std::vector<double> values = makeValues(p, diagonal, random);
    const Eigen::MatrixXd a = dense(p, values);
    ASSERT_TRUE(solver->factorize(values.data()));
    const Eigen::VectorXd b = Eigen::VectorXd::Random(n);
    Eigen::VectorXd x = b;
    solver->solve(x.data());
    const double scale = 1.0 + x.cwiseAbs().maxCoeff();
    EXPECT_LT((a * x - b).cwiseAbs().maxCoeff(), kResidualTolerance * scale);
    Eigen::VectorXd xt = b;
    solver->solveTransposed(xt.data());
    const double scaleT = 1.0 + xt.cwiseAbs().maxCoeff();
    EXPECT_LT((a.transpose() * xt - b).cwiseAbs().maxCoeff(), kResidualTolerance * scaleT);
  }
  EXPECT_GE(solver->getFreshFactorizations(), 1);
}

TEST_P(LumoLinearSolverTest, ReportsASingularMatrixAndRecoversAfterwards) {
  // [1 2; 2 4] is singular; [1 2; 2 5] is not.
  const std::vector<int> columnStarts{0, 2, 4};
  const std::vector<int> rowIndices{0, 1, 0, 1};
  std::unique_ptr<LumoLinearSolver> solver = GetParam().make();
  ASSERT_TRUE(solver->analyze(2, columnStarts.data(), rowIndices.data()));
  const std::vector<double> regular{1.0, 2.0, 2.0, 5.0};
  const std::vector<double> singular{1.0, 2.0, 2.0, 4.0};
  ASSERT_TRUE(solver->factorize(regular.data()));
  EXPECT_FALSE(solver->factorize(singular.data()));
  EXPECT_FALSE(solver->factorize(singular.data()));
  ASSERT_TRUE(solver->factorize(regular.data()));
  // [1 2; 2 5] x = [1; 0]  =>  x = [5; -2].
  double b[2] = {1.0, 0.0};
  solver->solve(b);
  EXPECT_NEAR(b[0], 5.0, kResidualTolerance);
  EXPECT_NEAR(b[1], -2.0, kResidualTolerance);
}

TEST_P(LumoLinearSolverTest, AnalysesANewPatternAfterAnOldOne) {
  std::mt19937 random(kSeed + 1);
  std::unique_ptr<LumoLinearSolver> solver = GetParam().make();
  for (int n : {12, 5}) {
    const Pattern p = makePattern(n, random);
    const std::vector<double> values = makeValues(p, 3.0, random);
    ASSERT_TRUE(solver->analyze(n, p.columnStarts.data(), p.rowIndices.data()));
    ASSERT_TRUE(solver->factorize(values.data()));
    EXPECT_EQ(solver->size(), n);
    const Eigen::VectorXd b = Eigen::VectorXd::Random(n);
    Eigen::VectorXd x = b;
    solver->solve(x.data());
    EXPECT_LT((dense(p, values) * x - b).cwiseAbs().maxCoeff(), kResidualTolerance);
  }
}

// KLU refactorises a matrix of the analysed pattern with the pivots of an
// earlier factorisation as long as they serve, and chooses new ones only
// when they do not: the integrator factorises one iteration matrix per
// extrapolation column, and a fresh pivot search for every one of them is
// the cost the refactorisation saves.
TEST(KluLinearSolver, KeepsItsPivotsWhileTheyServeAndChoosesNewOnesAtAZeroPivot) {
  std::mt19937 random(kSeed + 2);
  const int n = 40;
  const Pattern p = makePattern(n, random);
  std::unique_ptr<LumoLinearSolver> solver = makeKluLinearSolver();
  ASSERT_TRUE(solver->analyze(n, p.columnStarts.data(), p.rowIndices.data()));
  // Diagonally dominant matrices: the pivots of the first serve them all.
  constexpr int kMatrices = 6;
  for (int k = 0; k < kMatrices; ++k) {
    SCOPED_TRACE("matrix " + std::to_string(k));
    const std::vector<double> values = makeValues(p, 10.0 + k, random);
    ASSERT_TRUE(solver->factorize(values.data()));
    const Eigen::VectorXd b = Eigen::VectorXd::Random(n);
    Eigen::VectorXd x = b;
    solver->solve(x.data());
    EXPECT_LT((dense(p, values) * x - b).cwiseAbs().maxCoeff(), kResidualTolerance);
  }
  EXPECT_EQ(solver->getFreshFactorizations(), 1);

  // [4 1; 1 4] takes its pivots on the diagonal; [0 1; 1 4] has a zero
  // there and needs the rows exchanged: x = [-4; 1] solves it for b = [1; 0].
  const std::vector<int> columnStarts{0, 2, 4};
  const std::vector<int> rowIndices{0, 1, 0, 1};
  std::unique_ptr<LumoLinearSolver> small = makeKluLinearSolver();
  ASSERT_TRUE(small->analyze(2, columnStarts.data(), rowIndices.data()));
  const std::vector<double> dominant{4.0, 1.0, 1.0, 4.0};
  const std::vector<double> zeroPivot{0.0, 1.0, 1.0, 4.0};
  ASSERT_TRUE(small->factorize(dominant.data()));
  ASSERT_TRUE(small->factorize(dominant.data()));
  EXPECT_EQ(small->getFreshFactorizations(), 1);
  ASSERT_TRUE(small->factorize(zeroPivot.data()));
  EXPECT_EQ(small->getFreshFactorizations(), 2);
  double b[2] = {1.0, 0.0};
  small->solve(b);
  EXPECT_NEAR(b[0], -4.0, kResidualTolerance);
  EXPECT_NEAR(b[1], 1.0, kResidualTolerance);
}

// The integrator reviews the pivot growth only at the first column of an
// attempt; the other columns rely on the condition estimate, which must
// still renew pivots that have become tiny: [1 1; 1 4] takes its pivots on
// the diagonal, and with them [eps 1; 1 4] (eps = 1e-14) leaves a pivot
// 1e-14 against 1e14, which solves x = [-4; 1] for b = [1; 0] to a few
// digits only.
TEST(KluLinearSolver, TheConditionReviewAloneRenewsATinyPivot) {
  const std::vector<int> columnStarts{0, 2, 4};
  const std::vector<int> rowIndices{0, 1, 0, 1};
  std::unique_ptr<LumoLinearSolver> solver = makeKluLinearSolver();
  ASSERT_TRUE(solver->analyze(2, columnStarts.data(), rowIndices.data()));
  const std::vector<double> diagonal{1.0, 1.0, 1.0, 4.0};
  const std::vector<double> tinyPivot{1e-14, 1.0, 1.0, 4.0};
  const auto review = LumoLinearSolver::PivotReview::CONDITION;
  ASSERT_TRUE(solver->factorize(diagonal.data(), review));
  ASSERT_TRUE(solver->factorize(diagonal.data(), review));
  EXPECT_EQ(solver->getFreshFactorizations(), 1);
  ASSERT_TRUE(solver->factorize(tinyPivot.data(), review));
  EXPECT_EQ(solver->getFreshFactorizations(), 2);
  double b[2] = {1.0, 0.0};
  solver->solve(b);
  const double x0 = -4.0 / (1.0 - 4e-14);  // the exact solution
  EXPECT_NEAR(b[0], x0, kResidualTolerance);
  EXPECT_NEAR(b[1], -x0 / 4.0, kResidualTolerance);
}

// The dense LU searches its pivots anew in every factorisation.
TEST(DenseLinearSolver, CountsEveryFactorisationAsFresh) {
  std::mt19937 random(kSeed + 3);
  const int n = 9;
  const Pattern p = makePattern(n, random);
  std::unique_ptr<LumoLinearSolver> solver = makeDenseLinearSolver();
  ASSERT_TRUE(solver->analyze(n, p.columnStarts.data(), p.rowIndices.data()));
  for (int k = 0; k < 3; ++k) {
    const std::vector<double> values = makeValues(p, 5.0, random);
    ASSERT_TRUE(solver->factorize(values.data()));
  }
  EXPECT_EQ(solver->getFreshFactorizations(), 3);
}

INSTANTIATE_TEST_SUITE_P(Solvers, LumoLinearSolverTest,
                         ::testing::Values(SolverCase{"Klu", makeKluLinearSolver},
                                           SolverCase{"Dense", makeDenseLinearSolver}),
                         [](const ::testing::TestParamInfo<SolverCase>& info) {
                           return info.param.name;
                         });

}  // namespace
