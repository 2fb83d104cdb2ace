/*
 * Tests the dense matrix routines: conversion from triplets, LU decomposition with scaled row
 * pivoting and its reported pivot list, solving, inversion with refusal of singular input, and
 * products of non-square shapes.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/CsTripletMatrix.hpp"
#include "core/DenseMatrix.hpp"

namespace {

// Tolerance for the rounding in products and solves.
constexpr double kRoundOff = 1e-12;

// (1,0) is given twice, 2.0 then 3.0; the dense result holds 3.0.
TEST(DenseMatrix, FromTripletsLaterDuplicateWins) {
  const int r[] = {0, 1, 1};
  const int c[] = {2, 0, 0};
  const double v[] = {1.0, 2.0, 3.0};
  auto a = std::make_shared<CsTripletMatrix>(2, 3, 3, r, c, v);
  DenseMatrix dense;
  toDenseMatrix(a, dense);
  EXPECT_EQ(dense, (DenseMatrix{{0.0, 0.0, 1.0}, {3.0, 0.0, 0.0}}));
}

// Pivots {1, 1}: step 0 swaps rows 0 and 1, step 1 keeps row 1. The return value is 0 here and 1
// when a pivot is floored below.
TEST(DenseMatrix, PermutationMatrixSwapsRowsAndIsItsOwnInverse) {
  DenseMatrix a = {{0.0, 1.0}, {1.0, 0.0}};
  DenseMatrix lu = a;
  PivotList pivots;
  EXPECT_EQ(luDecompose(lu, pivots), 0);
  EXPECT_EQ(pivots, (PivotList{1, 1}));
  EXPECT_EQ(invertMatrix(a), a);
}

// Column 0 divided by each row's largest magnitude gives 1/2 and 2/4, both 0.5.
TEST(DenseMatrix, TiedScaledCandidatesPickTheLaterRow) {
  // Scaled candidates 1/2 and 2/4 tie.
  DenseMatrix a = {{1.0, 2.0}, {2.0, -4.0}};
  PivotList pivots;
  luDecompose(a, pivots);
  EXPECT_EQ(pivots[0], 1);
}

TEST(DenseMatrix, InverseTimesOriginalIsTheIdentity) {
  // A fixed seed makes the random matrices the same on every run.
  std::mt19937 engine(20261214);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int n : {1, 3, 6}) {
    DenseMatrix a(n, std::vector<double>(n));
    for (auto& row : a)
      for (double& x : row) x = value(engine);
    // Off-diagonal entries lie in [-1, 1], so adding n makes each diagonal outweigh the rest of
    // its row.
    for (int i = 0; i < n; ++i) a[i][i] += n;  // well conditioned
    const DenseMatrix product = multiplyMatrices(a, invertMatrix(a));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, kRoundOff) << "n=" << n;
  }
}

// b is computed as a times x, so luSolve must overwrite b with x.
TEST(DenseMatrix, SolveMatchesAKnownSolution) {
  DenseMatrix a = {{2.0, 1.0, 0.0}, {1.0, 3.0, 1.0}, {0.0, 1.0, 4.0}};
  const std::vector<double> x = {1.0, -2.0, 0.5};
  std::vector<double> b(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i] += a[i][j] * x[j];
  PivotList pivots;
  luDecompose(a, pivots);
  luSolve(a, pivots, b);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], x[i], kRoundOff);
}

TEST(DenseMatrix, SingularMatricesAreRefused) {
  // A zero row.
  EXPECT_THROW(invertMatrix({{1.0, 2.0}, {0.0, 0.0}}), SingularMatrixException);
  // Two equal rows: the elimination pivot vanishes; no "inverse" with
  // entries near 1e20 is returned.
  try {
    invertMatrix({{1.0, 2.0}, {1.0, 2.0}});
    FAIL() << "a singular matrix must not be inverted";
  } catch (const SingularMatrixException& e) {
    EXPECT_STREQ(e.what(), "MatrixException: Matrix is singular");
  }
  // luDecompose itself finishes and reports the floored pivot.
  DenseMatrix equalRows = {{1.0, 2.0}, {1.0, 2.0}};
  PivotList pivots;
  // The second pivot becomes zero, is replaced by kLuPivotFloor, and is counted once in the return
  // value.
  EXPECT_EQ(luDecompose(equalRows, pivots), 1);
  EXPECT_EQ(equalRows[1][1], kLuPivotFloor);
}

TEST(DenseMatrix, ProductShapes) {
  const DenseMatrix a = {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
  const DenseMatrix b = {{1.0}, {0.0}, {-1.0}};
  // (1, 2, 3) and (4, 5, 6) dotted with (1, 0, -1) give -2 both times; the row vector of ones then
  // sums the columns of a.
  EXPECT_EQ(multiplyMatrices(a, b), (DenseMatrix{{-2.0}, {-2.0}}));
  const DenseMatrix row = {{1.0, 1.0}};
  EXPECT_EQ(multiplyMatrices(row, a), (DenseMatrix{{5.0, 7.0, 9.0}}));
}

}  // namespace
