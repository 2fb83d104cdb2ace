/*
 * Implements triplet matrices over CSparse structures: the constructors either copy entries into a
 * new triplet allocation or adopt or convert a given structure. Single-entry access in getValue,
 * setValue and addBlock goes through the virtual findEntry, which is a linear scan here and a
 * bisection in SortedCsTripletMatrix. getSubMatrix, getMaskedMatrix and vertcat first gather entry
 * lists through selectEntries or stackEntries, then build their result through the virtual
 * makeMatrix, so a sorted matrix yields sorted results.
 */
#include "core/CsTripletMatrix.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "core/CsCscMatrix.hpp"

namespace {

// A new owned triplet structure holding the given entries.
cs_di* allocateTriplet(int rows, int cols, int nnz, const int* rowIndices, const int* colIndices,
                       const double* values) {
  // The trailing 1 asks CSparse for triplet form; x is allocated only when values are given, so a
  // null `values` yields a pattern.
  cs_di* s = cs_di_spalloc(rows, cols, nnz, values != nullptr ? 1 : 0, 1);
  if (s == nullptr) {
    throw std::bad_alloc();
  }
  std::copy(rowIndices, rowIndices + nnz, s->i);
  // In triplet form CSparse keeps column indices in p, one per entry, not column starts.
  std::copy(colIndices, colIndices + nnz, s->p);
  if (values != nullptr) {
    std::copy(values, values + nnz, s->x);
  }
  // nz counts the filled entries; a value of zero or more is also what marks the structure as
  // triplet form.
  s->nz = nnz;
  return s;
}

// Triplet copy of a compressed-column structure, entries in column order.
cs_di* tripletFromCompressed(const cs_di* c) {
  const int nnz = c->p[c->n];
  cs_di* s = cs_di_spalloc(c->m, c->n, nnz, c->x != nullptr ? 1 : 0, 1);
  if (s == nullptr) {
    throw std::bad_alloc();
  }
  int k = 0;
  for (int j = 0; j < c->n; ++j) {
    // k numbers positions across all columns: with p = {0, 2, 3}, positions 0 and 1 get column 0
    // and position 2 gets column 1.
    for (int q = c->p[j]; q < c->p[j + 1]; ++q, ++k) {
      s->i[k] = c->i[q];
      s->p[k] = j;
      if (c->x != nullptr) {
        s->x[k] = c->x[q];
      }
    }
  }
  s->nz = k;
  return s;
}

}  // namespace

CsTripletMatrix::CsTripletMatrix(int rows, int cols, int nnz, const int* rowIndices,
                                 const int* colIndices, const double* values)
    : matrix(allocateTriplet(rows, cols, nnz, rowIndices, colIndices, values)), ownsMatrix(true) {}

CsTripletMatrix::CsTripletMatrix(cs_di* s, bool owns) {
  if (s == nullptr) {
    return;
  }
  if (s->nz == -1) {
    matrix = tripletFromCompressed(s);
    ownsMatrix = true;
    if (owns) {
      cs_di_spfree(s);
    }
  } else {
    matrix = s;
    ownsMatrix = owns;
  }
}

CsTripletMatrix::~CsTripletMatrix() {
  if (ownsMatrix && matrix != nullptr) {
    cs_di_spfree(matrix);
  }
}

int CsTripletMatrix::findEntry(int row, int col) const {
  // Returns at the first match, so a later duplicate of a position is never read or overwritten
  // through this lookup.
  for (int k = 0; k < matrix->nz; ++k) {
    if (matrix->i[k] == row && matrix->p[k] == col) {
      return k;
    }
  }
  return -1;
}

double CsTripletMatrix::getValue(int row, int col) {
  const int k = findEntry(row, col);
  return k < 0 ? 0.0 : matrix->x[k];
}

void CsTripletMatrix::setValue(int row, int col, double value) {
  const int k = findEntry(row, col);
  if (k < 0) {
    // Setting a position that is absent from the structure throws rather than adding an entry.
    throw EntryNotInSparseStructureException(row, col);
  }
  matrix->x[k] = value;
}

void CsTripletMatrix::addBlock(std::shared_ptr<CsTripletMatrix> block, int rowOffset,
                               int colOffset) {
  const cs_di* b = block->matrix;
  for (int k = 0; k < b->nz; ++k) {
    // Each shifted position must already be stored here: block entry (1, 2) with offsets (3, 4)
    // writes (4, 6), and a missing position throws after the earlier entries are already written.
    setValue(rowOffset + b->i[k], colOffset + b->p[k], b->x[k]);
  }
}

