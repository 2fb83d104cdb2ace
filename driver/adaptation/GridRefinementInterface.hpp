// The interface between the adaptive runs and the grid refinements.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/TevoObject.hpp"

// Refines one control grid between two optimizations of an adaptive run:
// handed the grid's time points (normalised, ascending from 0.0 to 1.0) and
// the optimal values of its parameters, it returns a new set of time points
// and a matching first guess of the values for the next optimization. A
// piecewise-constant grid of n+1 points carries n values, a piecewise-linear
// grid one value per point.
//
// One object per control grid, held through std::shared_ptr and used for
// every adaptation step of its grid. Calling order within one step:
// needsSwitchingFunction; when it is true, setSwitchingFunction; refine;
// getGrid and getValues.
class GridRefinementInterface : public TevoObject {
 public:
  ~GridRefinementInterface() override = default;

  virtual void refine(const std::vector<double>& grid, const std::vector<double>& values) = 0;
  // Whether refine reads the control's switching function.
  virtual bool needsSwitchingFunction() const = 0;
  // Normalised time -> switching-function value; kept until the next call.
  virtual void setSwitchingFunction(const std::map<double, double>& switchingFunction) = 0;
  // What the last refine produced; empty before the first one.
  virtual std::vector<double> getGrid() const = 0;
  virtual std::vector<double> getValues() const = 0;
  // Writes the refinement's wavelet coefficients to a text file, where it
  // has any; a debugging aid.
  virtual void writeCoefficients(std::string path) const = 0;
};
