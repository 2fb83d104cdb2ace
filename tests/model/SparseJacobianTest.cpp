#include <gtest/gtest.h>

#include <vector>

#include "model/ESOException.hpp"
#include "model/EsoStructure.hpp"
#include "model/SparseJacobian.hpp"
#include "model/platform/jsp.hpp"

namespace {

using Ints = std::vector<int>;
using Rows = std::vector<std::vector<int>>;

// Rows of a combined index space with columns 0..5; the block is 1..4.
const Rows kRowSets = {{0, 1, 3}, {2, 4, 5}, {}, {1, 2, 3, 4}};

TEST(SparseJacobian, KeepsTheBlockColumnsRowByRow) {
  SparseJacobian J(1, 4, kRowSets);
  EXPECT_EQ(J.getRows(), (Ints{0, 0, 1, 1, 3, 3, 3, 3}));
  EXPECT_EQ(J.getCols(), (Ints{0, 2, 1, 3, 0, 1, 2, 3}));
  EXPECT_EQ(J.getNumNonZeroes(), 8);
  EXPECT_EQ(J.getFirstColumn(), 1);
  EXPECT_EQ(J.getNumColumns(), 4);
  // Row 3 holds all four columns, so four colours are needed and enough.
  EXPECT_EQ(J.getNumColours(), 4);
  const int nz[] = {7, 2};
  int r[2], c[2];
  J.getNonZeroPositions(nz, 2, r, c);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(c[0], 3);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(c[1], 1);
}

TEST(SparseJacobian, SparsityNumbersGiveTheSameStructure) {
  std::vector<jsp> sets(kRowSets.size());
  for (std::size_t i = 0; i < kRowSets.size(); ++i) {
    for (int c : kRowSets[i]) {
      jsp single;
      single = 1.0;
      single.setIndex(c);
      sets[i] = sets[i] + single;
    }
  }
  SparseJacobian fromNumbers(1, 4, sets.data(), static_cast<int>(sets.size()));
  SparseJacobian fromSets(1, 4, kRowSets);
  EXPECT_EQ(fromNumbers.getRows(), fromSets.getRows());
  EXPECT_EQ(fromNumbers.getCols(), fromSets.getCols());
}

TEST(SparseJacobian, RecoversValuesFromTheCompressedProducts) {
  // A 3x4 tridiagonal-like pattern with known values; the compressed matrix
  // is what a tangent along each colour's seed gives: J * seed.
  const Rows sets = {{0, 1}, {0, 1, 2}, {1, 2, 3}};
  const double dense[3][4] = {{1, 2, 0, 0}, {3, 4, 5, 0}, {0, 6, 7, 8}};
  SparseJacobian J(0, 3, sets);
  ASSERT_EQ(J.getNumColours(), 3);
  std::vector<std::vector<double>> compressed(3, std::vector<double>(J.getNumColours(), 0.0));
  std::vector<double*> rowPointers;
  for (int row = 0; row < 3; ++row) {
    for (int colour = 0; colour < J.getNumColours(); ++colour)
      for (int col = 0; col < 4; ++col)
        compressed[row][colour] += dense[row][col] * J.getSeedRow(colour)[col];
    rowPointers.push_back(compressed[row].data());
  }
  std::vector<double> values(J.getNumNonZeroes(), 0.0);
  J.recoverValues(rowPointers.data(), values.data());
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));

  // The same products stored column after column, as a tangent per colour
  // writes them.
  std::vector<double> columns;
  for (int colour = 0; colour < J.getNumColours(); ++colour)
    for (int row = 0; row < 3; ++row) columns.push_back(compressed[row][colour]);
  std::vector<double> fromColumns(J.getNumNonZeroes(), 0.0);
  J.recoverValuesFromColumns(columns.data(), fromColumns.data());
  EXPECT_EQ(fromColumns, values);
}

TEST(SparseJacobian, BlockNonZeroesArePositionsWithinTheLists) {
  SparseJacobian J(1, 4, kRowSets);
  // Rows 3 and 0; columns listed with a repetition and a negative entry.
  const int rowList[] = {3, 0};
  const int colList[] = {2, -1, 0, 2, 3};
  int localRows[8], localCols[8], count = -1;
  J.getBlockNonZeroes(rowList, 2, colList, 5, localRows, localCols, &count);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(Ints(localRows, localRows + count), (Ints{0, 0, 0, 1, 1}));
  EXPECT_EQ(Ints(localCols, localCols + count), (Ints{2, 0, 4, 2, 0}));
}

TEST(SparseJacobian, AnEmptyBlockHasNoColours) {
  SparseJacobian J(10, 12, kRowSets);
  EXPECT_EQ(J.getNumNonZeroes(), 0);
  EXPECT_EQ(J.getNumColours(), 0);
  double untouched = 3.0;
  J.recoverValues(nullptr, &untouched);
  EXPECT_EQ(untouched, 3.0);
}

TEST(Jacobian, TheBaseClassOnlyStoresTheStructure) {
  Jacobian J;
  EXPECT_EQ(J.getNumNonZeroes(), 0);
  double untouched = 1.0;
  J.recoverValues(nullptr, &untouched);
  int count = 9;
  J.getBlockNonZeroes(nullptr, 0, nullptr, 0, nullptr, nullptr, &count);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(untouched, 1.0);
  J.setRows({0, 1});
  J.setCols({2, 3});
  EXPECT_EQ(J.getNumNonZeroes(), 2);
  EXPECT_EQ(J.getCols(), (Ints{2, 3}));
}

