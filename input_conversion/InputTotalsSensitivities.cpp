// The sensitivity values a call records, counted from its converted stages
// before anything is built or integrated: the values of the tables of the
// result's durations and parameters (UserOutput::ParameterGridOutput::
// firstSensitivities), as the integration records them and the output
// assembles them.
//
// What a table holds. A stage records at the stage-grid points where a
// constraint, the objective or a multiple-shooting constraint registered a
// variable (one row each), and each grid of a parameter has one table per
// such point with a column for each of its parameters that has entered by
// then. A parameter enters at the start of the interval of its grid where
// its basis function begins (piecewise constant: its own interval;
// piecewise linear: the interval before its point) and stays; the point
// where it enters does not record it yet (its record is made at the end of
// the step that ends there), except time point 0, which records the
// parameters that start the stage. So with r(i) rows at point i, a column
// that enters at point a adds r(0) when a is 0 and r(a + 1) + ... + r(N).
//
// The grids of the tables are those the stage integrates: every control is
// cut at the union of all controls' grid boundaries (the stage's
// intervals), and a grid part lists every parameter whose basis function is
// nonzero inside it (the value of a cut interval continues in the next
// part), so a value can be a column of two parts. The durations have one
// table list with a column per interval whose duration has sensitivities.
//
// In a chain, stage k > 0 adds to each table of a parameter the columns of
// the parameters of the earlier stages on the same model variable, in the
// rows of distinct variables only (two rows of one variable at a point, say
// the objective and a constraint, get them once), and carries a parameter
// of an earlier stage that it does not parameterize itself into its own
// list with one grid per grid of its first control (none without a
// control). The durations of a later stage get the earlier stages'
// durations with sensitivities at every point that records.
//
// Counted is every table the stage's result holds. The result that the
// host gets lists them all but the initial values that multiple shooting
// adds and, of a time-invariant parameter or an initial value that the host
// gave no grid, the grids after the first: the call records those all the
// same (a later stage of multiple shooting records its own initial values
// as columns, about as many values as the rest together).

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "input_conversion/InputTotals.hpp"

namespace {

using Count = unsigned long long;
using Parameter = FactoryInput::ParameterInput;
using Grid = FactoryInput::ParameterizationGridInput;

Count add(Count a, Count b) {
  return a > ~Count(0) - b ? ~Count(0) : a + b;
}

Count multiply(Count a, Count b) {
  return b != 0 && a > ~Count(0) / b ? ~Count(0) : a * b;
}

// The tolerances of the stage's construction: interval boundaries closer
// than this (stage time) are one, and a cut closer than it to a grid point
// falls on the point.
constexpr double kBoundaryTolerance = 1e-10;
// Constraints of one variable closer in time than this are one (normalised
// time).
constexpr double kCoincidence = 1e-12;
// A registered time finds its stage-grid point within this (normalised).
constexpr double kTimePointTolerance = 1e-10;
// The model variable of the durations in the chain's lists.
constexpr int kDurationVariable = -2;

bool hasSensitivities(int sensType) {
  return sensType == FactoryInput::SENSITIVITY_FRACTIONAL ||
         sensType == FactoryInput::SENSITIVITY_FULL;
}

// What is recorded at each point of a stage grid.
struct Rows {
  std::vector<Count> all;       // rows at point i
  std::vector<Count> distinct;  // rows of distinct variables at point i
};

// The stage-grid point of a normalised time.
std::size_t pointOf(const std::vector<double>& grid, double t) {
  const auto at = std::lower_bound(grid.begin(), grid.end(), t - kTimePointTolerance);
  if (at == grid.end())
    return grid.size() - 1;
  return static_cast<std::size_t>(at - grid.begin());
}

// The rows of stage `k`: its constraints as the constraint factory lays them
// out (a path constraint at every stage-grid point, the first one unless it
// excludes it; a point constraint at its time; an endpoint constraint at
// 1; one record per variable and time), the objective at 1 and the
// multiple-shooting constraints at the stage's end.
Rows rowsOf(const UserInput::StageInput& stage, const input_checks::StagePoints& points) {
  const std::vector<double>& grid = points.grid;
  const std::size_t n = grid.size();
  Rows rows;
  rows.all.assign(n, 0);
  rows.distinct.assign(n, 0);
  if (n == 0)
    return rows;
  // Path constraints: every variable once per point.
  std::set<int> pathEverywhere, pathFromOne;
  struct Timed {
    int variable;
    double time;
  };
  std::vector<Timed> timed;
  const std::vector<UserInput::ConstraintInput>& constraints = stage.optimizer.constraints;
  for (std::size_t c = 0; c < constraints.size(); ++c) {
    const int variable = c < points.constraintVariables.size() ? points.constraintVariables[c] : -1;
    switch (constraints[c].type) {
      case UserInput::ConstraintInput::PATH:
        (constraints[c].excludeZero ? pathFromOne : pathEverywhere).insert(variable);
        break;
      case UserInput::ConstraintInput::POINT:
        timed.push_back({variable, constraints[c].timePoint});
        break;
      case UserInput::ConstraintInput::ENDPOINT:
        timed.push_back({variable, 1.0});
        break;
      default:
        break;
    }
  }
  std::set<int> path = pathEverywhere;
  path.insert(pathFromOne.begin(), pathFromOne.end());
  const auto pathAt = [&](std::size_t i) -> const std::set<int>& {
    return i == 0 ? pathEverywhere : path;
  };
  for (std::size_t i = 0; i < n; ++i)
    rows.all[i] = pathAt(i).size();

  // The points with more than the path constraints: their variables.
  std::map<std::size_t, std::vector<int>> extra;
  // Point and endpoint constraints, one per variable and time, none where a
  // path constraint of the variable lies already.
  std::sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    return a.variable != b.variable ? a.variable < b.variable : a.time < b.time;
  });
  for (std::size_t c = 0; c < timed.size(); ++c) {
    if (c > 0 && timed[c].variable == timed[c - 1].variable &&
        std::fabs(timed[c].time - timed[c - 1].time) < kCoincidence)
      continue;
    const std::size_t i = pointOf(grid, timed[c].time);
    const std::set<int>& onPath = pathAt(i);
    if (onPath.count(timed[c].variable) != 0 && std::fabs(grid[i] - timed[c].time) < kCoincidence)
      continue;
    rows.all[i] = add(rows.all[i], 1);
    extra[i].push_back(timed[c].variable);
  }
  // The objective and the multiple-shooting constraints at the end.
  const std::size_t end = n - 1;
  rows.all[end] = add(rows.all[end], 1 + points.shootingVariables.size());
  extra[end].push_back(points.objectiveVariable);
  extra[end].insert(extra[end].end(), points.shootingVariables.begin(),
                    points.shootingVariables.end());

  for (std::size_t i = 0; i < n; ++i)
    rows.distinct[i] = pathAt(i).size();
  for (const auto& [i, variables] : extra) {
    std::set<int> distinct(pathAt(i));
    distinct.insert(variables.begin(), variables.end());
    rows.distinct[i] = distinct.size();
  }
  return rows;
}

