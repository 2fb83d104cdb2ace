#include "optimizers/LargestViolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/CsTripletMatrix.hpp"
#include "core/StringUtils.hpp"
#include "optimizers/GenericOptimizer.hpp"
#include "optimizers/OptimizationProblem.hpp"

namespace {

// Values in the messages: ten significant digits, enough to show a start
// 1e-6 above a bound of 120.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

double outside(double value, double lower, double upper) {
  return std::max({lower - value, value - upper, 0.0});
}

// How far `value` lies outside its bounds, relative to the size of the
// bound it passes (at least 1); a value that is not a number meets none.
double relativelyOutside(double value, double lower, double upper) {
  if (std::isnan(value))
    return HUGE_VAL;
  if (value < lower)
    return (lower - value) / std::max(1.0, std::abs(lower));
  if (value > upper)
    return (value - upper) / std::max(1.0, std::abs(upper));
  return 0.0;
}

// Whether row `row` of `jacobian` holds a nonzero value.
bool rowMoves(const CsTripletMatrix* jacobian, int row) {
  if (jacobian == nullptr || jacobian->matrix == nullptr || jacobian->matrix->x == nullptr)
    return false;
  const cs_di& m = *jacobian->matrix;
  for (int k = 0; k < m.nz; ++k)
    if (m.i[k] == row && m.x[k] != 0.0)
      return true;
  return false;
}

// The name of model variable `esoIndex` among the states stage `stage`
// records; its index where the stage records no state of it.
std::string stateName(const std::vector<TevoOutput::StageOutput>& stages, std::size_t stage,
                      int esoIndex) {
  if (stage < stages.size())
    for (const TevoOutput::StateOutput& state : stages[stage].integrator.states)
      if (state.esoIndex == esoIndex)
        return state.name;
  return "the variable of index " + std::to_string(esoIndex);
}

// What a join of multiple shooting holds equal: a state at the end of one
// stage and the start of the same (or of the one it is handed onto) in the
// next.
std::string joinText(const std::vector<TevoOutput::StageOutput>& stages, const JoinRow& join) {
  const std::string end = stateName(stages, join.boundary, join.endEsoIndex);
  const std::string start = stateName(stages, join.boundary + 1, join.startEsoIndex);
  if (end == start)
    return "the continuity of " + end + " from the end of " + stageLabel(join.boundary) +
           " to the start of " + stageLabel(join.boundary + 1);
  return "the continuity from " + end + " at the end of " + stageLabel(join.boundary) + " to " +
         start + " at the start of " + stageLabel(join.boundary + 1);
}

// The name of nonlinear row `row`: a stage's constraint at its time point
// (the stages' rows come first, in stage order, one per constraint and time
// point as the stage outputs list them), else one of the multiple-shooting
// rows after them, with the state and the stages it joins where the problem
// tells them.
std::string nonLinearRowName(OptimizationProblem& problem,
                             const std::vector<TevoOutput::StageOutput>& stages, unsigned row,
                             bool& atStageStart) {
  atStageStart = false;
  unsigned first = 0;
  for (std::size_t s = 0; s < stages.size(); ++s) {
    const std::vector<TevoOutput::ConstraintOutput>& rows =
        stages[s].optimizer.nonlinearConstraints;
    if (row < first + rows.size()) {
      const TevoOutput::ConstraintOutput& c = rows[row - first];
      // The stage's own time: its states' grids run over its duration.
      double duration = 0.0;
      for (const TevoOutput::StateOutput& state : stages[s].integrator.states)
        if (!state.grid.timePoints.empty())
          duration = state.grid.timePoints.back();
      atStageStart = c.time == 0.0;
      return "'" + c.name + "' of " + stageLabel(s) + " at t = " + number(c.time * duration) +
             " (normalised stage time " + number(c.time) + ")";
    }
    first += static_cast<unsigned>(rows.size());
  }
  const std::optional<JoinRow> join = problem.getJoinRow(row);
  return "multiple-shooting row " + std::to_string(row - first) + " (" +
         (join ? joinText(stages, *join) : "the continuity of a state between two stages") + ")";
}

// The constraint rows at the problem's current point with their bounds,
// nonlinear and linear.
struct ConstraintRows {
  explicit ConstraintRows(const OptimizerDimensions& dimensions)
      : nonLinear(dimensionCount(dimensions.numNonLinearConstraints)),
        linear(dimensionCount(dimensions.numLinearConstraints)),
        values(nonLinear), lower(nonLinear), upper(nonLinear),
        linearValues(linear), linearLower(linear), linearUpper(linear) {}
  // False where the values cannot be evaluated.
  bool read(OptimizationProblem& problem) {
    if (problem.getNonLinearConstraintValues(values) != OptimizationProblem::EVALUATION_SUCCEEDED ||
        problem.getLinearConstraintValues(linearValues) !=
            OptimizationProblem::EVALUATION_SUCCEEDED)
      return false;
    problem.getNonLinearConstraintBounds(lower, upper);
    problem.getLinearConstraintBounds(linearLower, linearUpper);
    return true;
  }
  const unsigned nonLinear;
  const unsigned linear;
  utils::Array<double> values, lower, upper;
  utils::Array<double> linearValues, linearLower, linearUpper;
};

}  // namespace

