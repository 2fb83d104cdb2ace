#pragma once

#include <map>
#include <string>
#include <vector>

namespace TevoOutput {

// First-order sensitivities recorded at one time point: output column ->
// sensitivity index, variable name -> row, and one row per recorded variable
// with one entry per column.
struct FirstSensitivityOutput {
  std::map<int, int> mapParamsCols;
  std::map<std::string, int> mapConstrRows;
  std::vector<std::vector<double>> values;
};

} // namespace TevoOutput
