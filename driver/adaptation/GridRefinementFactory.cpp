#include "driver/adaptation/GridRefinementFactory.hpp"

#include <stdexcept>
#include <string>

#include "driver/adaptation/GridRefinementSWBased.hpp"
#include "driver/adaptation/GridRefinementWaveletBased.hpp"

namespace {
constexpr int kWaveletAdaptation = 0;
constexpr int kSwitchingFunctionAdaptation = 1;
} // namespace

std::shared_ptr<GridRefinementInterface> GridRefinementFactory::createGridRefinement(
    const FactoryInput::AdaptationInput& adaptation) {
  std::shared_ptr<GridRefinementInterface> refinement;
  switch (adaptation.adaptType) {
    case kWaveletAdaptation:
      refinement = std::make_shared<GridRefinementWaveletBased>(adaptation.wavelet);
      break;
    case kSwitchingFunctionAdaptation:
      refinement = std::make_shared<GridRefinementSWBased>(adaptation.switching);
      break;
    default:
      throw std::invalid_argument("Grid refinement: unknown adaptation type " +
                                  std::to_string(adaptation.adaptType) +
                                  "; use 0 (wavelet) or 1 (switching function)");
  }
  refinement->setLogger(logger);
  return refinement;
}
