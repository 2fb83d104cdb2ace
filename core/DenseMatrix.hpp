// Small dense matrices stored as a list of rows.
#pragma once

#include <memory>
#include <vector>

#include "core/MatrixExceptions.hpp"

class CsTripletMatrix;

using DenseMatrix = std::vector<std::vector<double>>;
using PivotList = std::vector<int>;

// Pivots smaller in magnitude than this are taken as zero.
constexpr double kLuPivotFloor = 1e-20;

// out := the dense form of `a` (rows x cols); callers pass an empty matrix,
// since values already present in kept places stay.
void toDenseMatrix(const std::shared_ptr<CsTripletMatrix>& a, DenseMatrix& out);

// In-place LU decomposition with implicit row scaling and partial pivoting
// (Crout): afterwards `a` holds the unit lower triangle L below the diagonal
// and U on and above it, of the row-permuted matrix; pivots[j] is the row
// swapped with row j. A pivot below kLuPivotFloor in magnitude is replaced by
// +-kLuPivotFloor so that the decomposition can finish; the return value
// counts such pivots (0 for a regular matrix). Raises
// SingularMatrixException for a row of zeros.
int luDecompose(DenseMatrix& a, PivotList& pivots);

// Solves L U x = P b in place in `b` with the factors of luDecompose.
void luSolve(const DenseMatrix& lu, const PivotList& pivots, std::vector<double>& b);

// The inverse of a square matrix. Raises SingularMatrixException when the
// matrix is singular: a zero row, or a pivot that falls below the floor.
DenseMatrix invertMatrix(const DenseMatrix& a);

// The product a * b; b has at least one row and every row of a at least as
// many elements as b has rows.
DenseMatrix multiplyMatrices(const DenseMatrix& a, const DenseMatrix& b);
