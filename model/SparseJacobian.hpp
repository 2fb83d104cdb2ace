#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "model/Jacobian.hpp"

class jsp;

/// Structure of one Jacobian block (the columns firstCol..lastCol of the
/// combined index space) with a partial distance-two column colouring: all
/// nonzeros follow from one directional derivative per colour, along the
/// seed direction of that colour.
///
/// Nonzeros are ordered by row and, within a row, by ascending column;
/// columns are relative to firstCol. Immutable after construction.
///
/// Where rows are dense (a unit that declares no dependencies), ColPack's
/// colouring would cost work cubic in the columns to find hardly fewer
/// colours than the columns themselves; then every column gets a colour of
/// its own (see colourEachColumnWhereRowsAreDense).
class SparseJacobian : public Jacobian {
 public:
  /// rowSets[i]: the combined column indices that equation i depends on.
  SparseJacobian(int firstCol, int lastCol, const std::vector<std::vector<int>>& rowSets);
  /// Same, from the results of a sparsity-pattern evaluation.
  SparseJacobian(int firstCol, int lastCol, const jsp* rowSets, int numRows);
  ~SparseJacobian() override;
  SparseJacobian(const SparseJacobian&) = delete;
  SparseJacobian& operator=(const SparseJacobian&) = delete;

  /// compressed[row][colour]: the directional derivative of each row along
  /// the seed of each colour. Writes getNumNonZeroes() values in structure
  /// order.
  void recoverValues(double** compressed, double* values) override;
  /// The same from compressed columns stored one after the other: the
  /// derivative of row i along the seed of colour c at
  /// compressedColumns[c * getNumRows() + i].
  void recoverValuesFromColumns(const double* compressedColumns, double* values) const;

  /// The nonzeros of the block rowList x colList as positions within the
  /// lists; a column listed twice matches its first position, negative
  /// entries never match.
  void getBlockNonZeroes(const int* rowList, int nRows, const int* colList, int nCols,
                         int* localRows, int* localCols, int* count) const override;

  int getNumColours() const { return numColours; }
  int getNumRows() const { return numRows; }
  int getNumColumns() const { return numColumns; }
  int getFirstColumn() const { return firstColumn; }
  /// Seed direction of one colour: 1.0 at the columns of that colour.
  const double* getSeedRow(int colour) const { return seedRows[colour].data(); }
  /// Colour of each column (-1 for a column without nonzeros).
  const std::vector<int>& getColumnColours() const { return columnColours; }
  /// Position of nonzero k's value among compressed columns stored one after
  /// the other: colour of its column * getNumRows() + its row.
  const std::vector<std::size_t>& getCompressedPositions() const { return compressedPositions; }

 private:
  void build(const std::vector<std::vector<int>>& rowSets);
  /// One colour per column that has nonzeros, in column order, where the
  /// rows are long enough for ColPack's work to grow large and one colour
  /// per column is within an eighth of the widest row's length of the
  /// fewest colours any colouring needs; false (and nothing set) otherwise.
  bool colourEachColumnWhereRowsAreDense();
  /// compressedPositions from the columns' colours.
  void fillCompressedPositions();

  // Row-compressed pattern (the form ColPack reads): entry 0 the count, then
  // the row's columns relative to firstColumn.
  std::vector<std::vector<unsigned int>> rowPatterns;
  std::vector<std::vector<double>> seedRows;
  std::vector<int> columnColours;
  int numColours = 0;
  int numRows = 0;
  int numColumns = 0;
  int firstColumn = 0;
  // See getCompressedPositions.
  std::vector<std::size_t> compressedPositions;
};
