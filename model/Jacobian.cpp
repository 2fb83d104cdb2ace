/*
 * Looks up the row and column of each listed nonzero in the stored structure order.
 */
#include "model/Jacobian.hpp"

void Jacobian::getNonZeroPositions(const int* nonZeroIndices, int n, int* rowsOut,
                                   int* colsOut) const {
  for (int i = 0; i < n; ++i) {
    rowsOut[i] = rows[nonZeroIndices[i]];
    colsOut[i] = cols[nonZeroIndices[i]];
  }
}