double CsTripletMatrix::valueAt(int entry) const {
  // A pattern has no values; its selections carry zeros.
  return matrix->x != nullptr ? matrix->x[entry] : 0.0;
}

std::vector<int> CsTripletMatrix::selectEntries(int nRows, const int* rows, int nCols,
                                                const int* cols, bool renumber,
                                                std::vector<int>& newRows,
                                                std::vector<int>& newCols) const {
  // One position mask per dimension makes the selection O(nnz + m + n):
  // position[i] is the place of index i in its list, or -1 when it is not
  // listed. A row listed twice keeps its later position (only the
  // renumbering reads it). List entries outside the dimensions select
  // nothing.
  auto mask = [](int size, int count, const int* list) {
    // Example: size 4 and list {2, 0} give position {1, -1, 0, -1}.
    std::vector<int> position(static_cast<std::size_t>(size > 0 ? size : 0), -1);
    for (int k = 0; k < count; ++k) {
      if (list[k] >= 0 && list[k] < size) position[static_cast<std::size_t>(list[k])] = k;
    }
    return position;
  };
  const std::vector<int> rowPosition = mask(matrix->m, nRows, rows);
  const std::vector<int> colPosition = mask(matrix->n, nCols, cols);
  std::vector<int> selected;
  newRows.clear();
  newCols.clear();
  for (int k = 0; k < matrix->nz; ++k) {
    const int r = rowPosition[static_cast<std::size_t>(matrix->i[k])];
    const int c = colPosition[static_cast<std::size_t>(matrix->p[k])];
    if (r >= 0 && c >= 0) {
      selected.push_back(k);
      // With rows {2, 0}, an entry at row 2 becomes row 0 when renumbering and stays row 2
      // otherwise.
      newRows.push_back(renumber ? r : matrix->i[k]);
      newCols.push_back(renumber ? c : matrix->p[k]);
    }
  }
  return selected;
}

std::shared_ptr<CsTripletMatrix> CsTripletMatrix::getSubMatrix(int nRows, const int* rows,
                                                               int nCols, const int* cols) {
  std::vector<int> newRows, newCols;
  const std::vector<int> selected = selectEntries(nRows, rows, nCols, cols, true, newRows, newCols);
  // At least one element keeps data() non-null even when nothing is selected, so makeMatrix
  // allocates a value array instead of a pattern.
  std::vector<double> values(std::max<std::size_t>(selected.size(), 1), 0.0);
  for (std::size_t k = 0; k < selected.size(); ++k) values[k] = valueAt(selected[k]);
  // The result is nRows x nCols, sized by the lists rather than by this matrix.
  return makeMatrix(nRows, nCols, static_cast<int>(selected.size()), newRows.data(),
                    newCols.data(), values.data());
}

std::shared_ptr<CsTripletMatrix> CsTripletMatrix::getMaskedMatrix(int nRows, const int* rows,
                                                                  int nCols, const int* cols) {
  std::vector<int> newRows, newCols;
  const std::vector<int> selected =
      selectEntries(nRows, rows, nCols, cols, false, newRows, newCols);
  std::vector<double> values(std::max<std::size_t>(selected.size(), 1), 0.0);
  for (std::size_t k = 0; k < selected.size(); ++k) values[k] = valueAt(selected[k]);
  // Dimensions and indices stay those of this matrix; entries outside the selection are dropped,
  // not zeroed.
  return makeMatrix(matrix->m, matrix->n, static_cast<int>(selected.size()), newRows.data(),
                    newCols.data(), values.data());
}

void CsTripletMatrix::stackEntries(const CsTripletMatrix& other, std::vector<int>& rows,
                                   std::vector<int>& cols, std::vector<double>& values) const {
  if (matrix == nullptr) {
    throw MatrixNotInitializedException();
  }
  if (other.matrix == nullptr) {
    throw MatrixNotInitializedException("Argument for function vertcat has not been initialized");
  }
  // Only the column counts must agree; the row counts add up in the result.
  if (matrix->n != other.matrix->n) {
    throw MatricesNotCompatibleException(
        "Function vertcat not possible on given matrices - column dimensions do not match: \n"
        "this matrix: " +
        std::to_string(matrix->n) + " columns\n" +
        "appended matrix: " + std::to_string(other.matrix->n) + " colums\n");
  }
  const int total = matrix->nz + other.matrix->nz;
  rows.resize(total);
  cols.resize(total);
  values.resize(total);
  int k = 0;
  for (const cs_di* part : {matrix, other.matrix}) {
    // The shift is 0 for this matrix's own structure and m for the other: with three rows here, an
    // entry at row 1 of `other` lands at row 4.
    const int rowShift = part == matrix ? 0 : matrix->m;
    for (int e = 0; e < part->nz; ++e, ++k) {
      rows[k] = part->i[e] + rowShift;
      cols[k] = part->p[e];
      values[k] = part->x[e];
    }
  }
}

