#pragma once

#include <vector>

#include "core/Array.hpp"

// Values and sensitivities that a stage records at one registered time point
// for the optimizer metadata. Row i of `sensitivities` belongs to registered
// variable i and holds numActiveParameters entries: entry (i, j) is at
// i * numActiveParameters + j.
struct TimePointData {
  int numActiveParameters = 0;
  double normalizedTime = 0.0;              // 0 .. 1 of the stage
  std::vector<int> esoIndices;              // registered model variables
  std::vector<int> stateIndices;            // their positions among the states
  std::vector<int> parameterIndices;        // sensitivity index per active parameter
  std::vector<int> decisionVariableIndices; // -1: no decision variable
  std::vector<unsigned> derivativeIndices;  // caller's key of each variable
  std::vector<double> adjointContributions; // added to the adjoints in a reverse pass
  utils::Array<double> values;
  utils::Array<double> sensitivities;
};