// Sums of rows from a point on: what a column adds, by where it enters.
class Weights {
 public:
  explicit Weights(const std::vector<Count>& rows) : suffix(rows.size() + 1, 0) {
    for (std::size_t i = rows.size(); i-- > 0;)
      suffix[i] = add(suffix[i + 1], rows[i]);
    first = rows.empty() ? 0 : rows.front();
  }
  // The rows of the points that record a column entering at point `a`.
  Count of(std::size_t a) const {
    const Count later = a + 1 < suffix.size() ? suffix[a + 1] : 0;
    return a == 0 ? add(first, later) : later;
  }

 private:
  std::vector<Count> suffix;
  Count first = 0;
};

// The intervals of a stage: the union of its controls' grid boundaries
// (stage time), of a run of boundaries closer than the tolerance only the
// last; one interval over the stage without controls.
std::vector<double> intervalEnds(const FactoryInput::IntegratorMetaDataInput& stage) {
  std::vector<double> ends;
  for (const Parameter& control : stage.controls) {
    double end = 0.0;
    for (const Grid& grid : control.grids) {
      end += grid.duration;
      ends.push_back(end);
    }
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  std::vector<double> kept;
  kept.reserve(ends.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i + 1 < ends.size() && std::fabs(ends[i + 1] - ends[i]) < kBoundaryTolerance)
      continue;
    kept.push_back(ends[i]);
  }
  if (kept.empty())
    kept.push_back(stage.duration.value);
  return kept;
}

// The first interval that ends after stage time `t`.
std::size_t intervalAfter(const std::vector<double>& ends, double t) {
  return static_cast<std::size_t>(
      std::upper_bound(ends.begin(), ends.end(), t + kBoundaryTolerance) - ends.begin());
}

// The columns a stage records of its own parameters: the values of every
// parameter's tables, and what the chain needs of the stage.
struct StageColumns {
  std::size_t intervals = 1;
  // Own values per control (in the stage's order), for the durations and
  // per user initial value (in the stage's order).
  std::vector<Count> controlValues;
  Count durationValues = 0;
  std::vector<Count> initialValues;
  // Whether the stage has any parameter with sensitivities, and the first
  // point where one has entered: the tables exist from there on.
  bool anyColumn = false;
  std::size_t firstEntry = 0;
  // The parameters with sensitivities by model variable.
  std::unordered_map<int, Count> parametersByVariable;
};

