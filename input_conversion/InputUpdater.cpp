#include "input_conversion/InputUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "input_conversion/ConstraintPoints.hpp"

namespace {

using FactoryInput::IntegratorMetaDataInput;
using FactoryInput::OptimizerMetaDataInput;
using FactoryInput::ParameterizationGridInput;

// The stage records of a container and the result stages they pair with: a
// container without stages is itself the one stage and pairs with the first
// result stage. A result with fewer stages than the input cannot be applied.
template <class Container, class Part, class Update>
Container updateStages(const Container& container,
                       const std::vector<TevoOutput::StageOutput>& stages, Part part,
                       Update update) {
  const std::size_t needed = container.stages.empty() ? 1 : container.stages.size();
  if (stages.size() < needed) {
    throw std::invalid_argument("The result holds " + std::to_string(stages.size()) +
                                " stages, but the input it should update has " +
                                std::to_string(needed) +
                                ". Only the result of a run of this input can update it.");
  }
  if (container.stages.empty()) return update(container, part(stages.front()));
  Container updated = container;
  for (std::size_t i = 0; i < container.stages.size(); ++i)
    updated.stages[i] = update(container.stages[i], part(stages[i]));
  return updated;
}

bool lists(const std::vector<int>& esoIndices, int esoIndex) {
  return std::find(esoIndices.begin(), esoIndices.end(), esoIndex) != esoIndices.end();
}

// Whether the boundary at stage time `boundary` lies strictly inside one of
// the intervals of `grid`, which starts at stage time `gridStart`. The
// decision is the integration metadata's when it splits a grid: the split
// lies on the last grid point at or before it (within the tolerance) unless
// its relative position in the interval after that point exceeds the
// tolerance.
bool liesInsideAnInterval(const ParameterizationGridInput& grid, double gridStart,
                          double boundary) {
  constexpr double tolerance = InputUpdater::kBoundaryTolerance;
  if (!(grid.duration > 0.0)) return false;
  const double r = (boundary - gridStart) / grid.duration;
  const std::vector<double>& points = grid.timePoints;
  std::size_t j = points.size();
  for (std::size_t k = 0; k < points.size() && points[k] <= r + tolerance; ++k) j = k;
  if (j == points.size() || j + 1 == points.size()) return false;
  const double width = points[j + 1] - points[j];
  return width > 0.0 && (r - points[j]) / width > tolerance;
}

// Every control of `stage` whose kind is PARAMETER_CONTROL becomes a
// continuous control.
void makeControlsContinuous(IntegratorMetaDataInput& stage) {
  for (FactoryInput::ParameterInput& control : stage.controls)
    if (control.type == FactoryInput::PARAMETER_CONTROL)
      control.type = FactoryInput::PARAMETER_CONTINUOUS_CONTROL;
}

// The stages of `integrator` whose optimizer stage asks for continuous
// grids get continuous controls.
void applyContinuousGrids(IntegratorMetaDataInput& integrator,
                          const OptimizerMetaDataInput& optimizer) {
  if (optimizer.stages.empty()) {
    if (optimizer.createContinuousGrids && integrator.stages.empty())
      makeControlsContinuous(integrator);
    return;
  }
  const std::size_t n = std::min(optimizer.stages.size(), integrator.stages.size());
  for (std::size_t i = 0; i < n; ++i)
    if (optimizer.stages[i].createContinuousGrids) makeControlsContinuous(integrator.stages[i]);
}

}  // namespace

FactoryInput::Input InputUpdater::updateInput(const FactoryInput::Input& input,
                                              const TevoOutput::Output& output) const {
  FactoryInput::Input updated = input;
  switch (input.problemType) {
    case FactoryInput::PROBLEM_SIMULATION:
      updated.integratorInput.integratorMetaData =
          updateIntegratorMetaDataInput(input.integratorInput.integratorMetaData, output.stages);
      break;
    case FactoryInput::PROBLEM_OPTIMIZATION: {
      const FactoryInput::OptimizerInput& optimizer = input.optimizerInput;
      IntegratorMetaDataInput integrator = optimizer.integratorInput.integratorMetaData;
      applyContinuousGrids(integrator, optimizer.optimizerMetaData);
      updated.optimizerInput.integratorInput.integratorMetaData =
          updateIntegratorMetaDataInput(integrator, output.stages);
      updated.optimizerInput.optimizerMetaData =
          updateOptimizerMetaDataInput(optimizer.optimizerMetaData, output.stages);
      break;
    }
    default:
      break;
  }
  return updated;
}

