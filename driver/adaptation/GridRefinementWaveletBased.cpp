/*
 * Forwards construction, refinement and coefficient output to one WaveletRefinementEngine; only
 * getValues reshapes what the engine returns.
 */
#include "driver/adaptation/GridRefinementWaveletBased.hpp"

#include <utility>

GridRefinementWaveletBased::GridRefinementWaveletBased(
    const FactoryInput::WaveletAdaptationInput& settings)
    : engine(settings.approximation, settings.upperBound, settings.lowerBound, settings.indices,
             settings.maxRefinementLevel, settings.minRefinementLevel,
             settings.horRefinementDepth, settings.verRefinementDepth, settings.etres,
             settings.epsilon) {}

void GridRefinementWaveletBased::refine(const std::vector<double>& grid,
                                        const std::vector<double>& values) {
  engine.refine(grid, values);
}

std::vector<double> GridRefinementWaveletBased::getValues() const {
  std::vector<double> values = engine.getNewValues();
  // For Haar wavelets the engine repeats the last interval's value for the point 1.0. Dropping it
  // leaves one value per interval, so a grid of 5 points gives 4 values. The emptiness check keeps
  // pop_back off an empty vector.
  if (engine.getWaveletType() == WaveletRefinementEngine::kHaar && !values.empty()) {
    values.pop_back();
  }
  return values;
}

void GridRefinementWaveletBased::writeCoefficients(std::string path) const {
  engine.writeCoefficients(std::move(path));
}
