// Grid refinement by the switching function of the control.
#pragma once

#include "driver/adaptation/GridRefinementInterface.hpp"
#include "metadata/integrator/FactoryInputAdaptation.hpp"

// Bisects intervals where the control's switching function is significant
// and collapses arcs on which the control lies on one of its bounds.
//
// On a bang-bang control every arc on a bound shrinks to a single interval,
// except that the last interval before a point where the control leaves the
// bound stays separate and is halved while its switching function is
// significant and it is wider than the finest level allows. Intervals where
// the control lies strictly inside its bounds are bisected wherever the
// switching function is significant.
class GridRefinementSWBased : public GridRefinementInterface {
 public:
  explicit GridRefinementSWBased(const FactoryInput::SWAdaptationInput& settings);

  // Raises std::invalid_argument when the counts of points and values do not
  // belong to one grid.
  void refine(const std::vector<double>& grid, const std::vector<double>& values) override;
  bool needsSwitchingFunction() const override { return true; }
  void setSwitchingFunction(const std::map<double, double>& switchingFunction) override;
  std::vector<double> getGrid() const override { return grid; }
  std::vector<double> getValues() const override { return values; }
  void writeCoefficients(std::string) const override {}

 private:
  double includeTol;      // |switching function| above it marks an interval
  int maxRefinementLevel; // intervals no wider than 2^-level stay whole
  double upperBound;
  double lowerBound;
  int piecewiseLinear; // 1 for any approximation but 1 (piecewise constant)
  std::vector<double> grid;
  std::vector<double> values;
  std::map<double, double> switchingFunction;
};