FactoryInput::Input InputUpdater::setInitialValuesFromSimulation(
    const FactoryInput::Input& input, const TevoOutput::Output& simulation) const {
  FactoryInput::Input updated = input;
  std::vector<IntegratorMetaDataInput>& stages =
      updated.optimizerInput.integratorInput.integratorMetaData.stages;
  const std::size_t n = std::min(stages.size(), simulation.stages.size());
  // The first stage starts from the user's values; the simulation started
  // there too.
  for (std::size_t i = 1; i < n; ++i) {
    const std::vector<TevoOutput::StateOutput>& states = simulation.stages[i].integrator.states;
    for (FactoryInput::ParameterInput& initial : stages[i].initialValues) {
      const auto state =
          std::find_if(states.begin(), states.end(), [&](const TevoOutput::StateOutput& s) {
            return s.esoIndex == initial.esoIndex;
          });
      if (state != states.end() && !state->grid.values.empty())
        initial.value = state->grid.values.front();
    }
  }
  return updated;
}

IntegratorMetaDataInput InputUpdater::updateIntegratorMetaDataInput(
    const IntegratorMetaDataInput& container,
    const std::vector<TevoOutput::StageOutput>& stages) const {
  return updateStages(
      container, stages,
      [](const TevoOutput::StageOutput& stage) -> const TevoOutput::IntegratorStageOutput& {
        return stage.integrator;
      },
      [this](const IntegratorMetaDataInput& stage, const TevoOutput::IntegratorStageOutput& out) {
        return updateIntegratorStageInput(stage, out);
      });
}

IntegratorMetaDataInput InputUpdater::updateIntegratorStageInput(
    const IntegratorMetaDataInput& stage, const TevoOutput::IntegratorStageOutput& output) const {
  if (output.durations.empty()) {
    throw std::invalid_argument(
        "The stage result holds no duration record; only the result of a run of this input can "
        "update it.");
  }
  IntegratorMetaDataInput updated = stage;
  const TevoOutput::ParameterOutput& duration = output.durations.front();

  // 1. The stage duration.
  updated.duration = updateParameterInput(stage.duration, duration, {});

  // 2. The initial values: a later stage's list also carries the initial
  // values of earlier stages after its own, so only the first n records are
  // this stage's.
  const std::size_t n = std::min(stage.initialValues.size(), output.initialValues.size());
  for (FactoryInput::ParameterInput& initial : updated.initialValues) {
    const auto end = output.initialValues.begin() + static_cast<std::ptrdiff_t>(n);
    const auto record = std::find_if(
        output.initialValues.begin(), end,
        [&](const TevoOutput::ParameterOutput& r) { return r.esoIndex == initial.esoIndex; });
    if (record != end) initial = updateParameterInput(initial, *record, {});
  }

  // 3.-4. The controls, each joined back from its pieces.
  const GridBoundaries boundaries = collectGridBoundaries(stage);
  // The stage's own records come first; a record a chain carries in from an
  // earlier stage keeps the index of that stage's model, which may be the
  // index of another control here.
  for (std::size_t c = 0; c < stage.controls.size(); ++c) {
    const auto record = std::find_if(output.parameters.begin(), output.parameters.end(),
                                     [&](const TevoOutput::ParameterOutput& r) {
                                       return r.esoIndex == stage.controls[c].esoIndex;
                                     });
    if (record != output.parameters.end())
      updated.controls[c] = updateParameterInput(stage.controls[c], *record, boundaries);
  }

  // 5.-6. The user grid. Without controls the stage is one segment whose
  // points keep their normalised times whatever its new duration.
  if (stage.controls.empty() || output.parameters.empty() || boundaries.empty()) return updated;
  const double oldDuration = stage.duration.value;
  const double newDuration = duration.value;
  // A point at the stage end must not fall past the last boundary through
  // rounding in the sum of the grid durations.
  const double tolerance = kBoundaryTolerance * std::max(1.0, std::fabs(oldDuration));
  std::vector<double> points = stage.userGrid;
  std::sort(points.begin(), points.end());
  // The relative position of every point within its segment, per segment.
  std::vector<std::vector<double>> segments(boundaries.size());
  for (double u : points) {
    const double t = u * oldDuration;
    double start = 0.0;
    std::size_t k = 0;
    for (auto b = boundaries.begin(); b != boundaries.end(); ++b, ++k) {
      if (b->first >= t - tolerance) {
        const double width = b->first - start;
        const double r = width > 0.0 ? (t - start) / width : 1.0;
        segments[k].push_back(std::min(1.0, std::max(0.0, r)));
        break;
      }
      start = b->first;
    }
  }
  const std::vector<double> ends = cumulativeGridDurations(output.parameters.front().grids);
  updated.userGrid.clear();
  for (std::size_t k = 0; k < segments.size() && k < ends.size(); ++k) {
    const double start = k == 0 ? 0.0 : ends[k - 1];
    for (double r : segments[k])
      updated.userGrid.push_back(((ends[k] - start) * r + start) / newDuration);
  }
  return updated;
}

