/*
 * Builds zero-valued sparsity patterns and fills them with constraint sensitivities recorded at a
 * stage's time points. copyJacobianStructure or makeDenseStructure gives the pattern, and
 * fillConstraintJacobianBlock clears it and writes each recorded derivative into it, mapping
 * derivative indices to rows and sensitivity indices to columns.
 */
#include "metadata/optimizer/JacobianBlocks.hpp"

#include <algorithm>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/MetaDataException.hpp"

// Linear search; the position is also the variable's block in record.sensitivities, which holds
// numActiveParameters values per variable.
int findDerivativeIndex(const TimePointData& record, unsigned derivativeIndex) {
  const auto& keys = record.derivativeIndices;
  const auto found = std::find(keys.begin(), keys.end(), derivativeIndex);
  return found == keys.end() ? -1 : static_cast<int>(found - keys.begin());
}

std::shared_ptr<SortedCsTripletMatrix> copyJacobianStructure(const CsTripletMatrix& structure) {
  const cs_di* m = structure.matrix;
  if (m == nullptr)
    throw MatrixNotInitializedException();
  // A negative entry count is clamped to zero; in triplet form i holds each entry's row and p its
  // column, so the copy keeps the pattern.
  const std::vector<double> zeros(static_cast<std::size_t>(std::max(m->nz, 0)), 0.0);
  return std::make_shared<SortedCsTripletMatrix>(m->m, m->n, m->nz, m->i, m->p, zeros.data());
}

std::shared_ptr<SortedCsTripletMatrix> makeDenseStructure(int rows, int cols) {
  std::vector<int> rowIndices, colIndices;
  // Row-major: rows 2, cols 2 gives (0,0), (0,1), (1,0), (1,1).
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      rowIndices.push_back(i);
      colIndices.push_back(j);
    }
  const std::vector<double> zeros(rowIndices.size(), 0.0);
  return std::make_shared<SortedCsTripletMatrix>(rows, cols, static_cast<int>(zeros.size()),
                                                 rowIndices.data(), colIndices.data(),
                                                 zeros.data());
}

void fillConstraintJacobianBlock(const std::shared_ptr<CsTripletMatrix>& jacobian,
                                 const std::vector<int>& columns,
                                 const std::map<unsigned, TimePointData>& records) {
  cs_di* m = jacobian->matrix;
  if (m == nullptr)
    throw MatrixNotInitializedException();
  // Clearing first makes entries with no recorded sensitivity read 0.0 instead of a value from an
  // earlier fill.
  if (m->x != nullptr)
    std::fill(m->x, m->x + m->nz, 0.0);
  const unsigned rows = static_cast<unsigned>(std::max(m->m, 0));

  // Column of each sensitivity index: its first position in `columns`.
  int maxIndex = -1;
  for (int c : columns)
    maxIndex = std::max(maxIndex, c);
  std::vector<int> columnOf(static_cast<std::size_t>(maxIndex + 1), -1);
  // Walking backwards lets the earliest position win: columns {4, 2, 4} gives columnOf[4] = 0,
  // columnOf[2] = 1, the rest -1.
  for (std::size_t c = columns.size(); c-- > 0;)
    if (columns[c] >= 0)
      columnOf[static_cast<std::size_t>(columns[c])] = static_cast<int>(c);

  for (const auto& entry : records) {
    const TimePointData& record = entry.second;
    const unsigned n = static_cast<unsigned>(std::max(record.numActiveParameters, 0));
    // Sensitivities are variable-major, n per variable: entry (k, j) sits at k * n + j, so n = 3,
    // k = 1, j = 2 reads index 5.
    if (record.sensitivities.size < record.derivativeIndices.size() * n)
      throw MissingOutputException();
    for (std::size_t k = 0; k < record.derivativeIndices.size(); ++k) {
      const unsigned r = record.derivativeIndices[k];
      if (r >= rows)
        continue;
      for (unsigned j = 0; j < n && j < record.parameterIndices.size(); ++j) {
        const int s = record.parameterIndices[j];
        if (s < 0 || static_cast<std::size_t>(s) >= columnOf.size() || columnOf[s] < 0)
          continue;
        jacobian->setValue(static_cast<int>(r), columnOf[s],
                           record.sensitivities[static_cast<unsigned>(k * n + j)]);
      }
    }
  }
}