std::shared_ptr<CsTripletMatrix> CsTripletMatrix::vertcat(std::shared_ptr<CsTripletMatrix> other) {
  std::vector<int> rows, cols;
  std::vector<double> values;
  stackEntries(*other, rows, cols, values);
  const int total = static_cast<int>(rows.size());
  // A concatenation without entries carries no value array.
  return makeMatrix(matrix->m + other->matrix->m, matrix->n, total, rows.data(), cols.data(),
                    total > 0 ? values.data() : nullptr);
}

std::shared_ptr<CsTripletMatrix> CsTripletMatrix::makeMatrix(int rows, int cols, int nnz,
                                                             const int* rowIndices,
                                                             const int* colIndices,
                                                             const double* values) const {
  return std::make_shared<CsTripletMatrix>(rows, cols, nnz, rowIndices, colIndices, values);
}

std::shared_ptr<CsCscMatrix> CsTripletMatrix::toCscMatrix() const {
  // Passing owns = false lets CsCscMatrix compress this triplet into its own copy, while this
  // matrix keeps its structure and frees it later.
  return std::make_shared<CsCscMatrix>(matrix, false);
}

void CsTripletMatrix::transpose() {
  // In triplet form a transpose only swaps the dimension fields and the row and column index
  // pointers; no entry is touched.
  std::swap(matrix->m, matrix->n);
  std::swap(matrix->i, matrix->p);
}

SortedCsTripletMatrix::SortedCsTripletMatrix(int rows, int cols, int nnz, const int* rowIndices,
                                             const int* colIndices, const double* values)
    : CsTripletMatrix(rows, cols, nnz, rowIndices, colIndices, values) {
  // Sorting once after the copy is what makes the bisection in findEntry valid.
  sortEntries();
}

void SortedCsTripletMatrix::sortEntries() {
  const int nnz = matrix->nz;
  auto before = [this](int a, int b) {
    return matrix->i[a] < matrix->i[b] || (matrix->i[a] == matrix->i[b] && matrix->p[a] < matrix->p[b]);
  };
  bool sorted = true;
  // One linear pass stops at the first out-of-order pair, so input that is already sorted skips
  // the permutation and its buffers.
  for (int k = 1; k < nnz && sorted; ++k) sorted = !before(k, k - 1);
  if (sorted) {
    return;
  }
  std::vector<int> order(nnz);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<int> rows(nnz), cols(nnz);
  std::vector<double> values(matrix->x != nullptr ? nnz : 0);
  for (int k = 0; k < nnz; ++k) {
    rows[k] = matrix->i[order[k]];
    cols[k] = matrix->p[order[k]];
    if (matrix->x != nullptr) values[k] = matrix->x[order[k]];
  }
  // The permuted entries go back into the same arrays, so nz and the allocation are unchanged.
  std::copy(rows.begin(), rows.end(), matrix->i);
  std::copy(cols.begin(), cols.end(), matrix->p);
  if (matrix->x != nullptr) std::copy(values.begin(), values.end(), matrix->x);
}

int SortedCsTripletMatrix::findEntry(int row, int col) const {
  int lo = 0;
  // The search range [lo, hi] is inclusive; an empty matrix gives hi = -1 and returns -1 at once.
  int hi = matrix->nz - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int r = matrix->i[mid];
    const int c = matrix->p[mid];
    if (r == row && c == col) {
      return mid;
    }
    // This uses the same (row, column) order as sortEntries: for entries (0,5), (1,2), (1,4), a
    // search for (1,4) from mid = 1 moves lo to 2.
    if (r < row || (r == row && c < col)) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

std::shared_ptr<CsTripletMatrix> SortedCsTripletMatrix::makeMatrix(int rows, int cols, int nnz,
                                                                   const int* rowIndices,
                                                                   const int* colIndices,
                                                                   const double* values) const {
  // Renumbered selections can reorder entries, as rows {2, 0} do; building through this
  // constructor sorts them again.
  return std::make_shared<SortedCsTripletMatrix>(rows, cols, nnz, rowIndices, colIndices, values);
}
