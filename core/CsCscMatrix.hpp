// Sparse matrices in compressed-column form over a CSparse structure.
#pragma once

#include "core/CSparse.hpp"

// matrix->p holds the n + 1 column starts, matrix->i the row of each stored
// position and matrix->x the values (absent for a pattern). Within a column,
// positions keep the order in which compression met them, and duplicates of
// a position are stored separately.
class CsCscMatrix {
 public:
  // A triplet `s` is compressed into a copy this object owns (and `s` is
  // freed when `owns`); a compressed `s` is held as it is and freed on
  // destruction only when `owns`. A null `s` gives a matrix without structure.
  CsCscMatrix(cs_di* s, bool owns);
  CsCscMatrix(const CsCscMatrix&) = delete;
  CsCscMatrix& operator=(const CsCscMatrix&) = delete;
  ~CsCscMatrix();

  int getNumRows() const { return matrix->m; }
  int getNumCols() const { return matrix->n; }
  int getNumNonZeroes() const { return matrix->p[matrix->n]; }

  // dense[0..length) := 0, then the stored values of column `col` at their
  // rows (a later duplicate overwrites an earlier one). Every row of the
  // column must be below `length`.
  void getColumn(int col, double* dense, int length) const;
  // The first stored value at (row, col); false and 0.0 when there is none.
  bool getEntry(int row, int col, double& value) const;
  // The Dulmage-Mendelsohn decomposition; the caller frees it with
  // cs_di_dfree. Null when CSparse fails.
  cs_did* dmperm(int seed) const;

  cs_di* matrix = nullptr;
  bool ownsMatrix = false;
};
