#include "metadata/integrator/IntegratorMetaDataFactory.hpp"

#include <algorithm>
#include <set>

namespace {

// Stage-grid points closer than this to their predecessor are one point.
constexpr double stageGridTolerance = 1e-12;

} // namespace

void IntegratorMetaDataFactory::calculateStageGridPoints(const std::vector<Control>& controls,
                                                         double stageDuration,
                                                         std::vector<double> userGrid) {
  if (stageGrids.empty()) stageGrids.emplace_back();
  std::set<double> controlPoints;
  for (const Control& control : controls)
    for (double t : control.getControlGridPoints()) controlPoints.insert(t);

  std::vector<double> points;
  points.reserve(controlPoints.size() + userGrid.size());
  for (double t : controlPoints) points.push_back(t / stageDuration);
  points.insert(points.end(), userGrid.begin(), userGrid.end());
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());

  // Compare each value with its predecessor in the list before removal.
  std::vector<double> kept;
  kept.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && points[i] - points[i - 1] < stageGridTolerance) continue;
    kept.push_back(points[i]);
  }
  stageGrids.front() = kept;
}

std::vector<std::vector<double>> IntegratorMetaDataFactory::getStageGrids() const {
  return stageGrids;
}
