// Splitting of a control's grids at the stage's interval boundaries, so that
// every grid lies on exactly one interval and shares that interval's
// DurationParameter. The profile does not change: a split point inside an
// interval becomes a SubstituteParameter tied to its neighbours.

#include <cmath>

#include "metadata/integrator/Control.hpp"
#include "metadata/integrator/GridPointTolerance.hpp"

void Control::replaceGridDurationParameter(const std::shared_ptr<DurationParameter>& d,
                                           unsigned i) {
  if (i >= parameterizationGrids.size()) return;
  const std::shared_ptr<ParameterizationGrid>& grid = parameterizationGrids[i];
  const double duration = grid->getDuration();
  if (std::fabs(duration - d->getValue()) < kGridPointTolerance) {
    // A free duration of the grid makes the interval's duration free.
    const std::shared_ptr<DurationParameter> old = grid->getDurationParameter();
    d->setWithSensitivity(d->getWithSensitivity() || old->getWithSensitivity());
    d->setIsDecisionVariable(d->getIsDecisionVariable() || old->getIsDecisionVariable());
    grid->setDurationParameter(d);
  } else {
    splitGrid(d, i);
  }
}

void Control::splitGrid(const std::shared_ptr<DurationParameter>& d, unsigned i) {
  const double b = d->getValue();
  std::shared_ptr<ParameterizationGrid> grid = parameterizationGrids[i];
  const double duration = grid->getDuration();

  std::vector<double> firstPoints, secondPoints;
  double w = 0.0;
  splitGridPoints(firstPoints, secondPoints, i, b, w);
  std::vector<std::shared_ptr<ControlParameter>> firstParameters, secondParameters;
  splitGridParameters(firstParameters, secondParameters, i,
                      static_cast<unsigned>(firstPoints.size()), w);

  // The remainder carries the flags of the old duration on to the next
  // interval; d's own flags are not merged here.
  const std::shared_ptr<DurationParameter> old = grid->getDurationParameter();
  const bool oldIsDecisionVariable = old->getIsDecisionVariable();
  const bool oldWithSensitivity = old->getWithSensitivity();

  grid->setDurationParameter(d);
  grid->setGridPoints(firstPoints);
  grid->setParameters(firstParameters);

  auto rest = std::make_shared<ParameterizationGrid>();
  rest->setLogger(logger);
  rest->setApproximationType(grid->getApproximationType());
  rest->setGridPoints(secondPoints);
  rest->setParameters(secondParameters);
  auto restDuration = std::make_shared<DurationParameter>(duration - b);
  restDuration->setIsDecisionVariable(oldIsDecisionVariable);
  restDuration->setWithSensitivity(oldWithSensitivity);
  rest->setDurationParameter(restDuration);
  parameterizationGrids.insert(parameterizationGrids.begin() + i + 1, rest);

  // Record the new part in the original grid that holds the split point.
  const double splitPoint = gridStart(i) + b;
  double total = 0.0;
  for (std::size_t k = 0; k < originalGrids.size(); ++k) {
    total += originalGrids[k]->getDuration();
    if (total > splitPoint) {
      originalGrids[k]->addPart(static_cast<int>(i), grid, rest);
      for (std::size_t later = k + 1; later < originalGrids.size(); ++later)
        originalGrids[later]->shiftPartIndices();
      break;
    }
  }
  for (const auto& original : originalGrids) original->updateFromParts();
}

void Control::splitGridPoints(std::vector<double>& first, std::vector<double>& second,
                              unsigned i, double b, double& w) const {
  const std::shared_ptr<ParameterizationGrid>& grid = parameterizationGrids[i];
  const double D = grid->getDuration();
  const std::vector<double> points = grid->getGridPoints();
  first.assign(1, 0.0);
  second.assign(1, 0.0);
  // in time units from the grid's start
  for (std::size_t k = 1; k < points.size(); ++k) {
    if (points[k] <= b / D + kGridPointTolerance)
      first.push_back(points[k] * D);
    else
      second.push_back(points[k] * D);
  }
  // relative position of b between the last point at or before it and the next
  const double lastBefore = first.back();
  w = second.size() > 1 ? (b - lastBefore) / (second[1] - lastBefore) : 0.0;

  for (std::size_t k = 1; k < first.size(); ++k) first[k] /= b;
  for (std::size_t k = 1; k < second.size(); ++k) second[k] = (second[k] - b) / (D - b);
  if (first.back() + kGridPointTolerance > 1.0) first.pop_back();
  first.push_back(1.0);
  second.back() = 1.0;
}

void Control::splitGridParameters(std::vector<std::shared_ptr<ControlParameter>>& first,
                                  std::vector<std::shared_ptr<ControlParameter>>& second,
                                  unsigned i, unsigned c, double w) const {
  const std::shared_ptr<ParameterizationGrid>& grid = parameterizationGrids[i];
  const std::vector<std::shared_ptr<ControlParameter>> q = grid->getParameters();
  const std::size_t n = q.size();
  const std::size_t m = std::min<std::size_t>(n, c > 0 ? c - 1 : 0);
  first.assign(q.begin(), q.begin() + m);
  second.assign(q.begin() + m, q.end());

  if (grid->getApproximationType() == 2) {
    // the parameter at the split point belongs to both parts
    if (m < n) first.push_back(q[m]);
    // (The guards only catch split durations outside the grid.)
    if (w <= kGridPointTolerance) {
      if (second.size() < 2 || first.empty()) return;
      second[0] = std::make_shared<SubstituteParameter>(first.back(), second[1], 1.0 - w);
    } else {
      if (second.empty() || first.size() < 2 || c < 2) return;
      second.insert(second.begin(), q[c - 2]);
      const std::shared_ptr<ControlParameter> beforeSplit = first[first.size() - 2];
      first.back() = std::make_shared<SubstituteParameter>(second[1], beforeSplit, w);
      second[0] = std::make_shared<SubstituteParameter>(beforeSplit, second[1], 1.0 - w);
    }
  } else if (w > kGridPointTolerance && !first.empty()) {
    // the interval holding b continues in the second part with the same value
    second.insert(second.begin(),
                  std::make_shared<SubstituteParameter>(first.back(), first.back(), 1.0));
  }
}
