#pragma once

// The optimizer part of a stage output. The integration metadata only
// default-constructs it; the optimizer metadata fills it.

#include <optional>
#include <string>
#include <vector>

#include "metadata/integrator/FirstSensitivityOutput.hpp"

namespace TevoOutput {

// One constraint (or the objective) at one time point.
struct ConstraintOutput {
  std::string name;
  int esoIndex = 0;
  double value = 0.0;
  double time = 0.0; // normalised stage time
  double lagrangeMultiplier = 0.0;
  double lowerBound = 0.0;
  double upperBound = 0.0;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
};

struct CustomObjectiveOutput {
  std::string name;
  double value = 0.0;
  FirstSensitivityOutput firstSensitivity;
};

struct OptimizerStageOutput {
  ConstraintOutput objective;
  std::vector<CustomObjectiveOutput> customObjectives;
  std::vector<ConstraintOutput> nonlinearConstraints;
  std::vector<ConstraintOutput> linearConstraints;
};

} // namespace TevoOutput
