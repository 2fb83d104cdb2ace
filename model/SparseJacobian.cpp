#include "model/SparseJacobian.hpp"

#include <ColPack/ColPackHeaders.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "model/platform/jsp.hpp"

SparseJacobian::SparseJacobian(int firstCol, int lastCol,
                               const std::vector<std::vector<int>>& rowSets)
    : numRows(static_cast<int>(rowSets.size())),
      numColumns(lastCol - firstCol + 1),
      firstColumn(firstCol) {
  build(rowSets);
}

SparseJacobian::SparseJacobian(int firstCol, int lastCol, const jsp* rowSets, int numRowsIn)
    : numRows(numRowsIn), numColumns(lastCol - firstCol + 1), firstColumn(firstCol) {
  std::vector<std::vector<int>> sets(numRowsIn);
  for (int i = 0; i < numRowsIn; ++i) sets[i] = rowSets[i].getIndices();
  build(sets);
}

SparseJacobian::~SparseJacobian() = default;

void SparseJacobian::build(const std::vector<std::vector<int>>& rowSets) {
  if (numColumns < 0) numColumns = 0;
  const int lastCol = firstColumn + numColumns - 1;

  // 1. Row patterns and the structure, row by row in ascending column order.
  // A row set that is ascending without repetitions (as the models give
  // them) is read in place, its columns of the block found by bisection;
  // another is sorted in a copy first. The structure is sized once from the
  // block's columns of every row, so that a dense block of millions of
  // nonzeros is written without reallocating.
  std::vector<int> sorted;
  auto blockOf = [&](const std::vector<int>& set) {
    const std::vector<int>* row = &set;
    if (std::adjacent_find(set.begin(), set.end(), std::greater_equal<int>()) != set.end()) {
      sorted = set;
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      row = &sorted;
    }
    return std::make_pair(std::lower_bound(row->begin(), row->end(), firstColumn),
                          std::upper_bound(row->begin(), row->end(), lastCol));
  };
  std::size_t total = 0;
  for (const std::vector<int>& set : rowSets) {
    const auto block = blockOf(set);
    total += static_cast<std::size_t>(block.second - block.first);
  }
  rows.reserve(total);
  cols.reserve(total);
  rowPatterns.resize(numRows);
  for (int i = 0; i < numRows; ++i) {
    const auto block = blockOf(rowSets[i]);
    std::vector<unsigned int>& pattern = rowPatterns[i];
    pattern.reserve(static_cast<std::size_t>(block.second - block.first) + 1);
    pattern.push_back(static_cast<unsigned int>(block.second - block.first));
    for (auto c = block.first; c != block.second; ++c) {
      pattern.push_back(static_cast<unsigned int>(*c - firstColumn));
      rows.push_back(i);
      cols.push_back(*c - firstColumn);
    }
  }
  columnColours.assign(numColumns, -1);
  const int nnz = getNumNonZeroes();
  if (nnz == 0) {
    // Nothing to colour; ColPack is not asked about an empty graph.
    return;
  }
  if (colourEachColumnWhereRowsAreDense()) {
    fillCompressedPositions();
    return;
  }

  // 2.-4. Partial distance-two column colouring in smallest-last order, and
  // its seed matrix (one row per column, one column per colour), transposed.
  // ColPack is needed for the colouring only: the values are recovered here
  // (recoverValues), so its graph is released with the seeds copied.
  std::vector<unsigned int*> rowPatternPointers(numRows);
  for (int i = 0; i < numRows; ++i) rowPatternPointers[i] = rowPatterns[i].data();
  auto coloring = std::make_unique<ColPack::BipartiteGraphPartialColoringInterface>(SRC_WAIT);
  coloring->BuildBPGraphFromRowCompressedFormat(rowPatternPointers.data(), numRows, numColumns);
  // The serial colouring: ColPack's default one runs on OpenMP threads and
  // then depends on their timing, so the number of colours (and the cost of
  // every Jacobian) would change from run to run.
  coloring->ColumnSmallestLastOrdering();
  coloring->PartialDistanceTwoColumnColoring_serial();
  int seedRowCount = 0;
  int seedColumnCount = 0;
  double** seed = coloring->GetSeedMatrix(&seedRowCount, &seedColumnCount);
  numColours = seedColumnCount;
  seedRows.assign(numColours, std::vector<double>(numColumns, 0.0));
  for (int column = 0; column < seedRowCount && column < numColumns; ++column) {
    for (int colour = 0; colour < numColours; ++colour) {
      seedRows[colour][column] = seed[column][colour];
      if (seed[column][colour] != 0.0) columnColours[column] = colour;
    }
  }

  fillCompressedPositions();
}

