/*
 * Holds a CSparse compressed-column structure and compresses triplet input into an owned copy;
 * both lookups scan only one column's range of p.
 */
#include "core/CsCscMatrix.hpp"

#include <algorithm>
#include <new>

CsCscMatrix::CsCscMatrix(cs_di* s, bool owns) {
  if (s == nullptr) {
    return;
  }
  // CSparse marks compressed form with nz == -1, so any nz >= 0 is a triplet.
  if (s->nz >= 0) {
    matrix = cs_di_compress(s);
    if (matrix == nullptr) {
      throw std::bad_alloc();
    }
    ownsMatrix = true;
    if (owns) {
      cs_di_spfree(s);
    }
  } else {
    matrix = s;
    ownsMatrix = owns;
  }
}

CsCscMatrix::~CsCscMatrix() {
  if (ownsMatrix && matrix != nullptr) {
    cs_di_spfree(matrix);
  }
}

void CsCscMatrix::getColumn(int col, double* dense, int length) const {
  if (length > 0) {
    std::fill(dense, dense + length, 0.0);
  }
  // With p = {0, 2, 3}, column 0 covers positions 0 and 1.
  for (int k = matrix->p[col]; k < matrix->p[col + 1]; ++k) {
    dense[matrix->i[k]] = matrix->x[k];
  }
}

bool CsCscMatrix::getEntry(int row, int col, double& value) const {
  value = 0.0;
  for (int k = matrix->p[col]; k < matrix->p[col + 1]; ++k) {
    if (matrix->i[k] == row) {
      value = matrix->x[k];
      return true;
    }
  }
  return false;
}

cs_did* CsCscMatrix::dmperm(int seed) const { return cs_di_dmperm(matrix, seed); }
