#pragma once

// Grid-adaptation settings of one control grid. They travel inside
// FactoryInput::ParameterizationGridInput; the integration metadata stores and
// copies them as a whole and reads none of their fields (the run driver's grid
// refinement does).

#include <vector>

namespace FactoryInput {

struct WaveletAdaptationInput {
  int approximation = 1; // 1 Haar wavelets (piecewise constant), 2 hat wavelets
  double upperBound = 0.0;
  double lowerBound = 0.0;
  std::vector<int> indices;
  int maxRefinementLevel = 10;
  int minRefinementLevel = 3;
  int horRefinementDepth = 0;
  int verRefinementDepth = 1;
  double etres = 1e-8;
  double epsilon = 0.9;
};

struct SWAdaptationInput {
  int approximation = 1;
  int maxRefinementLevel = 10;
  double includeTol = 0.001;
  double lowerBound = 0.0;
  double upperBound = 0.0;
};

struct AdaptationInput {
  int maxAdaptSteps = 1;
  int adaptType = 0; // 0 wavelet, 1 switching function
  WaveletAdaptationInput wavelet;
  SWAdaptationInput switching;
};

} // namespace FactoryInput
