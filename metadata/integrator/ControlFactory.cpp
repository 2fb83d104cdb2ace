/*
 * Builds Control objects from parameter input records. Piecewise records get one grid per grid
 * record; time-invariant records get a single constant grid spanning the first record's duration.
 * A continuous control with several records is first merged into runs, so any join that involves a
 * linear record becomes one linear grid; the built control is then split back at every given
 * record's end, and substitute parameters join the pieces. Controls are returned through Control's
 * copy constructor, which gives fresh grid objects and one original grid per current grid, so the
 * optimizer sees one grid per given record.
 */
#include "metadata/integrator/ControlFactory.hpp"

#include <memory>

#include "metadata/integrator/MetaDataException.hpp"

namespace {

// Accumulated durations closer than this to a merged record's end end it.
constexpr double runEndTolerance = 1e-12;

// Bounds for every parameter of a grid from per-parameter lists that may be
// shorter than the grid (merged continuous records keep their first record's
// lists); missing entries take the parameter's overall bounds.
void padBounds(std::vector<double>& bounds, std::size_t count, double fallback) {
  // The list only grows; a list longer than count is kept as it is. For example, with count 4 and
  // fallback -1, {0, 1} becomes {0, 1, -1, -1}.
  if (bounds.size() < count) bounds.resize(count, fallback);
}

} // namespace

std::vector<Control> ControlFactory::createControls(
    const std::vector<FactoryInput::ParameterInput>& inputs) {
  // Records that are of none of the handled types keep a default-constructed control, which has no
  // grids.
  std::vector<Control> controls(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const FactoryInput::ParameterInput& r = inputs[i];
    if (r.type == FactoryInput::PARAMETER_CONTROL ||
        r.type == FactoryInput::PARAMETER_CONTINUOUS_CONTROL) {
      controls[i] = createControl(r);
    } else if (r.type == FactoryInput::PARAMETER_TIME_INVARIANT) {
      controls[i] = createTimeInvariantControl(r);
    }
  }
  return controls;
}

Control ControlFactory::createControl(const FactoryInput::ParameterInput& r) {
  // A continuous control with one record needs no merging and is built like a piecewise control.
  if (r.type == FactoryInput::PARAMETER_CONTINUOUS_CONTROL && r.grids.size() > 1)
    return createContinuousControl(r);

  Control control;
  control.setEsoIndex(r.esoIndex);
  control.setLowerBound(r.lowerBound);
  control.setUpperBound(r.upperBound);
  control.setLowerScaling(r.lowerScaling);
  control.setUpperScaling(r.upperScaling);

  std::vector<std::shared_ptr<ParameterizationGrid>> grids;
  grids.reserve(r.grids.size());
  for (const FactoryInput::ParameterizationGridInput& g : r.grids) {
    const unsigned numIntervals =
        g.timePoints.empty() ? 0u : static_cast<unsigned>(g.timePoints.size() - 1);
    auto grid = std::make_shared<ParameterizationGrid>(numIntervals, g.approximation);
    // Per-grid lists are used when either of them is present; an empty one is then padded entirely
    // with the overall bound.
    if (g.lowerBounds.empty() && g.upperBounds.empty()) {
      grid->setAllParameterBounds(r.lowerBound, r.upperBound);
    } else {
      std::vector<double> lower = g.lowerBounds;
      std::vector<double> upper = g.upperBounds;
      padBounds(lower, grid->getNumParameters(), r.lowerBound);
      padBounds(upper, grid->getNumParameters(), r.upperBound);
      grid->setParameterBounds(lower, upper);
    }
    grid->setParameterScalings(r.lowerScaling, r.upperScaling);
    std::vector<double> values = g.values;
    grid->setParameterValues(values);
    std::vector<double> points = g.timePoints;
    grid->setGridPoints(points);
    grid->setPcresolution(g.pcresolution);
    grid->setLogger(logger);
    // A fixed grid loses sensitivities and decision variables before its duration parameter is
    // attached, so the duration keeps its own settings below.
    if (g.isFixed) {
      grid->disableSensitivities();
      grid->removeDecisionVariables();
    }
    auto duration = std::make_shared<DurationParameter>(g.duration);
    // The duration gets sensitivities and counts as a decision variable exactly when the record
    // marks it as free.
    duration->setWithSensitivity(g.hasFreeDuration);
    duration->setIsDecisionVariable(g.hasFreeDuration);
    duration->setLogger(logger);
    grid->setDurationParameter(duration);
    grids.push_back(grid);
  }
  control.setParameterizationGrids(grids);

  // The sensitivity type then overrides the grids' settings for the whole control.
  if (r.sensType == FactoryInput::SENSITIVITY_NONE) control.disableSensitivities();
  if (r.sensType == FactoryInput::SENSITIVITY_FRACTIONAL) control.removeDecisionVariables();
  control.setLogger(logger);
  // The copy constructor deep-copies the grids and rebuilds the original grids.
  return Control(control);
}

