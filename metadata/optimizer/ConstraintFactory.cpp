#include "metadata/optimizer/ConstraintFactory.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "metadata/optimizer/OptimizerScaling.hpp"

namespace {

// Two records name the same time when they are closer than this.
constexpr double coincidenceTolerance = 1e-12;

// One record per point of the stage grid, with the start multiplier of that
// point; without the first point when the record excludes it.
void expandPathRecord(const FactoryInput::ConstraintInput& record,
                      const std::vector<double>& stageGrid,
                      std::vector<FactoryInput::ConstraintInput>& out) {
  const std::size_t n = stageGrid.size();
  std::vector<double> multipliers = record.lagrangeMultiplierVector;
  // A vector for the points after the first one lines up with the grid once
  // the first point gets a 0.
  if (record.excludeZero && multipliers.size() < n)
    multipliers.insert(multipliers.begin(), 0.0);
  const bool perPoint = !record.lagrangeMultiplierVector.empty();
  for (std::size_t i = record.excludeZero ? 1 : 0; i < n; ++i) {
    FactoryInput::ConstraintInput copy = record;
    copy.timePoint = stageGrid[i];
    // A vector one entry short (InputConverter::createConstraintInput lets
    // through one per stage-grid interval) leaves the last point without a
    // start multiplier: it starts from 0.
    if (perPoint)
      copy.lagrangeMultiplier = i < multipliers.size() ? multipliers[i] : 0.0;
    out.push_back(std::move(copy));
  }
}

}  // namespace

StatePointConstraint ConstraintFactory::createStatePointConstraint(
    const FactoryInput::ConstraintInput& record) {
  StatePointConstraint constraint;
  constraint.setEsoIndex(record.esoIndex);
  constraint.setLowerBound(record.lowerBound);
  constraint.setUpperBound(record.upperBound);
  constraint.setLowerScaling(record.lowerScaling);
  constraint.setUpperScaling(record.upperScaling);
  constraint.setTime(record.type == FactoryInput::ENDPOINT ? 1.0 : record.timePoint);
  constraint.setLagrangeMultiplier(record.lagrangeMultiplier);
  std::ostringstream what;
  what << "the constraint on model variable " << record.esoIndex << " at normalised stage time "
       << constraint.getTime();
  requireUsableScaling(constraint.getScaling(), what.str());
  constraint.setLogger(logger);
  return constraint;
}

std::vector<StatePointConstraint> ConstraintFactory::createConstraints(
    const std::vector<FactoryInput::ConstraintInput>& records,
    const std::vector<double>& stageGrid) {
  // 1. Working list: path records expanded, end points moved to the end.
  std::vector<FactoryInput::ConstraintInput> working;
  working.reserve(records.size());
  for (const FactoryInput::ConstraintInput& record : records) {
    if (record.type == FactoryInput::PATH) {
      expandPathRecord(record, stageGrid, working);
      continue;
    }
    working.push_back(record);
    if (record.type == FactoryInput::ENDPOINT)
      working.back().timePoint = 1.0;
  }
  // 2. One record per variable and time.
  mergeCoincidentConstraints(working);
  // 3. By time; a stable sort keeps the record order among equal times.
  std::stable_sort(
      working.begin(), working.end(),
      [](const FactoryInput::ConstraintInput& a, const FactoryInput::ConstraintInput& b) {
        return a.timePoint < b.timePoint;
      });
  // 4.
  std::vector<StatePointConstraint> constraints;
  constraints.reserve(working.size());
  for (const FactoryInput::ConstraintInput& record : working)
    constraints.push_back(createStatePointConstraint(record));
  return constraints;
}

void ConstraintFactory::mergeCoincidentConstraints(
    std::vector<FactoryInput::ConstraintInput>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::size_t j = i + 1;
    while (j < records.size()) {
      FactoryInput::ConstraintInput& a = records[i];
      FactoryInput::ConstraintInput& b = records[j];
      if (a.esoIndex != b.esoIndex ||
          !(std::fabs(a.timePoint - b.timePoint) < coincidenceTolerance)) {
        ++j;
        continue;
      }
      // The PATH record survives with its type, flag and multiplier vector.
      if (b.type == FactoryInput::PATH)
        std::swap(a, b);
      a.lowerBound = std::max(a.lowerBound, b.lowerBound);
      a.upperBound = std::min(a.upperBound, b.upperBound);
      if (std::fabs(b.lagrangeMultiplier) > std::fabs(a.lagrangeMultiplier))
        a.lagrangeMultiplier = b.lagrangeMultiplier;
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
}
