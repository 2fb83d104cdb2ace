#include "records/TrajectoryFormatters.hpp"

#include <algorithm>
#include <cstddef>
#include <ios>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/WholeText.hpp"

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

// Whether the parameter has a column in the table: a control or a duration
// only when it has grids to read, every other parameter always (its value).
// The table and its column list both ask this, so that they cannot part.
bool hasColumn(const ParameterOutput& parameter) {
  return !hasGridColumn(parameter) || !parameter.grids.empty();
}

// The rows a stage has in the table: one per time point of its first state.
std::size_t rowsOf(const UserOutput::IntegratorStageOutput& stage) {
  return stage.states.empty() ? 0 : stage.states.front().grid.timePoints.size();
}

// What the column list says of each column of a stage's rows after the time
// column, in the table's order: "name\tKIND", a control's kind with its
// approximation and the intervals of its first grid.
std::vector<std::string> columnLabels(const UserOutput::IntegratorStageOutput& stage) {
  std::vector<std::string> labels;
  for (const ParameterOutput& parameter : stage.parameters) {
    if (!hasColumn(parameter)) {
      continue;
    }
    std::string label = parameter.name + "\t";
    switch (parameter.paramType) {
      case ParameterOutput::PROFILE: {
        const ParameterGridOutput& firstGrid = parameter.grids.front();
        label += "CONTROL";
        label += firstGrid.approximationType == ParameterGridOutput::PIECEWISE_CONSTANT
                     ? "\tPiecewiseConstant"
                     : "\tPiecewiseLinear";
        label += "\t" + std::to_string(firstGrid.numIntervals);
        break;
      }
      case ParameterOutput::DURATION:
        label += "DURATION";
        break;
      case ParameterOutput::INITIAL:
        label += "INITIAL";
        break;
      default:
        label += "CONSTANT";
        break;
    }
    labels.push_back(std::move(label));
  }
  for (const UserOutput::StateOutput& state : stage.states) {
    labels.push_back(state.name + "\tSTATE");
  }
  return labels;
}

// "1\tTIME", then one numbered line per label.
void writeColumnBlock(std::ostream& stream, const std::vector<std::string>& labels) {
  stream << 1 << "\tTIME";
  endLine(stream);
  unsigned column = 2;
  for (const std::string& label : labels) {
    stream << column++ << "\t" << label;
    endLine(stream);
  }
}

// Row j of a column of `values`: entry j, or the last entry where the list
// is shorter; nan when it is empty.
double heldValue(const std::vector<double>& values, std::size_t j) {
  if (values.empty())
    return std::numeric_limits<double>::quiet_NaN();
  return j < values.size() ? values[j] : values.back();
}

// `values` on `rows` rows, each row as heldValue.
std::vector<double> heldColumn(const std::vector<double>& values, std::size_t rows) {
  std::vector<double> column(rows);
  for (std::size_t j = 0; j < rows; ++j) column[j] = heldValue(values, j);
  return column;
}

// The values of a parameter's grids on the time points `t` (stage time from
// the stage start). The parameter has at least one grid (hasColumn).
//
// 1. The grids lie end to end: each covers [s, s + duration], its time
//    points being fractions of its duration. `gridTimes` collects the grid
//    points; `values` the grids' values in order. Two piecewise-linear grids
//    share their end point, which keeps the later grid's value; a
//    piecewise-constant column gets its last value once more for the final
//    grid point, so that values and grid points pair up.
// 2. Each time point takes the value of the last grid point it has reached:
//    the value is held between grid points, without interpolation.
std::vector<double> gridColumn(const ParameterOutput& parameter, const std::vector<double>& t) {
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
  write(stream);
}

std::string StateNamesFormatter::toString() {
  return textOfExactLength([this](std::ostream& text) { write(text); }, "the column list's text");
}

void StateNamesFormatter::write(std::ostream& stream) const {
  const UserOutput::Output& output = this->output.get();
  // 1. The labels of every stage that has rows (a stage without states has
  //    none in the table); without such a stage, those of the first stage.
  std::vector<std::vector<std::string>> labels;
  std::vector<std::size_t> stageNumbers;
  std::vector<std::size_t> firstRows;
  std::size_t row = 1;
  for (std::size_t k = 0; k < output.stages.size(); ++k) {
    const std::size_t rows = rowsOf(output.stages[k].integrator);
    if (rows == 0) {
      continue;
    }
    labels.push_back(columnLabels(output.stages[k].integrator));
    stageNumbers.push_back(k + 1);
    firstRows.push_back(row);
    row += rows;
  }
  if (labels.empty()) {
    writeColumnBlock(stream, output.stages.empty()
                                 ? std::vector<std::string>()
                                 : columnLabels(output.stages.front().integrator));
    return;
  }

  // 2. One list when every stage's rows have the same columns, the common
  //    case; otherwise one list per stage, under a line that says which
  //    rows of the table it names.
  if (std::all_of(labels.begin(), labels.end(),
                  [&](const std::vector<std::string>& l) { return l == labels.front(); })) {
    writeColumnBlock(stream, labels.front());
    return;
  }
  for (std::size_t b = 0; b < labels.size(); ++b) {
    const std::size_t lastRow = (b + 1 < labels.size() ? firstRows[b + 1] : row) - 1;
    stream << "Stage " << stageNumbers[b] << ": rows " << firstRows[b] << " to " << lastRow;
    endLine(stream);
    writeColumnBlock(stream, labels[b]);
  }
}

void FinalStatesFormatter::format() {
  write(stream);
}

std::string FinalStatesFormatter::toString() {
  return textOfExactLength([this](std::ostream& text) { write(text); },
                           "the trajectory table's text");
}

void FinalStatesFormatter::write(std::ostream& stream) const {
  const UserOutput::Output& output = this->output.get();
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
    const std::size_t rows = rowsOf(integrator);

    // The parameters' columns are made; the states' are read in place,
    // each held at its last value (a trajectory of a result at the limits
    // of a call is large).
    std::vector<std::vector<double>> columns;
    for (const ParameterOutput& parameter : integrator.parameters) {
      if (!hasColumn(parameter)) {
        continue;
      }
      if (hasGridColumn(parameter)) {
        columns.push_back(gridColumn(parameter, t));
      } else {
        columns.emplace_back(rows, parameter.value);
      }
    }

    for (std::size_t j = 0; j < rows; ++j) {
      stream << t[j] + timeOffset;
      for (const std::vector<double>& column : columns) {
        stream << "\t" << column[j];
      }
      for (const UserOutput::StateOutput& state : integrator.states) {
        stream << "\t" << heldValue(state.grid.values, j);
      }
      endLine(stream);
    }
    // The next stage's times run on from this stage's end.
    if (rows > 0) {
      timeOffset += t.back();
    }
  }
}
