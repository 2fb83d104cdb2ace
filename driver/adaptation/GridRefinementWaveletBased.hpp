// Grid refinement by the wavelet coefficients of the control profile.
#pragma once

#include "driver/adaptation/GridRefinementInterface.hpp"
#include "driver/adaptation/WaveletRefinementEngine.hpp"
#include "metadata/integrator/FactoryInputAdaptation.hpp"

// A thin adapter around one WaveletRefinementEngine: Haar wavelets for a
// piecewise-constant grid (approximation 1), hat wavelets for a
// piecewise-linear one (approximation 2). Needs no switching function.
class GridRefinementWaveletBased : public GridRefinementInterface {
 public:
  // Raises std::invalid_argument for settings the engine refuses.
  explicit GridRefinementWaveletBased(const FactoryInput::WaveletAdaptationInput& settings);

  void refine(const std::vector<double>& grid, const std::vector<double>& values) override;
  bool needsSwitchingFunction() const override { return false; }
  void setSwitchingFunction(const std::map<double, double>&) override {}
  std::vector<double> getGrid() const override { return engine.getNewGrid(); }
  // One value per interval for Haar wavelets (the engine repeats the last
  // one for the point 1.0), one per point for hat wavelets.
  std::vector<double> getValues() const override;
  void writeCoefficients(std::string path) const override;

 private:
  WaveletRefinementEngine engine;
};
