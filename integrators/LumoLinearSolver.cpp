#include "integrators/LumoLinearSolver.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <klu.h>

#include <Eigen/Core>
#include <Eigen/LU>

namespace {

// ------------------------------------------------------------------ KLU

class KluLinearSolver : public LumoLinearSolver {
 public:
  KluLinearSolver() {
    klu_defaults(&common);
    // COLAMD on the diagonal blocks: the iteration matrices are
    // unsymmetric, and the same ordering serves every h of a pattern.
    common.ordering = 1;
    // The rows are scaled here (rowScale), not by KLU: KLU would find the
    // largest entry of every row and check the pattern again in every
    // refactorisation, a pass that cost as much as a third of one.
    common.scale = -1;
  }
  ~KluLinearSolver() override { release(); }
  KluLinearSolver(const KluLinearSolver&) = delete;
  KluLinearSolver& operator=(const KluLinearSolver&) = delete;

  bool analyze(int size, const int* columnStarts, const int* rowIndices) override {
    release();
    n = size;
    columns.assign(columnStarts, columnStarts + n + 1);
    rows.assign(rowIndices, rowIndices + columns[static_cast<std::size_t>(n)]);
    rowScale.assign(static_cast<std::size_t>(n), 1.0);
    scaledValues.assign(rows.size(), 0.0);
    rowScaleSet = false;
    if (n == 0)
      return true;
    symbolic = klu_analyze(n, columns.data(), rows.data(), &common);
    return symbolic != nullptr;
  }

  bool factorize(const double* values, PivotReview review) override {
    if (n == 0)
      return true;
    if (symbolic == nullptr)
      return false;
    // KLU factorises R A, R = diag(1 / the largest magnitude in each row of
    // A), so that the pivot choice sees rows of one size whatever the
    // equations' units. R is taken anew with every review of the pivot
    // growth (a changed Jacobian or step) and kept for the factorisations
    // between: any R of about that size serves the pivots, and the solves
    // apply the R of the factors.
    if (review == PivotReview::CONDITION_AND_GROWTH || !rowScaleSet) {
      scaleRows(values);
    }
    double* x = scaledValues.data();
    for (std::size_t k = 0; k < scaledValues.size(); ++k) {
      x[k] = values[k] * rowScale[static_cast<std::size_t>(rows[k])];
    }
    if (numeric != nullptr &&
        klu_refactor(columns.data(), rows.data(), x, symbolic, numeric, &common) == 1) {
      if (pivotsStillServe(x, review))
        return true;
    }
    // New pivots: the first factorisation of a pattern, a refactorisation
    // that met a zero pivot, or pivots that have become poor.
    if (numeric != nullptr)
      klu_free_numeric(&numeric, &common);
    numeric = klu_factor(columns.data(), rows.data(), x, symbolic, &common);
    if (numeric == nullptr)
      return false;
    ++freshFactorizations;
    freshGrowth = reciprocalGrowth(x);
    return true;
  }

  // A x = b  <=>  (R A) x = R b.
  void solve(double* b, int count) override {
    if (n == 0 || count <= 0)
      return;
    scaleColumns(b, count);
    klu_solve(symbolic, numeric, n, count, b, &common);
  }

  // A^T y = c  <=>  (R A)^T z = c with y = R z.
  void solveTransposed(double* b, int count) override {
    if (n == 0 || count <= 0)
      return;
    klu_tsolve(symbolic, numeric, n, count, b, &common);
    scaleColumns(b, count);
  }

 private:
  // Pivots of an older matrix serve as long as the factors stay well
  // conditioned and the pivot growth has not risen far above the one of the
  // factorisation that chose them.
  static constexpr double kMinimalRcond = 3.7e-11;  // eps^(2/3), as SUNDIALS' KLU solver
  static constexpr double kGrowthRatio = 1e-3;

  bool pivotsStillServe(double* values, PivotReview review) {
    if (klu_rcond(symbolic, numeric, &common) != 1 || !(common.rcond >= kMinimalRcond)) {
      return false;
    }
    if (review == PivotReview::CONDITION) return true;
    const double growth = reciprocalGrowth(values);
    return growth >= kGrowthRatio * freshGrowth;
  }

  // Reciprocal pivot growth min_j max|A(:,j)| / max|U(:,j)| (1: no growth);
  // 0 when KLU cannot compute it.
  double reciprocalGrowth(double* values) {
    if (klu_rgrowth(columns.data(), rows.data(), values, symbolic, numeric, &common) != 1) {
      return 0.0;
    }
    return common.rgrowth;
  }

  void release() {
    if (numeric != nullptr)
      klu_free_numeric(&numeric, &common);
    if (symbolic != nullptr)
      klu_free_symbolic(&symbolic, &common);
  }