Control ControlFactory::createTimeInvariantControl(const FactoryInput::ParameterInput& r) {
  if (r.grids.empty()) {
    throw MetaDataException("time-invariant parameter of model variable " +
                            std::to_string(r.esoIndex) +
                            " has no grid record, so its duration is unknown; give it one "
                            "constant grid spanning the stage.");
  }
  Control control;
  control.setEsoIndex(r.esoIndex);
  control.setLowerScaling(r.lowerScaling);
  control.setUpperScaling(r.upperScaling);
  control.setLowerBound(r.lowerBound);
  control.setUpperBound(r.upperBound);

  // Always one interval with approximation type 1 and points {0, 1}, so the control holds a single
  // value.
  auto grid = std::make_shared<ParameterizationGrid>(1u, 1);
  std::vector<double> points = {0.0, 1.0};
  grid->setGridPoints(points);
  grid->setAllParameterBounds(r.lowerBound, r.upperBound);
  grid->setParameterScalings(r.lowerScaling, r.upperScaling);
  std::vector<double> values = {r.value};
  grid->setParameterValues(values);
  grid->setLogger(logger);

  // Only the first grid record's duration is used; its other fields are ignored, and the duration
  // is never free.
  auto duration = std::make_shared<DurationParameter>(r.grids.front().duration);
  duration->setWithSensitivity(false);
  duration->setIsDecisionVariable(false);
  duration->setLogger(logger);
  grid->setDurationParameter(duration);

  control.setParameterizationGrids({grid});
  control.setIsTimeInvariant(true);
  if (r.sensType == FactoryInput::SENSITIVITY_NONE) control.disableSensitivities();
  if (r.sensType == FactoryInput::SENSITIVITY_FRACTIONAL) control.removeDecisionVariables();
  control.setLogger(logger);
  return control;
}

FactoryInput::ParameterInput ControlFactory::mergeContinuousGrids(
    const FactoryInput::ParameterInput& r) {
  FactoryInput::ParameterInput merged = r;
  merged.type = FactoryInput::PARAMETER_CONTROL;
  merged.grids.clear();
  if (r.grids.empty()) return merged;
  merged.grids.push_back(r.grids.front());
  double acc = r.grids.front().duration;

  for (std::size_t k = 1; k < r.grids.size(); ++k) {
    FactoryInput::ParameterizationGridInput& last = merged.grids.back();
    const FactoryInput::ParameterizationGridInput& previous = r.grids[k - 1];
    const FactoryInput::ParameterizationGridInput& current = r.grids[k];
    const bool previousConstant = previous.approximation == 1;
    const bool currentConstant = current.approximation == 1;

    // Two constant records stay separate grids. The finished record is closed with its accumulated
    // duration, and the next record starts a new one.
    if (previousConstant && currentConstant) {
      last.duration = acc;
      merged.grids.push_back(current);
      acc = current.duration;
      continue;
    }

    // `last` absorbs the current record; the values join without a jump.
    last.approximation = 2;
    std::vector<double> values = last.values;
    std::vector<double> next = current.values;
    if (previousConstant) {
      // a constant stretch ends at its last value once more
      const bool startsRun = k < 2 || r.grids[k - 2].approximation == 1;
      // For example, a constant record with values {1, 2}, points {0, 0.5, 1} and duration 2,
      // followed by a linear record with values {2, 4}, points {0, 1} and duration 2, yields
      // values {1, 2, 2, 4}.
      if (startsRun && !values.empty()) values.push_back(values.back());
      if (!next.empty()) next.erase(next.begin());
    } else {
      // After a linear record, the merged record's last value is dropped so that the current
      // record's first value is not repeated.
      if (!values.empty()) values.pop_back();
      if (currentConstant && !next.empty()) next.push_back(next.back());
    }
    values.insert(values.end(), next.begin(), next.end());
    last.values = values;

    std::vector<double> points;
    // The last point is left out because the current record's first point maps onto the same time,
    // acc.
    for (std::size_t i = 0; i + 1 < last.timePoints.size(); ++i)
      points.push_back(last.timePoints[i] * acc);
    for (double t : current.timePoints) points.push_back(current.duration * t + acc);
    acc += current.duration;
    // Continuing the example: 0 and 1 from the first record plus 2 and 4 from the second, divided
    // by 4, give {0, 0.25, 0.5, 1}.
    for (double& t : points) t /= acc;
    if (!points.empty()) {
      points.front() = 0.0;
      points.back() = 1.0;
    }
    last.timePoints = points;
  }
  // The open record takes the duration accumulated since it was last started.
  merged.grids.back().duration = acc;
  return merged;
}