namespace {

// ColPack's ordering and colouring look at every pair of columns that share
// a row: their work grows as the sum over the rows of the squared row
// lengths, cubic in the states of a dense model. Where that sum exceeds this
// many times the nonzeros (rows of more than some 64 entries on average,
// weighted by their length)...
constexpr double kDenseRowWork = 64.0;
// ...and one colour per column would take at most this part of the widest
// row's length more colours than any colouring must (all columns of one row
// differ in colour), every column gets its own colour without ColPack.
constexpr long long kDenseColourSlack = 8;

}  // namespace

bool SparseJacobian::colourEachColumnWhereRowsAreDense() {
  double work = 0.0;
  long long widest = 0;
  std::vector<char> used(static_cast<std::size_t>(numColumns), 0);
  for (const std::vector<unsigned int>& pattern : rowPatterns) {
    const long long length = pattern[0];
    widest = std::max(widest, length);
    work += static_cast<double>(length) * static_cast<double>(length);
    for (long long e = 1; e <= length; ++e)
      used[pattern[e]] = 1;
  }
  const long long columns = std::count(used.begin(), used.end(), 1);
  if (work <= kDenseRowWork * getNumNonZeroes() || columns - widest > widest / kDenseColourSlack)
    return false;
  numColours = 0;
  for (int column = 0; column < numColumns; ++column) {
    if (used[static_cast<std::size_t>(column)])
      columnColours[column] = numColours++;
  }
  seedRows.assign(numColours, std::vector<double>(numColumns, 0.0));
  for (int column = 0; column < numColumns; ++column) {
    if (columnColours[column] >= 0)
      seedRows[columnColours[column]][column] = 1.0;
  }
  return true;
}

void SparseJacobian::fillCompressedPositions() {
  const int nnz = getNumNonZeroes();
  compressedPositions.resize(nnz);
  for (int k = 0; k < nnz; ++k) {
    compressedPositions[k] = static_cast<std::size_t>(columnColours[cols[k]]) * numRows + rows[k];
  }
}

// The recovery of a column colouring is a gather: no two columns of one
// colour share a row, so the derivative of row i along the seed of column
// j's colour is the nonzero (i, j) alone.
void SparseJacobian::recoverValues(double** compressed, double* values) {
  const int nnz = getNumNonZeroes();
  for (int k = 0; k < nnz; ++k) values[k] = compressed[rows[k]][columnColours[cols[k]]];
}

void SparseJacobian::recoverValuesFromColumns(const double* compressedColumns,
                                              double* values) const {
  const int nnz = getNumNonZeroes();
  const std::size_t* position = compressedPositions.data();
  for (int k = 0; k < nnz; ++k) values[k] = compressedColumns[position[k]];
}

void SparseJacobian::getBlockNonZeroes(const int* rowList, int nRows, const int* colList,
                                       int nCols, int* localRows, int* localCols,
                                       int* count) const {
  int n = 0;
  for (int j = 0; j < nRows; ++j) {
    const std::vector<unsigned int>& pattern = rowPatterns[rowList[j]];
    for (std::size_t e = 1; e < pattern.size(); ++e) {
      const int c = static_cast<int>(pattern[e]);
      for (int l = 0; l < nCols; ++l) {
        if (colList[l] >= 0 && colList[l] == c) {
          localRows[n] = j;
          localCols[n] = l;
          ++n;
          break;
        }
      }
    }
  }
  *count = n;
}