// The stage-grid point of stage time `t`.
std::size_t pointOfTime(const input_checks::StagePoints& points, double duration, double t) {
  return pointOf(points.grid, duration > 0.0 ? t / duration : t);
}

StageColumns columnsOf(const FactoryInput::IntegratorMetaDataInput& stage,
                       const input_checks::StagePoints& points, const Weights& weights) {
  StageColumns columns;
  const double duration = stage.duration.value;
  const std::vector<double> ends = intervalEnds(stage);
  columns.intervals = ends.size();
  const auto entered = [&](std::size_t a) {
    columns.firstEntry = columns.anyColumn ? std::min(columns.firstEntry, a) : a;
    columns.anyColumn = true;
  };

  // Controls: every value, once for each interval (grid part) inside its
  // basis function's support, enters where its support begins.
  for (const Parameter& control : stage.controls) {
    Count values = 0;
    const bool sensitive = hasSensitivities(control.sensType);
    if (sensitive && control.type == FactoryInput::PARAMETER_TIME_INVARIANT) {
      // One constant value over the whole stage, in every part.
      values = multiply(ends.size(), weights.of(0));
      columns.parametersByVariable[control.esoIndex] += 1;
      entered(0);
    } else if (sensitive) {
      double start = 0.0;
      std::size_t from = 0;  // the first interval that ends after a support begins
      for (const Grid& grid : control.grids) {
        const double d = grid.duration;
        const std::vector<double>& t = grid.timePoints;
        const std::size_t n = t.size() < 2 ? 0 : t.size() - 1;
        const bool linear = grid.approximation == FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
        const std::size_t count = n == 0 ? 0 : (linear ? n + 1 : n);
        if (grid.isFixed || count == 0) {
          start += d;
          continue;
        }
        columns.parametersByVariable[control.esoIndex] += count;
        for (std::size_t k = 0; k < count; ++k) {
          // Support (lo, hi) and the point where the value enters.
          const std::size_t a = linear ? (k == 0 ? 0 : k - 1) : k;
          const std::size_t b = linear ? std::min(k + 1, n) : k + 1;
          const double lo = start + d * t[a];
          const double hi = start + d * t[b];
          const std::size_t point = pointOfTime(points, duration, lo);
          const Count weight = weights.of(point);
          entered(point);
          from = std::max(from, intervalAfter(ends, lo));
          std::size_t parts = 0;
          for (std::size_t j = from; j < ends.size(); ++j) {
            const double intervalStart = j == 0 ? 0.0 : ends[j - 1];
            if (intervalStart >= hi - kBoundaryTolerance)
              break;
            ++parts;
          }
          values = add(values, multiply(parts, weight));
        }
        start += d;
      }
    }
    columns.controlValues.push_back(values);
  }

  // Interval durations: with one interval the stage's duration, free when
  // the stage's is or a control's grid is; with several, those of the
  // intervals where a grid of free duration ends.
  std::vector<bool> free(ends.size(), false);
  if (ends.size() == 1) {
    free[0] = hasSensitivities(stage.duration.sensType);
    for (const Parameter& control : stage.controls)
      for (const Grid& grid : control.grids)
        free[0] = free[0] || grid.hasFreeDuration;
  } else {
    for (const Parameter& control : stage.controls) {
      double end = 0.0;
      for (const Grid& grid : control.grids) {
        end += grid.duration;
        if (!grid.hasFreeDuration)
          continue;
        const std::size_t j = static_cast<std::size_t>(
            std::lower_bound(ends.begin(), ends.end(), end - kBoundaryTolerance) - ends.begin());
        if (j < free.size())
          free[j] = true;
      }
    }
  }
  for (std::size_t j = 0; j < ends.size(); ++j) {
    if (!free[j])
      continue;
    const std::size_t point = j == 0 ? 0 : pointOfTime(points, duration, ends[j - 1]);
    columns.durationValues = add(columns.durationValues, weights.of(point));
    columns.parametersByVariable[kDurationVariable] += 1;
    entered(point);
  }

  // Initial values: at every point.
  for (const Parameter& initial : stage.initialValues) {
    const bool sensitive = hasSensitivities(initial.sensType);
    columns.initialValues.push_back(sensitive ? weights.of(0) : 0);
    if (sensitive) {
      columns.parametersByVariable[initial.esoIndex] += 1;
      entered(0);
    }
  }
  for (const auto& added : points.shootingInitialValues) {
    columns.parametersByVariable[added.second] += 1;
    entered(0);
  }
  return columns;
}

