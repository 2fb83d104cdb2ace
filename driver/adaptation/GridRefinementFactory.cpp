/*
 * Maps an adaptation input's type number to a wavelet-based or switching-function-based grid
 * refinement, each built from its own settings block of the input.
 */
#include "driver/adaptation/GridRefinementFactory.hpp"

#include <stdexcept>
#include <string>

#include "driver/adaptation/GridRefinementSWBased.hpp"
#include "driver/adaptation/GridRefinementWaveletBased.hpp"
#include "tevo/UserInput.hpp"

namespace {
// adaptType holds the numbers of the public enum.
using Adaptation = UserInput::AdaptationInput;
} // namespace

std::shared_ptr<GridRefinementInterface> GridRefinementFactory::createGridRefinement(
    const FactoryInput::AdaptationInput& adaptation) {
  std::shared_ptr<GridRefinementInterface> refinement;
  // The cases compare against the public enum's numbers, so adaptType 0 picks wavelet and 1
  // switching function, while 2, for example, reaches the default.
  switch (adaptation.adaptType) {
    case Adaptation::WAVELET:
      refinement = std::make_shared<GridRefinementWaveletBased>(adaptation.wavelet);
      break;
    case Adaptation::SWITCHING_FUNCTION:
      refinement = std::make_shared<GridRefinementSWBased>(adaptation.switching);
      break;
    default:
      throw std::invalid_argument("Grid refinement: unknown adaptation type " +
                                  std::to_string(adaptation.adaptType) +
                                  "; use 0 (wavelet) or 1 (switching function)");
  }
  // Only reached after a successful build, so refinement is never empty here.
  refinement->setLogger(logger);
  return refinement;
}
