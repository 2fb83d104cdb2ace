#pragma once

#include <vector>

/// Nonzero structure of a sparse Jacobian: nonzero k sits at (rows[k], cols[k]).
/// The base class only stores the structure; `SparseJacobian` adds the column
/// colouring and the recovery of values from compressed evaluations.
class Jacobian {
 public:
  Jacobian() = default;
  virtual ~Jacobian() = default;

  virtual int getNumNonZeroes() const { return static_cast<int>(rows.size()); }

  /// compressed[row][colour] -> values[k] in structure order. Nothing here.
  virtual void recoverValues(double** compressed, double* values) {
    (void)compressed;
    (void)values;
  }

  /// rows[i], cols[i] of nonzero nonZeroIndices[i] for i < n.
  virtual void getNonZeroPositions(const int* nonZeroIndices, int n, int* rowsOut,
                                   int* colsOut) const;

  /// The nonzeros of the block rowList x colList as positions within the lists.
  /// Nothing here; see SparseJacobian.
  virtual void getBlockNonZeroes(const int* rowList, int nRows, const int* colList, int nCols,
                                 int* localRows, int* localCols, int* count) const {
    (void)rowList, (void)nRows, (void)colList, (void)nCols;
    (void)localRows, (void)localCols, (void)count;
  }

  virtual const std::vector<int>& getRows() const { return rows; }
  virtual void setRows(const std::vector<int>& newRows) { rows = newRows; }
  virtual const std::vector<int>& getCols() const { return cols; }
  virtual void setCols(const std::vector<int>& newCols) { cols = newCols; }

 protected:
  std::vector<int> rows;
  std::vector<int> cols;
};