// A parameter record of a stage's result: its model variable, the values
// of its tables and their number.
struct Record {
  int variable = 0;
  Count values = 0;
  Count tables = 0;
  Count rows = 0;
  // An own record has the grids of its control (an initial value one); a
  // carried one takes those of the stage's first control. An initial value
  // without sensitivities has no tables.
  bool own = true;
  bool hasTables = true;
  // Listed in the result the host gets: all but the initial values that
  // multiple shooting adds.
  bool listed = true;
  // An own parameter held without sensitivities.
  bool held = false;
  Count grids = 1;

  static Record ownRecord(int variable, Count values, Count grids, bool hasTables = true) {
    Record record;
    record.variable = variable;
    record.values = values;
    record.grids = grids;
    record.hasTables = hasTables;
    return record;
  }
  static Record carried(int variable) {
    Record record;
    record.variable = variable;
    record.own = false;
    record.grids = 0;
    return record;
  }
};

}  // namespace

namespace input_checks {

std::vector<SensitivityShare> recordedSensitivityShares(const UserInput::Input& input,
                                                        const std::vector<StagePoints>& points) {
  const std::size_t stages = std::min(points.size(), input.stages.size());
  std::vector<SensitivityShare> shares(stages);
  if (!recordsSensitivities(input))
    return shares;
  std::vector<StageColumns> columns(stages);
  std::vector<Rows> rows(stages);
  for (std::size_t k = 0; k < stages; ++k) {
    if (points[k].converted == nullptr)
      return shares;
    rows[k] = rowsOf(input.stages[k], points[k]);
    columns[k] = columnsOf(*points[k].converted, points[k], Weights(rows[k].all));
  }

  // Parameters with sensitivities of the stages before the current one, by
  // model variable, and the records the stage before carries into it.
  std::unordered_map<int, Count> before;
  Count earlierParameters = 0;
  std::vector<Record> carriedParameters, carriedInitialValues;
  for (std::size_t k = 0; k < stages; ++k) {
    const FactoryInput::IntegratorMetaDataInput& stage = *points[k].converted;
    const StageColumns& own = columns[k];
    const Rows& stageRows = rows[k];
    SensitivityShare& share = shares[k];
    for (Count r : stageRows.all)
      share.rows = add(share.rows, r);
    for (const auto& entry : own.parametersByVariable)
      share.ownParameters = add(share.ownParameters, entry.second);
    share.earlierParameters = earlierParameters;

    // The points where the stage's own tables are: where a parameter of its
    // own has entered.
    Count ownTableRows = 0, ownTableDistinctRows = 0, allRows = 0;
    Count ownTables = 0, records = 0;
    // The durations' tables are only where a parameter of the stage's own
    // has entered, also in a stage without controls.
    Count enteredTables = 0, enteredTableRows = 0;
    for (std::size_t i = 0; i < stageRows.all.size(); ++i) {
      allRows = add(allRows, stageRows.all[i]);
      if (stageRows.all[i] == 0)
        continue;
      ++records;
      const bool entered =
          own.anyColumn && (i > own.firstEntry || (i == 0 && own.firstEntry == 0));
      if (entered) {
        enteredTableRows = add(enteredTableRows, stageRows.all[i]);
        ++enteredTables;
      }
      // A stage with no parameter of its own that has sensitivities (no
      // controls, or only such without sensitivities) holds the tables of
      // every point it records at, which the columns carried into it fill.
      if (!entered && own.anyColumn)
        continue;
      ownTableRows = add(ownTableRows, stageRows.all[i]);
      ownTableDistinctRows = add(ownTableDistinctRows, stageRows.distinct[i]);
      ++ownTables;
    }

    // The stage's records: its controls, its initial values (those the host
    // gave and those multiple shooting adds), then what the stage before
    // carried in (a control only where the stage has none of the variable).
    // A stage without controls takes what is carried into it on one grid.
    const Count carriedGrids = stage.controls.empty() ? 1 : own.intervals;
    std::vector<Record> parameters, initialValues;
    std::unordered_set<int> ownVariables;
    for (std::size_t c = 0; c < stage.controls.size(); ++c) {
      parameters.push_back(
          Record::ownRecord(stage.controls[c].esoIndex, own.controlValues[c], own.intervals));
      parameters.back().held = !hasSensitivities(stage.controls[c].sensType);
      ownVariables.insert(stage.controls[c].esoIndex);
    }
    for (std::size_t v = 0; v < stage.initialValues.size(); ++v) {
      const bool sensitive = hasSensitivities(stage.initialValues[v].sensType);
      initialValues.push_back(
          Record::ownRecord(stage.initialValues[v].esoIndex, own.initialValues[v], 1, sensitive));
    }
    for (const auto& added : points[k].shootingInitialValues) {
      initialValues.push_back(Record::ownRecord(added.second, Weights(stageRows.all).of(0), 1));
      initialValues.back().listed = false;
    }
    for (Record carried : carriedParameters) {
      if (ownVariables.count(carried.variable) != 0)
        continue;
      carried.grids = carriedGrids;
      parameters.push_back(carried);
    }
    for (Record carried : carriedInitialValues) {
      carried.grids = carriedGrids;
      initialValues.push_back(carried);
    }

    // A record has a table per grid at every point where the stage's own
    // tables are; in a chain, the columns of the earlier stages' parameters
    // on the same variable join their rows of distinct variables. A
    // parameter held without sensitivities in a stage with none of its own
    // takes the chain's tables whole: the earlier columns in every row.
    const auto complete = [&](Record& record) {
      if (!record.hasTables)
        return;
      record.tables = multiply(record.grids, ownTables);
      record.rows = multiply(record.grids, ownTableRows);
      if (k == 0)
        return;
      const auto found = before.find(record.variable);
      const Count earlierRows =
          record.held && !own.anyColumn ? ownTableRows : ownTableDistinctRows;
      if (found != before.end())
        record.values =
            add(record.values, multiply(multiply(record.grids, earlierRows), found->second));
    };
    for (Record& record : parameters)
      complete(record);
    for (Record& record : initialValues)
      complete(record);

    // The durations: in a chain with durations of earlier stages that have
    // sensitivities, a table at every point that records (with the stage's
    // own columns beside them where its own tables are at the same points);
    // otherwise a table where a parameter of its own has entered, with or
    // without columns.
    Count durations = own.durationValues;
    Count durationTables = enteredTables;
    Count durationRows = enteredTableRows;
    const auto earlierDurations = before.find(kDurationVariable);
    if (k > 0 && earlierDurations != before.end() && earlierDurations->second != 0) {
      durations = add(multiply(allRows, earlierDurations->second),
                      records == enteredTables ? own.durationValues : 0);
      durationTables = records;
      durationRows = allRows;
    }
    // A table's columns, taken as its values over its rows.
    const auto tableColumns = [](Count values, Count tables, Count tableRows) {
      return tableRows == 0 ? 0 : static_cast<Count>(std::ceil(static_cast<double>(values) *
                                                               static_cast<double>(tables) /
                                                               static_cast<double>(tableRows)));
    };
    share.values = durations;
    share.tables = durationTables;
    share.tableRows = durationRows;
    share.listedValues = durations;
    share.listedColumns = tableColumns(durations, durationTables, durationRows);
    for (const std::vector<Record>* list : {&parameters, &initialValues}) {
      for (const Record& record : *list) {
        share.values = add(share.values, record.values);
        share.tables = add(share.tables, record.tables);
        share.tableRows = add(share.tableRows, record.rows);
        if (!record.listed)
          continue;
        share.listedValues = add(share.listedValues, record.values);
        share.listedColumns =
            add(share.listedColumns, tableColumns(record.values, record.tables, record.rows));
      }
    }

    // What the stage carries into the next one: the records of variables
    // that have parameters with sensitivities so far and none in the next
    // stage.
    if (k + 1 < stages) {
      const StageColumns& next = columns[k + 1];
      const auto carries = [&](const Record& record) {
        const auto sofar = before.find(record.variable);
        const auto mine = own.parametersByVariable.find(record.variable);
        const Count upToThis = (sofar == before.end() ? 0 : sofar->second) +
                               (mine == own.parametersByVariable.end() ? 0 : mine->second);
        return upToThis > 0 && next.parametersByVariable.count(record.variable) == 0;
      };
      std::vector<Record> nextParameters, nextInitialValues;
      for (const Record& record : parameters)
        if (carries(record))
          nextParameters.push_back(Record::carried(record.variable));
      for (const Record& record : initialValues)
        if (carries(record))
          nextInitialValues.push_back(Record::carried(record.variable));
      carriedParameters = std::move(nextParameters);
      carriedInitialValues = std::move(nextInitialValues);
    }
    for (const auto& entry : own.parametersByVariable) {
      before[entry.first] += entry.second;
      earlierParameters = add(earlierParameters, entry.second);
    }
  }
  return shares;
}

}  // namespace input_checks