Control ControlFactory::createContinuousControl(const FactoryInput::ParameterInput& r) {
  const FactoryInput::ParameterInput merged = mergeContinuousGrids(r);
  Control control = createControl(merged);

  double acc = 0.0;
  std::size_t run = 0; // index of the merged record holding the current record
  for (std::size_t j = 0; j < r.grids.size(); ++j) {
    const FactoryInput::ParameterizationGridInput& given = r.grids[j];
    // 1. Grid j ends where the given record ends (splitting the merged grid
    //    when it is longer). The new durations are free.
    auto duration = std::make_shared<DurationParameter>(given.duration);
    // Grid j is cut so that it lasts the given record's duration, with a new duration parameter.
    // The remainder becomes grid j + 1 for the next record.
    control.replaceGridDurationParameter(duration, static_cast<unsigned>(j));
    std::shared_ptr<ParameterizationGrid> grid =
        control.getParameterizationGrid(static_cast<unsigned>(j));
    // The loop stops if splitting produced fewer grids than there are records.
    if (!grid) break;
    std::vector<std::shared_ptr<ControlParameter>> parameters = grid->getParameters();
    acc += given.duration;

    const double runDuration = run < merged.grids.size() ? merged.grids[run].duration : 0.0;
    // A record ends its merged run once the elapsed time reaches the run's duration, within
    // runEndTolerance.
    if (acc >= runDuration - runEndTolerance) {
      // Last record of its merged run. A constant record that ends a linear
      // run drops the substitute made at the join.
      if (given.approximation != grid->getApproximationType() && !parameters.empty())
        parameters.erase(parameters.begin());
      acc = 0.0;
      ++run;
    } else if (given.approximation == 1 && !parameters.empty()) {
      // A constant record inside a run: the next grid starts at its last value.
      parameters.pop_back();
      std::shared_ptr<ParameterizationGrid> nextGrid =
          control.getParameterizationGrid(static_cast<unsigned>(j + 1));
      if (nextGrid && !parameters.empty()) {
        std::vector<std::shared_ptr<ControlParameter>> nextParameters = nextGrid->getParameters();
        auto join =
            std::make_shared<SubstituteParameter>(parameters.back(), parameters.back(), 1.0);
        if (nextParameters.empty())
          nextParameters.push_back(join);
        else
          nextParameters.front() = join;
        nextGrid->setParameters(nextParameters);
      }
    }
    // Each grid takes back the approximation type of its own record, undoing the linear type set
    // by the merge.
    grid->setApproximationType(given.approximation);
    grid->setParameters(parameters);
  }
  // The points are recomputed from the split grids; no extra points are passed, so no
  // near-duplicates are merged.
  control.calculateGridPoints({});
  // Copying gives one original grid per split grid, that is, one per given record.
  return Control(control);
}