FactoryInput::ParameterInput InputUpdater::updateParameterInput(
    const FactoryInput::ParameterInput& parameter, const TevoOutput::ParameterOutput& record,
    GridBoundaries boundaries) const {
  FactoryInput::ParameterInput updated = parameter;
  updated.value = record.value;
  if (!parameter.grids.empty()) {
    updated.grids =
        updateGrids(parameter.grids, record.grids, std::move(boundaries), parameter.esoIndex,
                    parameter.type == FactoryInput::PARAMETER_CONTINUOUS_CONTROL);
  }
  return updated;
}

std::vector<ParameterizationGridInput> InputUpdater::updateGrids(
    const std::vector<ParameterizationGridInput>& grids,
    const std::vector<TevoOutput::ParameterGridOutput>& pieces, GridBoundaries boundaries,
    int esoIndex, bool continuous) const {
  const auto shapeError = [&](const std::string& what) {
    return std::invalid_argument("The result's grid pieces of the control of model variable " +
                                 std::to_string(esoIndex) + " " + what + "; only the result of a " +
                                 "run of this input can update it.");
  };
  std::vector<ParameterizationGridInput> result = grids;
  for (ParameterizationGridInput& grid : result) {
    grid.timePoints.clear();
    grid.values.clear();
  }

  // 1.
  std::size_t g = 0;             // the grid the current piece belongs to
  double s = 0.0;                // its new duration so far
  bool firstPiece = true;        // the current piece starts grid g
  double gridStart = 0.0;        // grid g's start in the input (stage time)
  double pieceStart = 0.0;       // the boundary the current piece starts at
  auto cursor = boundaries.cbegin();
  // 2.
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const TevoOutput::ParameterGridOutput& q = pieces[k];
    if (g == result.size()) throw shapeError("reach past its last grid");
    ParameterizationGridInput& grid = result[g];
    // 2.1 The end point is the start of the next piece (or added when the
    // grid is complete).
    std::vector<double> values = q.values;
    std::vector<double> points = q.timePoints;
    const bool linear = !q.values.empty() && q.values.size() == q.timePoints.size();
    if (linear) values.pop_back();
    if (!points.empty()) points.pop_back();
    // 2.2 A piece that continues the grid after a split strictly inside
    // one of its intervals starts with a point that is no grid point (and,
    // piecewise constant, repeats that interval's value). A split on a grid
    // point starts the piece with that grid point, which stays.
    const bool keepStart = continuous || firstPiece ||
                           !liesInsideAnInterval(grids[g], gridStart, pieceStart);
    firstPiece = false;
    if (!keepStart) {
      if (!values.empty()) values.erase(values.begin());
      if (!points.empty()) points.erase(points.begin());
    }
    // 2.3
    grid.values.insert(grid.values.end(), values.begin(), values.end());
    for (double t : points) grid.timePoints.push_back(t * q.duration + s);
    s += q.duration;
    grid.duration = s;
    // 2.4-2.5 The boundary at the piece's end. The last piece ends every
    // grid, also when the boundaries ran out early.
    const bool endsGrid =
        (cursor != boundaries.cend() && lists(cursor->second, esoIndex)) || k + 1 == pieces.size();
    if (cursor != boundaries.cend()) {
      pieceStart = cursor->first;
      ++cursor;
    }
    if (endsGrid) {
      if (s > 0.0)
        for (double& t : grid.timePoints) t /= s;
      grid.timePoints.push_back(1.0);
      if (linear) grid.values.push_back(q.values.back());
      gridStart += grids[g].duration;
      ++g;
      s = 0.0;
      firstPiece = true;
    }
  }
  if (g != result.size())
    throw shapeError("end in its grid " + std::to_string(g) + " of " +
                     std::to_string(result.size()));
  return result;
}

