#pragma once

// Internal result records of one stage, as the integration metadata reports
// them after an integration. Plain values: copying copies everything.

#include <optional>
#include <string>
#include <vector>

#include "metadata/integrator/FirstSensitivityOutput.hpp"
#include "metadata/integrator/OptimizerStageOutput.hpp"

namespace TevoOutput {

// A trajectory: equally long lists of stage times and values.
struct StateGridOutput {
  std::vector<double> timePoints;
  std::vector<double> values;
};

struct StateOutput {
  std::string name;
  int esoIndex = 0;
  StateGridOutput grid;
};

// One grid of a parameter: points in the grid's normalised time, one value
// (and bound multiplier) per parameter, and the sensitivities per time point.
struct ParameterGridOutput {
  std::vector<double> timePoints;
  std::vector<double> values;
  std::vector<double> lagrangeMultipliers;
  double duration = 0.0;
  bool isFixed = false;
  int approximation = 1; // 1 piecewise constant, 2 piecewise linear
  std::vector<FirstSensitivityOutput> firstSensitivities;
  bool hasFreeDuration = true;
};

struct ParameterOutput {
  std::string name;
  double value = 0.0;
  int esoIndex = 0;
  std::vector<ParameterGridOutput> grids;
  double lowerBound = 0.0;
  double upperBound = 0.0;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  bool isTimeInvariant = false;
  double lagrangeMultiplier = 0.0;
};

struct IntegratorStageOutput {
  std::vector<ParameterOutput> durations;
  std::vector<ParameterOutput> parameters;
  std::vector<ParameterOutput> initialValues;
  std::vector<StateOutput> states;
  std::vector<StateGridOutput> adjoints;
  StateGridOutput adjoints2ndOrder;
};

struct StageOutput {
  std::vector<double> stageData; // not used by the integration metadata
  IntegratorStageOutput integrator;
  OptimizerStageOutput optimizer;
};

} // namespace TevoOutput
