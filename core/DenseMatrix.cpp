/*
 * Dense linear algebra on row lists: luDecompose factors a square matrix in place, luSolve applies
 * its factors and pivots to one right-hand side, and invertMatrix chains the two by solving for
 * each unit vector and then transposing the collected solutions.
 */
#include "core/DenseMatrix.hpp"

#include <cmath>
#include <utility>

#include "core/CsTripletMatrix.hpp"

void toDenseMatrix(const std::shared_ptr<CsTripletMatrix>& a, DenseMatrix& out) {
  const cs_di* m = a->matrix;
  out.resize(m->m);
  for (auto& row : out) {
    row.resize(m->n, 0.0);
  }
  for (int k = 0; k < m->nz; ++k) {
    // A repeated position keeps the value of its last entry.
    out[m->i[k]][m->p[k]] = m->x[k];
  }
}

int luDecompose(DenseMatrix& a, PivotList& pivots) {
  const int n = static_cast<int>(a.size());
  pivots.resize(n);
  std::vector<double> scale(n);
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j) {
      big = std::max(big, std::fabs(a[i][j]));
    }
    if (big == 0.0) {
      throw SingularMatrixException();
    }
    // Pivots are compared relative to their row's largest entry: a row {2, -4} gets scale 0.25.
    scale[i] = 1.0 / big;
  }

  int flooredPivots = 0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (int k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    double big = 0.0;
    int imax = j;
    for (int i = j; i < n; ++i) {
      double sum = a[i][j];
      for (int k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
      const double candidate = scale[i] * std::fabs(sum);
      if (candidate >= big) {  // ties go to the later row
        big = candidate;
        imax = i;
      }
    }
    if (imax != j) {
      std::swap(a[imax], a[j]);
      // Row j's pivot is fixed now, so only the old row j's scale, moved to imax, is still needed.
      scale[imax] = scale[j];
    }
    pivots[j] = imax;
    // Flooring keeps the later divisions by a[j][j] finite.
    if (std::fabs(a[j][j]) < kLuPivotFloor) {
      a[j][j] = a[j][j] < 0.0 ? -kLuPivotFloor : kLuPivotFloor;
      ++flooredPivots;
    }
    if (j < n - 1) {
      const double inverse = 1.0 / a[j][j];
      for (int i = j + 1; i < n; ++i) a[i][j] *= inverse;
    }
  }
  return flooredPivots;
}

void luSolve(const DenseMatrix& lu, const PivotList& pivots, std::vector<double>& b) {
  const int n = static_cast<int>(lu.size());
  for (int i = 0; i < n; ++i) {
    // Swaps run in the order the decomposition made them; a later swap may move an element that
    // was already swapped.
    std::swap(b[i], b[pivots[i]]);
  }
  for (int i = 1; i < n; ++i) {
    double sum = b[i];
    for (int k = 0; k < i; ++k) sum -= lu[i][k] * b[k];
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int k = i + 1; k < n; ++k) sum -= lu[i][k] * b[k];
    b[i] = sum / lu[i][i];
  }
}

DenseMatrix invertMatrix(const DenseMatrix& a) {
  const int n = static_cast<int>(a.size());
  DenseMatrix result(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) result[i][i] = 1.0;
  PivotList pivots(n, 0);
  DenseMatrix lu = a;
  // A floored pivot would make the "inverse" hold entries near 1/1e-20:
  // refuse rather than return it as a result.
  if (luDecompose(lu, pivots) > 0) {
    throw SingularMatrixException();
  }
  for (int i = 0; i < n; ++i) {
    // Row i starts as the unit vector e_i, so solving leaves column i of the inverse in row i.
    luSolve(lu, pivots, result[i]);
  }
  for (int i = 0; i < n; ++i) {
    // Swapping only above the diagonal exchanges each pair once, turning those rows into columns.
    for (int j = i + 1; j < n; ++j) std::swap(result[i][j], result[j][i]);
  }
  return result;
}

DenseMatrix multiplyMatrices(const DenseMatrix& a, const DenseMatrix& b) {
  const std::size_t inner = b.size();
  const std::size_t cols = b.front().size();
  DenseMatrix result(a.size(), std::vector<double>(cols, 0.0));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < inner; ++k) sum += a[i][k] * b[k][j];
      result[i][j] = sum;
    }
  }
  return result;
}