InputUpdater::GridBoundaries InputUpdater::collectGridBoundaries(
    const IntegratorMetaDataInput& stage) const {
  // Every grid end of every control, in control order.
  struct End {
    double time;
    int esoIndex;
  };
  std::vector<End> ends;
  for (const FactoryInput::ParameterInput& control : stage.controls) {
    double e = 0.0;
    for (const ParameterizationGridInput& grid : control.grids) {
      e += grid.duration;
      ends.push_back({e, control.esoIndex});
    }
  }
  // As the integration metadata merges its interval boundaries: sorted, a
  // run of ends each closer than the tolerance to the next is one boundary,
  // at the last of them.
  std::vector<double> times;
  times.reserve(ends.size());
  for (const End& end : ends) times.push_back(end.time);
  std::sort(times.begin(), times.end());
  std::vector<double> keys;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (i + 1 == times.size() || !(std::fabs(times[i + 1] - times[i]) < kBoundaryTolerance))
      keys.push_back(times[i]);

  GridBoundaries boundaries;
  for (double key : keys) boundaries[key];
  // Each end belongs to the first boundary at or after it; the lists keep
  // the control order.
  for (const End& end : ends) {
    const auto key = std::lower_bound(keys.begin(), keys.end(), end.time);
    if (key != keys.end()) boundaries[*key].push_back(end.esoIndex);
  }
  return boundaries;
}

std::vector<double> InputUpdater::cumulativeGridDurations(
    const std::vector<TevoOutput::ParameterGridOutput>& grids) const {
  std::vector<double> sums;
  sums.reserve(grids.size());
  double sum = 0.0;
  for (const TevoOutput::ParameterGridOutput& grid : grids) {
    sum += grid.duration;
    sums.push_back(sum);
  }
  return sums;
}

OptimizerMetaDataInput InputUpdater::updateOptimizerMetaDataInput(
    const OptimizerMetaDataInput& container,
    const std::vector<TevoOutput::StageOutput>& stages) const {
  return updateStages(
      container, stages,
      [](const TevoOutput::StageOutput& stage) -> const TevoOutput::OptimizerStageOutput& {
        return stage.optimizer;
      },
      [this](const OptimizerMetaDataInput& stage, const TevoOutput::OptimizerStageOutput& out) {
        return updateOptimizerStageInput(stage, out);
      });
}

OptimizerMetaDataInput InputUpdater::updateOptimizerStageInput(
    const OptimizerMetaDataInput& stage, const TevoOutput::OptimizerStageOutput& output) const {
  OptimizerMetaDataInput updated = stage;
  updated.objective.lagrangeMultiplier = output.objective.lagrangeMultiplier;
  for (FactoryInput::ConstraintInput& c : updated.constraints) {
    c.lagrangeMultiplierVector.clear();
    for (const TevoOutput::ConstraintOutput& q : output.nonlinearConstraints) {
      if (q.esoIndex != c.esoIndex) continue;
      const std::optional<bool> owns = constraintOwnsPoint(c.type, c.timePoint, q.time);
      if (!owns) throw std::invalid_argument("unknown constraint type given.");
      if (!*owns) continue;
      // A PATH constraint takes the multipliers of all its points, in the
      // result's order; the others that of their one point.
      if (c.type == FactoryInput::PATH)
        c.lagrangeMultiplierVector.push_back(q.lagrangeMultiplier);
      else
        c.lagrangeMultiplier = q.lagrangeMultiplier;
    }
  }
  return updated;
}
