#pragma once

#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/integrator/Control.hpp"

// Builds the integration metadata of a problem from its input records and
// keeps each stage's normalised grid points for the optimizer factory.
// (The stage builders join this class with the single- and multi-stage
// metadata.)
class IntegratorMetaDataFactory : public TevoObject {
public:
  // The stage grid: every control's grid points (stage time) divided by the
  // stage duration, joined with the user grid (normalised stage time);
  // values within 1e-12 of their predecessor are dropped. The result goes to
  // the first entry of the stage-grid list.
  void calculateStageGridPoints(const std::vector<Control>& controls, double stageDuration,
                                std::vector<double> userGrid);
  std::vector<std::vector<double>> getStageGrids() const;

protected:
  std::vector<std::vector<double>> stageGrids;
};