std::optional<ConstraintViolation> largestViolation(OptimizationProblem& problem) {
  const OptimizerDimensions& dimensions = problem.getDimensions();
  ConstraintRows rows(dimensions);
  if (!rows.read(problem))
    return std::nullopt;
  const unsigned nonLinear = rows.nonLinear;
  const unsigned linear = rows.linear;
  const utils::Array<double>&values = rows.values, &lower = rows.lower, &upper = rows.upper;
  const utils::Array<double>&linearValues = rows.linearValues, &linearLower = rows.linearLower,
                             &linearUpper = rows.linearUpper;

  // 1. The row furthest outside its bounds; nonlinear rows first, so that a
  //    tie names a stage's constraint.
  ConstraintViolation worst;
  bool isLinear = false;
  int row = -1;
  for (unsigned i = 0; i < nonLinear; ++i) {
    const double amount = outside(values[i], lower[i], upper[i]);
    if (amount > worst.amount) {
      worst = {"", false, values[i], lower[i], upper[i], amount, false};
      row = static_cast<int>(i);
    }
  }
  for (unsigned i = 0; i < linear; ++i) {
    const double amount = outside(linearValues[i], linearLower[i], linearUpper[i]);
    if (amount > worst.amount) {
      worst = {"", false, linearValues[i], linearLower[i], linearUpper[i], amount, false};
      row = static_cast<int>(i);
      isLinear = true;
    }
  }
  if (row < 0)
    return std::nullopt;

  // 2. Its name and whether a decision variable moves it.
  if (isLinear) {
    worst.constraint = "linear row " + std::to_string(row) + " (a sum of free interval durations)";
    worst.moved = rowMoves(dimensions.linearJacobian.get(), row);
    return worst;
  }
  worst.constraint = nonLinearRowName(problem, problem.getStageOutputs(),
                                     static_cast<unsigned>(row), worst.atStageStart);
  if (dimensions.nonLinearJacobian &&
      problem.getNonLinearConstraintJacobian(dimensions.nonLinearJacobian) ==
          OptimizationProblem::EVALUATION_SUCCEEDED)
    worst.moved = rowMoves(dimensions.nonLinearJacobian.get(), row);
  return worst;
}

namespace {

// Whether the structure of `jacobian` holds an entry in row `row`, zero or
// not: only a row without one is constant at every point. Without a
// structure nothing is known, and the row counts as moved.
bool rowHasEntry(const CsTripletMatrix* jacobian, int row) {
  if (jacobian == nullptr || jacobian->matrix == nullptr)
    return true;
  const cs_di& m = *jacobian->matrix;
  for (int k = 0; k < m.nz; ++k)
    if (m.i[k] == row)
      return true;
  return false;
}

}  // namespace

bool constantRowOutsideItsBounds(OptimizationProblem& problem) {
  const OptimizerDimensions& dimensions = problem.getDimensions();
  ConstraintRows rows(dimensions);
  if (!rows.read(problem))
    return false;
  const auto outsideAndConstant =
      [](const CsTripletMatrix* jacobian, unsigned count, const utils::Array<double>& values,
         const utils::Array<double>& lower, const utils::Array<double>& upper) {
        for (unsigned i = 0; i < count; ++i)
          if (relativelyOutside(values[i], lower[i], upper[i]) > kRelativeViolationMet &&
              !rowHasEntry(jacobian, static_cast<int>(i)))
            return true;
        return false;
      };
  return outsideAndConstant(dimensions.nonLinearJacobian.get(), rows.nonLinear, rows.values,
                            rows.lower, rows.upper) ||
         outsideAndConstant(dimensions.linearJacobian.get(), rows.linear, rows.linearValues,
                            rows.linearLower, rows.linearUpper);
}

bool exceedsFeasibilityTolerance(const ConstraintViolation& violation) {
  // Tighter than the feasibility tolerances solvers start with (Ipopt 1e-4
  // absolute, SNOPT and filterSQP 1e-6, SLSQP 1e-8 relative to bounds beyond
  // 1), far above round-off: the measure of a point that meets its bounds.
  return relativelyOutside(violation.value, violation.lowerBound, violation.upperBound) >
         kRelativeViolationMet;
}

std::string violationMessage(const ConstraintViolation& violation) {
  std::string message =
      "The largest constraint violation at the final point: " + violation.constraint + " is " +
      number(violation.value) + ", outside its bounds [" + number(violation.lowerBound) + ", " +
      number(violation.upperBound) + "] by " + number(violation.amount) + ". ";
  if (violation.moved)
    return message + "Decision variables move it (its Jacobian row is not zero).\n";
  message +=
      "No decision variable moves it (its Jacobian row is zero): what the input fixes decides "
      "it, and no optimizer can meet it.";
  if (violation.atStageStart)
    message +=
        " A path constraint holds at its stage's start too, where the start values fix it: set "
        "excludeZero on the constraint to leave that point out, or start inside its bounds.";
  return message + "\n";
}

std::optional<double> largestRelativeViolation(OptimizationProblem& problem) {
  const OptimizerDimensions& dimensions = problem.getDimensions();
  ConstraintRows rows(dimensions);
  if (!rows.read(problem))
    return std::nullopt;
  const unsigned nonLinear = rows.nonLinear;
  const unsigned linear = rows.linear;
  const utils::Array<double>&values = rows.values, &lower = rows.lower, &upper = rows.upper;
  const utils::Array<double>&linearValues = rows.linearValues, &linearLower = rows.linearLower,
                             &linearUpper = rows.linearUpper;
  double largest = 0.0;
  for (unsigned i = 0; i < nonLinear; ++i)
    largest = std::max(largest, relativelyOutside(values[i], lower[i], upper[i]));
  for (unsigned i = 0; i < linear; ++i)
    largest = std::max(largest, relativelyOutside(linearValues[i], linearLower[i], linearUpper[i]));
  return largest;
}

std::string metEveryConstraintMessage(double relative, const std::string& verdict) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", relative);
  const std::string met =
      "The final point meets every constraint: its largest violation, relative to the size of "
      "the bound (at least 1), is ";
  return met + text + "." + (verdict.empty() ? "" : " " + verdict) + "\n";
}
