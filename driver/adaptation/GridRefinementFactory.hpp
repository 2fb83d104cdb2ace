// Builds the grid refinement of one control grid.
#pragma once

#include <memory>

#include "core/TevoObject.hpp"
#include "driver/adaptation/GridRefinementInterface.hpp"
#include "metadata/integrator/FactoryInputAdaptation.hpp"

// A short-lived local object of an adaptive run, with no state of its own.
class GridRefinementFactory : public TevoObject {
 public:
  // adaptType 0: wavelet-based refinement from the wavelet settings;
  // adaptType 1: switching-function-based refinement from the switching
  // settings. The product gets the factory's logger. Any other adaptType and
  // wavelet settings out of range raise std::invalid_argument.
  std::shared_ptr<GridRefinementInterface> createGridRefinement(
      const FactoryInput::AdaptationInput& adaptation);
};
