#pragma once

// Grids and controls built directly (not through the factories) for the
// control tests.

#include <memory>
#include <vector>

#include "metadata/integrator/Control.hpp"

namespace control_test {

// A grid over the given normalised points with one value per piece (or per
// point for type 2) and the grid's duration.
inline std::shared_ptr<ParameterizationGrid> makeGrid(std::vector<double> points, int type,
                                                      const std::vector<double>& values,
                                                      double duration) {
  auto grid =
      std::make_shared<ParameterizationGrid>(static_cast<unsigned>(points.size() - 1), type);
  grid->setGridPoints(points);
  std::vector<double> v = values;
  grid->setParameterValues(v);
  grid->setDuration(duration);
  return grid;
}

// A control of model variable 1 within [-100, 100] over the given grids.
inline Control makeControl(const std::vector<std::shared_ptr<ParameterizationGrid>>& grids) {
  Control control;
  control.setEsoIndex(1);
  control.setLowerBound(-100.0);
  control.setUpperBound(100.0);
  control.setParameterizationGrids(grids);
  return control;
}

}  // namespace control_test
