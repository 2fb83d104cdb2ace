#include "records/TrajectoryFormatters.hpp"

#include <cstddef>
#include <ios>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using UserOutput::ParameterGridOutput;
using UserOutput::ParameterOutput;

// A time point closer than this to a grid point has reached it.
constexpr double kGridPointTolerance = 1e-10;
// Digits after the decimal point of every number of the table.
constexpr int kTablePrecision = 12;

void endLine(std::ostream& stream) {
  stream << '\n';
  stream.flush();
}

bool hasGridColumn(const ParameterOutput& parameter) {
  return parameter.paramType == ParameterOutput::PROFILE ||
         parameter.paramType == ParameterOutput::DURATION;
}

// `values` on `rows` rows: entry j, or the last entry where the list is
// shorter; nan throughout when it is empty.
std::vector<double> heldColumn(const std::vector<double>& values, std::size_t rows) {
  std::vector<double> column(rows, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t j = 0; j < rows && !values.empty(); ++j) {
    column[j] = j < values.size() ? values[j] : values.back();
  }
  return column;
}

// The values of a parameter's grids on the time points `t` (stage time from
// the stage start); no column for a parameter without grids.
//
// 1. The grids lie end to end: each covers [s, s + duration], its time
//    points being fractions of its duration. `gridTimes` collects the grid
//    points; `values` the grids' values in order. Two piecewise-linear grids
//    share their end point, which keeps the later grid's value; a
//    piecewise-constant column gets its last value once more for the final
//    grid point, so that values and grid points pair up.
// 2. Each time point takes the value of the last grid point it has reached:
//    the value is held between grid points, without interpolation.
std::optional<std::vector<double>> gridColumn(const ParameterOutput& parameter,
                                              const std::vector<double>& t) {
  if (parameter.grids.empty()) {
    return std::nullopt;
  }
  // 1. Grid points and values.
  std::vector<double> gridTimes{0.0};
  std::vector<double> values;
  double start = 0.0;
  for (std::size_t k = 0; k < parameter.grids.size(); ++k) {
    const ParameterGridOutput& grid = parameter.grids[k];
    for (std::size_t p = 1; p < grid.timePoints.size(); ++p) {
      gridTimes.push_back(grid.duration * grid.timePoints[p] + start);
    }
    start += grid.duration;
    if (k > 0 && grid.approximationType == ParameterGridOutput::PIECEWISE_LINEAR &&
        !values.empty()) {
      values.pop_back();
    }
    values.insert(values.end(), grid.values.begin(), grid.values.end());
  }
  if (parameter.grids.front().approximationType == ParameterGridOutput::PIECEWISE_CONSTANT &&
      !values.empty()) {
    values.push_back(values.back());
  }

  // 2. Hold each value until the next grid point is reached. `next` counts
  // the values taken, `point` the next grid point to reach; past the last
  // grid point, or past the last value, the value is held.
  if (values.empty()) {
    return heldColumn(values, t.size());
  }
  std::vector<double> column;
  column.reserve(t.size());
  if (!t.empty()) {
    column.push_back(values.front());
  }
  std::size_t next = 1;
  std::size_t point = 1;
  for (std::size_t j = 1; j < t.size(); ++j) {
    const bool beforeNextPoint =
        point >= gridTimes.size() || gridTimes[point] > t[j] + kGridPointTolerance;
    if (beforeNextPoint || next >= values.size()) {
      column.push_back(column.back());
    } else {
      column.push_back(values[next++]);
    }
    if (!beforeNextPoint) {
      ++point;
    }
  }
  return column;
}

}  // namespace

void StateNamesFormatter::format() {
  stream << 1 << "\tTIME";
  endLine(stream);
  if (output.stages.empty()) {
    return;
  }
  const UserOutput::IntegratorStageOutput& firstStage = output.stages.front().integrator;
  unsigned column = 2;
  for (const ParameterOutput& parameter : firstStage.parameters) {
    if (parameter.paramType == ParameterOutput::PROFILE && !parameter.grids.empty()) {
      const ParameterGridOutput& firstGrid = parameter.grids.front();
      stream << column++ << "\t" << parameter.name << "\tCONTROL"
             << (firstGrid.approximationType == ParameterGridOutput::PIECEWISE_CONSTANT
                     ? "\tPiecewiseConstant"
                     : "\tPiecewiseLinear")
             << "\t" << firstGrid.numIntervals;
      endLine(stream);
    } else if (parameter.paramType == ParameterOutput::TIME_INVARIANT) {
      stream << column++ << "\t" << parameter.name << "\tCONSTANT";
      endLine(stream);
    }
  }
  for (const UserOutput::StateOutput& state : firstStage.states) {
    stream << column++ << "\t" << state.name << "\tSTATE";
    endLine(stream);
  }
}

void FinalStatesFormatter::format() {
  if (output.stages.empty()) {
    return;
  }
  stream << std::scientific;
  stream.precision(kTablePrecision);
  double timeOffset = 0.0;
  for (const UserOutput::StageOutput& stage : output.stages) {
    const UserOutput::IntegratorStageOutput& integrator = stage.integrator;
    // The rows are the time points of the first state; no state, no rows.
    const std::vector<double> noTimes;
    const std::vector<double>& t =
        integrator.states.empty() ? noTimes : integrator.states.front().grid.timePoints;
    const std::size_t rows = t.size();

    std::vector<std::vector<double>> columns;
    for (const ParameterOutput& parameter : integrator.parameters) {
      if (hasGridColumn(parameter)) {
        if (std::optional<std::vector<double>> column = gridColumn(parameter, t)) {
          columns.push_back(std::move(*column));
        }
      } else {
        columns.emplace_back(rows, parameter.value);
      }
    }
    for (const UserOutput::StateOutput& state : integrator.states) {
      columns.push_back(heldColumn(state.grid.values, rows));
    }

    for (std::size_t j = 0; j < rows; ++j) {
      stream << t[j] + timeOffset;
      for (const std::vector<double>& column : columns) {
        stream << "\t" << column[j];
      }
      endLine(stream);
    }
    // The next stage's times run on from this stage's end.
    if (rows > 0) {
      timeOffset += t.back();
    }
  }
}
