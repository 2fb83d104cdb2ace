#pragma once

// Internal input records of a stage's parameters, produced by the input
// conversion and turned into parameters, grids and controls by
// ParameterFactory and ControlFactory.

#include <optional>
#include <vector>

#include "metadata/integrator/FactoryInputAdaptation.hpp"

namespace FactoryInput {

// One grid of a control parameter.
struct ParameterizationGridInput {
  int approximation = 1;          // 1 piecewise constant, 2 piecewise linear
  std::vector<double> timePoints; // normalised grid time, ascending, 0 .. 1
  std::vector<double> values;     // one per grid parameter
  std::vector<double> lowerBounds; // empty: the parameter's bounds apply
  std::vector<double> upperBounds; // empty: the parameter's bounds apply
  double duration = 0.0;          // length of the grid in time units
  bool isFixed = false;           // no decision variables, no sensitivities
  bool hasFreeDuration = false;   // duration is a decision variable
  int pcresolution = 1;           // equal sub-steps per interval on the stage grid
  std::vector<double> auxiliaryValues; // carried along, not read by the metadata
  AdaptationInput adaptation;     // read by grid refinement only
};

// Grid approximations (`approximation`).
enum ApproximationKind : int {
  APPROXIMATION_PIECEWISE_CONSTANT = 1, // one value per interval
  APPROXIMATION_PIECEWISE_LINEAR = 2    // one value per point
};

// Parameter kinds (`type`).
enum ParameterKind : int {
  PARAMETER_INITIAL_VALUE = 0,
  PARAMETER_CONTROL = 1,
  PARAMETER_CONTINUOUS_CONTROL = 2,
  PARAMETER_DURATION = 3,
  PARAMETER_TIME_INVARIANT = 4
};

// Sensitivity types (`sensType`).
enum SensitivityKind : int {
  SENSITIVITY_NONE = 0,
  SENSITIVITY_FRACTIONAL = 1, // sensitivities, no decision variable
  SENSITIVITY_FULL = 2        // sensitivities and decision variable
};

struct ParameterInput {
  int type = 1;
  int sensType = 2;
  std::vector<ParameterizationGridInput> grids; // controls only, in stage-time order
  int esoIndex = 0;
  double lowerBound = 0.0;
  double upperBound = 0.0;
  double value = 0.0;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
};

} // namespace FactoryInput