TEST(Jsp, SumsAndDifferencesUniteTheSets) {
  jsp a, b;
  a = 2.0;
  a.setIndex(5);
  b = 3.0;
  b.setIndex(1);
  const jsp c = a + b - a;
  EXPECT_EQ(c.getIndices(), (Ints{1, 5}));
  EXPECT_EQ(c.getValue(), 3.0);
  jsp d;
  d = c;
  EXPECT_EQ(d.getIndices(), (Ints{1, 5}));
  d = 4.0;
  EXPECT_TRUE(d.getIndices().empty());
  EXPECT_EQ(d.getValue(), 4.0);
}

// The analysis on row sets (states 0..2, one parameter 3, derivatives 4..6).
TEST(EsoStructureAnalysis, EquationsAndVariablesFollowTheDerivatives) {
  // Equation 0 depends on x0 only: algebraic although x0 is differential.
  // Equation 1 has the derivatives of x0 and x2: both are differential.
  // Equation 2 has x2' and x1.
  const Rows sets = {{0, 1}, {4, 6, 3}, {6, 1}};
  const EsoStructure s = analyzeEsoStructure(3, 1, sets, {"a", "b", "c"});
  EXPECT_EQ(s.algebraicEquations, (Ints{0}));
  EXPECT_EQ(s.differentialEquations, (Ints{1, 2}));
  EXPECT_EQ(s.differentialVariables, (Ints{0, 2}));
  EXPECT_EQ(s.algebraicVariables, (Ints{1}));
  EXPECT_EQ(s.differentialNames, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(s.algebraicNames, (std::vector<std::string>{"b"}));
  EXPECT_EQ(s.numStateNonZeroes, 3);
  EXPECT_EQ(s.numParameterNonZeroes, 1);
  // Derivative columns never enter dF/d(x,p), states never dF/dxdot.
  EXPECT_EQ(s.jacobianXP->getCols(), (Ints{0, 1, 3, 1}));
  EXPECT_EQ(s.jacobianXdot->getCols(), (Ints{0, 2, 2}));
}

TEST(EsoStructureAnalysis, NameCountIsCheckedBeforeTheBalance) {
  const Rows sets = {{2}, {2}};  // two equations in the one derivative
  try {
    analyzeEsoStructure(2, 0, sets, {"x"});
    FAIL();
  } catch (const ESOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Something went terribly wrong. The number of states was reported to be 2, but "
              "only 1 variable names wer provided.\n");
  }
  try {
    analyzeEsoStructure(2, 0, sets, {"x", "y"});
    FAIL();
  } catch (const ESOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "ERROR: mismatch in number of algebraic equations and variables!!!\n");
  }
}

// Dense rows, as a unit that declares no dependencies gives: 200 equations
// each in the same 200 columns, and one more in a column of its own (an
// output's). Every colouring needs 200 colours for one row, and one colour
// per column is taken without ColPack (whose work grows with the squares of
// the rows); the values come back exactly from the products along the
// seeds. Two dense blocks side by side have rows of 100 in 200 columns: one
// colour per column would double what a colouring needs, and ColPack's
// colouring (100 colours) is taken.
TEST(SparseJacobian, DenseRowsTakeOneColourPerColumnWhereNoColouringDoesMuchBetter) {
  constexpr int kDense = 200;
  Rows dense(kDense + 1);
  for (int row = 0; row < kDense; ++row)
    for (int col = 0; col < kDense; ++col)
      dense[row].push_back(col);
  dense[kDense] = {0, kDense};
  SparseJacobian J(0, kDense, dense);
  ASSERT_EQ(J.getNumColours(), kDense + 1);
  // A value per nonzero that tells its place; the products along each seed.
  auto value = [](int row, int col) { return 1.0 + row + 1000.0 * col; };
  std::vector<double> columns(static_cast<std::size_t>(J.getNumColours()) * (kDense + 1), 0.0);
  for (int colour = 0; colour < J.getNumColours(); ++colour)
    for (int row = 0; row <= kDense; ++row)
      for (int col : dense[row])
        columns[static_cast<std::size_t>(colour) * (kDense + 1) + row] +=
            value(row, col) * J.getSeedRow(colour)[col];
  std::vector<double> values(J.getNumNonZeroes(), 0.0);
  J.recoverValuesFromColumns(columns.data(), values.data());
  for (int k = 0; k < J.getNumNonZeroes(); ++k)
    ASSERT_EQ(values[k], value(J.getRows()[k], J.getCols()[k])) << "nonzero " << k;

  constexpr int kBlock = 100;
  Rows blocks(2 * kBlock);
  for (int row = 0; row < 2 * kBlock; ++row)
    for (int col = 0; col < kBlock; ++col)
      blocks[row].push_back(row < kBlock ? col : kBlock + col);
  EXPECT_EQ(SparseJacobian(0, 2 * kBlock - 1, blocks).getNumColours(), kBlock);
}

}  // namespace