  // rowScale_i := 1 / max_j |a_ij| (1 for a row without a nonzero value).
  void scaleRows(const double* values) {
    std::fill(rowScale.begin(), rowScale.end(), 0.0);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      double& largest = rowScale[static_cast<std::size_t>(rows[k])];
      largest = std::max(largest, std::abs(values[k]));
    }
    for (double& r : rowScale) r = r > 0.0 ? 1.0 / r : 1.0;
    rowScaleSet = true;
  }

  // Every one of `count` columns of n values times R.
  void scaleColumns(double* b, int count) const {
    for (int c = 0; c < count; ++c) {
      double* column = b + static_cast<std::ptrdiff_t>(c) * n;
      for (int i = 0; i < n; ++i) column[i] *= rowScale[static_cast<std::size_t>(i)];
    }
  }

  klu_common common;
  klu_symbolic* symbolic = nullptr;
  klu_numeric* numeric = nullptr;
  std::vector<int> columns;
  std::vector<int> rows;
  double freshGrowth = 0.0;
  std::vector<double> rowScale;      // R, see factorize
  std::vector<double> scaledValues;  // the values of R A handed to KLU
  bool rowScaleSet = false;
};

// ---------------------------------------------------------------- dense

class DenseLinearSolver : public LumoLinearSolver {
 public:
  bool analyze(int size, const int* columnStarts, const int* rowIndices) override {
    n = size;
    columns.assign(columnStarts, columnStarts + n + 1);
    rows.assign(rowIndices, rowIndices + columns[static_cast<std::size_t>(n)]);
    matrix.setZero(n, n);
    lu = Eigen::PartialPivLU<Eigen::MatrixXd>(n);
    scratch.setZero(n, kScratchColumns);
    return true;
  }

  bool factorize(const double* values, PivotReview) override {
    // Positions outside the pattern stay zero from analyze.
    for (int c = 0; c < n; ++c) {
      for (int k = columns[static_cast<std::size_t>(c)];
           k < columns[static_cast<std::size_t>(c) + 1]; ++k) {
        matrix(rows[static_cast<std::size_t>(k)], c) = values[k];
      }
    }
    lu.compute(matrix);
    ++freshFactorizations;
    // Partial pivoting meets an exactly zero pivot only in a singular matrix.
    const auto& factors = lu.matrixLU();
    for (int i = 0; i < n; ++i) {
      if (!(factors(i, i) != 0.0))
        return false;
    }
    return true;
  }

  // A = P^-1 L U:  A x = b  <=>  L U x = P b.
  void solve(double* b, int count) override {
    for (int first = 0; first < count; first += kScratchColumns) {
      const int k = std::min(kScratchColumns, count - first);
      Eigen::Map<Eigen::MatrixXd> block(b + static_cast<std::ptrdiff_t>(first) * n, n, k);
      auto permuted = scratch.leftCols(k);
      permuted.noalias() = lu.permutationP() * block;
      lu.matrixLU().triangularView<Eigen::UnitLower>().solveInPlace(permuted);
      lu.matrixLU().triangularView<Eigen::Upper>().solveInPlace(permuted);
      block = permuted;
    }
  }

  // A^T x = b  <=>  U^T L^T (P x) = b.
  void solveTransposed(double* b, int count) override {
    for (int first = 0; first < count; first += kScratchColumns) {
      const int k = std::min(kScratchColumns, count - first);
      Eigen::Map<Eigen::MatrixXd> block(b + static_cast<std::ptrdiff_t>(first) * n, n, k);
      auto solved = scratch.leftCols(k);
      solved = block;
      lu.matrixLU().transpose().triangularView<Eigen::Lower>().solveInPlace(solved);
      lu.matrixLU().transpose().triangularView<Eigen::UnitUpper>().solveInPlace(solved);
      block.noalias() = lu.permutationP().transpose() * solved;
    }
  }

 private:
  // Right-hand sides handled at once; the scratch is sized at analyze.
  static constexpr int kScratchColumns = 16;

  std::vector<int> columns;
  std::vector<int> rows;
  Eigen::MatrixXd matrix;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu;
  Eigen::MatrixXd scratch;
};

}  // namespace

std::unique_ptr<LumoLinearSolver> makeKluLinearSolver() {
  return std::make_unique<KluLinearSolver>();
}

std::unique_ptr<LumoLinearSolver> makeDenseLinearSolver() {
  return std::make_unique<DenseLinearSolver>();
}

std::unique_ptr<LumoLinearSolver> makeLumoLinearSolver(int) {
  return makeKluLinearSolver();
}
