// Sparse matrices in coordinate (triplet) form over a CSparse structure.
#pragma once

#include <memory>
#include <vector>

#include "core/CSparse.hpp"
#include "core/MatrixExceptions.hpp"

class CsCscMatrix;

// A CSparse triplet structure: matrix->m rows, ->n columns, ->nz entries,
// entry k at row ->i[k], column ->p[k] with value ->x[k] (->x may be absent
// for a pattern). Entries may repeat a position; lookups find the first one.
// Nothing checks indices against the dimensions.
//
// The value operations need a value array in every matrix they read; a
// pattern serves for sorting, transposition and compression only.
class CsTripletMatrix {
 public:
  // Copies nnz entries; `values` may be null for a pattern.
  CsTripletMatrix(int rows, int cols, int nnz, const int* rowIndices, const int* colIndices,
                  const double* values);
  // Takes over `s`. A compressed-column structure is converted into an owned
  // triplet copy (and `s` is freed when `owns`); a triplet structure is held
  // as it is and freed on destruction only when `owns` (otherwise this is a
  // view that must not outlive `s`). A null `s` gives a matrix without a
  // structure.
  CsTripletMatrix(cs_di* s, bool owns);
  CsTripletMatrix(const CsTripletMatrix&) = delete;
  CsTripletMatrix& operator=(const CsTripletMatrix&) = delete;
  virtual ~CsTripletMatrix();

  // This matrix with `other` appended below it.
  virtual std::shared_ptr<CsTripletMatrix> vertcat(std::shared_ptr<CsTripletMatrix> other);
  // The entries whose row is listed in `rows` and whose column is listed in
  // `cols`, renumbered by their positions in the lists (nRows x nCols).
  virtual std::shared_ptr<CsTripletMatrix> getSubMatrix(int nRows, const int* rows, int nCols,
                                                        const int* cols);
  // The same selection with unchanged indices, in a matrix of this size.
  virtual std::shared_ptr<CsTripletMatrix> getMaskedMatrix(int nRows, const int* rows, int nCols,
                                                           const int* cols);
  // Overwrites the first entry at (row, col); the structure never grows.
  virtual void setValue(int row, int col, double value);
  // The first entry's value at (row, col); 0.0 when there is none.
  virtual double getValue(int row, int col);
  // setValue(rowOffset + r, colOffset + c, v) for every entry of `block`.
  virtual void addBlock(std::shared_ptr<CsTripletMatrix> block, int rowOffset, int colOffset);

  int getNumRows() const { return matrix->m; }
  int getNumCols() const { return matrix->n; }
  int getNumNonZeroes() const { return matrix->nz; }
  // A compressed-column copy; entries keep their order within a column and
  // duplicates are not summed.
  std::shared_ptr<CsCscMatrix> toCscMatrix() const;
  // Swaps dimensions and index arrays in place; values and entry order stay.
  void transpose();

  cs_di* matrix = nullptr;
  bool ownsMatrix = false;

 protected:
  // The positions of the entries a sub-matrix or masked selection keeps.
  std::vector<int> selectEntries(int nRows, const int* rows, int nCols, const int* cols,
                                 bool renumber, std::vector<int>& newRows,
                                 std::vector<int>& newCols) const;
  // The entries of this matrix followed by those of `other`, rows shifted.
  void stackEntries(const CsTripletMatrix& other, std::vector<int>& rows, std::vector<int>& cols,
                    std::vector<double>& values) const;
  // The value of entry k; 0.0 for a pattern.
  double valueAt(int entry) const;
  // Index of the first entry at (row, col), or -1.
  virtual int findEntry(int row, int col) const;
  // A new matrix of this class (sorted results stay sorted).
  virtual std::shared_ptr<CsTripletMatrix> makeMatrix(int rows, int cols, int nnz,
                                                      const int* rowIndices,
                                                      const int* colIndices,
                                                      const double* values) const;
};

// A triplet matrix whose entries stay in ascending (row, column) order, so
// that single entries are found by bisection.
class SortedCsTripletMatrix : public CsTripletMatrix {
 public:
  SortedCsTripletMatrix(int rows, int cols, int nnz, const int* rowIndices, const int* colIndices,
                        const double* values);

 protected:
  int findEntry(int row, int col) const override;
  std::shared_ptr<CsTripletMatrix> makeMatrix(int rows, int cols, int nnz, const int* rowIndices,
                                              const int* colIndices,
                                              const double* values) const override;

 private:
  // Stable sort by (row, column): equal positions keep their order.
  void sortEntries();
};
