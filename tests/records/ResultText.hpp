// Small builders for the formatter tests: hand-built result records and the
// expected texts, line by line.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tevo/UserOutput.hpp"

namespace result_text {

// The lines, each followed by a newline. Written out one per entry so that
// trailing spaces and empty lines stay visible.
inline std::string lines(std::initializer_list<std::string> lineList) {
  std::string text;
  for (const std::string& line : lineList) {
    text += line + "\n";
  }
  return text;
}

// `value` as printf's %.12e: the notation of the trajectory table.
inline std::string sci12(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.12e", value);
  return buffer;
}

inline UserOutput::StateOutput state(const std::string& name, std::vector<double> timePoints,
                                     std::vector<double> values, int esoIndex = 0) {
  UserOutput::StateOutput state;
  state.name = name;
  state.esoIndex = esoIndex;
  state.grid.timePoints = std::move(timePoints);
  state.grid.values = std::move(values);
  return state;
}

inline UserOutput::ParameterGridOutput grid(
    UserOutput::ParameterGridOutput::ApproximationType approximation,
    std::vector<double> timePoints, std::vector<double> values, double duration) {
  UserOutput::ParameterGridOutput grid;
  grid.numIntervals = timePoints.empty() ? 0 : static_cast<unsigned>(timePoints.size() - 1);
  grid.timePoints = std::move(timePoints);
  grid.values = std::move(values);
  grid.duration = duration;
  grid.approximationType = approximation;
  return grid;
}

inline UserOutput::ParameterOutput control(const std::string& name,
                                           std::vector<UserOutput::ParameterGridOutput> grids) {
  UserOutput::ParameterOutput parameter;
  parameter.name = name;
  parameter.paramType = UserOutput::ParameterOutput::PROFILE;
  parameter.grids = std::move(grids);
  return parameter;
}

inline UserOutput::ParameterOutput scalar(const std::string& name,
                                          UserOutput::ParameterOutput::ParameterType type,
                                          double value) {
  UserOutput::ParameterOutput parameter;
  parameter.name = name;
  parameter.paramType = type;
  parameter.value = value;
  return parameter;
}

}  // namespace result_text
