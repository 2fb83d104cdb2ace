#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"

namespace {

std::shared_ptr<CsCscMatrix> compressed(int rows, int cols, std::vector<int> r, std::vector<int> c,
                                        std::vector<double> v) {
  CsTripletMatrix t(rows, cols, static_cast<int>(r.size()), r.data(), c.data(), v.data());
  return t.toCscMatrix();
}

TEST(CsCscMatrix, ColumnAndEntryAccess) {
  auto a = compressed(3, 2, {0, 2, 1}, {0, 0, 1}, {1.0, 2.0, 3.0});
  std::vector<double> column(3, -1.0);
  a->getColumn(0, column.data(), 3);
  EXPECT_EQ(column, (std::vector<double>{1.0, 0.0, 2.0}));
  double value = -1.0;
  EXPECT_TRUE(a->getEntry(1, 1, value));
  EXPECT_EQ(value, 3.0);
  EXPECT_FALSE(a->getEntry(0, 1, value));
  EXPECT_EQ(value, 0.0);
}

TEST(CsCscMatrix, DuplicatesAreKeptNotSummed) {
  auto a = compressed(2, 2, {1, 1}, {0, 0}, {4.0, 5.0});
  EXPECT_EQ(a->getNumNonZeroes(), 2);
  double value = 0.0;
  EXPECT_TRUE(a->getEntry(1, 0, value));
  EXPECT_EQ(value, 4.0);  // the first stored
  std::vector<double> column(2);
  a->getColumn(0, column.data(), 2);
  EXPECT_EQ(column[1], 5.0);  // the later one overwrites
}

// The block structure of
//   [x . . .]
//   [x x . .]
//   [. . x x]
//   [. . x x]
// is lower block triangular with blocks {0}, {1} and {2, 3}.
TEST(CsCscMatrix, DulmageMendelsohnBlocksOfASmallMatrix) {
  auto a = compressed(4, 4, {0, 1, 1, 2, 3, 2, 3}, {0, 0, 1, 2, 2, 3, 3},
                      {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
  cs_did* d = a->dmperm(0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->nb, 3);
  std::vector<std::vector<int>> columnBlocks;
  for (int b = 0; b < d->nb; ++b) {
    std::vector<int> block(d->q + d->s[b], d->q + d->s[b + 1]);
    std::sort(block.begin(), block.end());
    columnBlocks.push_back(block);
  }
  // The permuted matrix is upper block triangular, so the block of column 1
  // (whose row 1 also touches column 0) comes before the block of column 0.
  const auto position = [&](const std::vector<int>& block) {
    return std::find(columnBlocks.begin(), columnBlocks.end(), block) - columnBlocks.begin();
  };
  EXPECT_LT(position({1}), position({0}));
  std::sort(columnBlocks.begin(), columnBlocks.end());
  EXPECT_EQ(columnBlocks, (std::vector<std::vector<int>>{{0}, {1}, {2, 3}}));
  // Structural rank is full: every row and column is matched.
  EXPECT_EQ(d->rr[3], 4);
  EXPECT_EQ(d->cc[3], 4);
  // Row and column blocks coincide for a square block-triangular matrix.
  for (int b = 0; b <= d->nb; ++b) EXPECT_EQ(d->r[b], d->s[b]);
  cs_di_dfree(d);
}

}  // namespace
