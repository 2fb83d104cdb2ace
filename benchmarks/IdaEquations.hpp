// What the benchmark's IDAS-with-KLU runs need of a DAE F(x', x) = 0: its
// size, start values, which components are differential, the residual, and
// the sparse iteration matrix dF/dx + cj dF/dx' in compressed columns with a
// fixed pattern. Two kinds of equations implement it: a compiled model seen
// through the model interface (IdasKluAnchor.cpp) and hand-written
// equations of the same models (HandWrittenEquations.cpp), so that the
// difference of the two runs is what the model interface costs IDAS.
#pragma once

#include <vector>

#include <sundials/sundials_types.h>

class IdaEquations {
 public:
  virtual ~IdaEquations() = default;

  int size() const { return n; }
  // The pattern of dF/dx + cj dF/dx': column c holds the rows
  // rowIndices[columnStarts[c] .. columnStarts[c + 1]), sorted.
  const std::vector<sunindextype>& columnStarts() const { return starts; }
  const std::vector<sunindextype>& rowIndices() const { return rows; }

  // y := the initial states; yp := a start for IDAS's consistent
  // initialisation (IDACalcIC corrects the algebraic states and all of x').
  virtual void startValues(double* y, double* yp) = 0;
  // id[i] = 1 for a differential state, 0 for an algebraic one.
  virtual void differentialIds(double* id) = 0;
  // Return 0 on success, nonzero when a value could not be computed.
  virtual int residual(const double* y, const double* yp, double* r) = 0;
  // The values of dF/dx + cj dF/dx' in the order of the pattern.
  virtual int iterationMatrix(double cj, const double* y, const double* yp, double* values) = 0;

  // Forward sensitivities (none unless an implementation offers them): the
  // number of columns, the start of column j, and the sensitivity residuals
  // rS_j = dF/dx yS_j + dF/dx' ypS_j + dF/dp_j of all columns.
  virtual int sensitivityColumns() const { return 0; }
  virtual void sensitivityStart(int /*column*/, double* /*yS*/) {}
  virtual int sensitivityResiduals(int /*columns*/, const double* /*y*/, const double* /*yp*/,
                                   double* const* /*yS*/, double* const* /*ypS*/,
                                   double* const* /*rS*/) {
    return 1;
  }

 protected:
  int n = 0;
  std::vector<sunindextype> starts;
  std::vector<sunindextype> rows;
};
