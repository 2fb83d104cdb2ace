/*
 * Measures how far the state trajectories of one stage leave the bounds of its path constraints.
 * The constraint list is read once for the esoIndex of each PATH constraint and once for its
 * bounds. For each index the first trajectory with that esoIndex is used: each point after the
 * first adds its excess times the step back to the previous point, and the largest excess of each
 * side is kept with its normalised time. violationTimes then reports the nonzero times of those
 * two largest excesses.
 */
#include "driver/adaptation/PathConstraintViolation.hpp"

#include <algorithm>
#include <string>

#include "tevo/Logger.hpp"

namespace {

constexpr int kMainChannel = 0;
constexpr int kErrorLevel = 3;

// Nothing is printed without a logger.
void warn(const std::shared_ptr<Logger>& logger, const std::string& message) {
  if (logger) {
    logger->print(kMainChannel, kErrorLevel, message);
  }
}

const TevoOutput::StateOutput* findTrajectory(
    const std::vector<TevoOutput::StateOutput>& trajectories, int esoIndex) {
  for (const TevoOutput::StateOutput& trajectory : trajectories) {
    if (trajectory.esoIndex == esoIndex) {
      return &trajectory;
    }
  }
  return nullptr;
}

// Adds the excess x at point k of a trajectory to the sum and to the
// largest excess of its side.
void addExcess(double x, const std::vector<double>& t, std::size_t k, double& sum,
               double& largest, double& largestTime) {
  // Example: t = {0, 1, 3}, upper bound 5 and value 7 at k = 2 add 2 * (3 - 1) = 4; if 2 is the
  // largest, its time is 3 / 3 = 1.
  sum += x * (t[k] - t[k - 1]);
  if (x > largest) {
    largest = x;
    // With a last time of 0 the time is stored as 0, which violationTimes treats as no excess.
    largestTime = t.back() != 0.0 ? t[k] / t.back() : 0.0;
  }
}

} // namespace

std::set<double> StageViolation::violationTimes() const {
  std::set<double> times;
  if (upperExcessTime != 0.0) {
    times.insert(upperExcessTime);
  }
  if (lowerExcessTime != 0.0) {
    times.insert(lowerExcessTime);
  }
  return times;
}

std::vector<int> collectPathConstraintIndices(
    const std::vector<FactoryInput::ConstraintInput>& constraints) {
  std::vector<int> indices;
  for (const FactoryInput::ConstraintInput& constraint : constraints) {
    if (constraint.type == FactoryInput::PATH) {
      indices.push_back(constraint.esoIndex);
    }
  }
  return indices;
}

std::map<unsigned int, std::vector<double>> collectPathConstraintBounds(
    const std::vector<FactoryInput::ConstraintInput>& constraints) {
  std::map<unsigned int, std::vector<double>> bounds;
  for (const FactoryInput::ConstraintInput& constraint : constraints) {
    if (constraint.type == FactoryInput::PATH) {
      bounds[static_cast<unsigned>(constraint.esoIndex)] = {constraint.lowerBound,
                                                            constraint.upperBound};
    }
  }
  return bounds;
}

StageViolation measurePathConstraintViolation(
    const std::vector<TevoOutput::StateOutput>& trajectories,
    const std::vector<FactoryInput::ConstraintInput>& constraints, unsigned stageIndex,
    const std::shared_ptr<Logger>& logger) {
  StageViolation violation;
  const std::vector<int> indices = collectPathConstraintIndices(constraints);
  if (indices.empty()) {
    return violation;
  }
  // Stages counted from 1, as the user counts them.
  const std::string stage = "stage " + std::to_string(stageIndex + 1);
  if (trajectories.empty()) {
    warn(logger, "Intermediate constraint check: " + stage +
                     " has no state trajectories; its path constraints are not checked.\n");
    return violation;
  }
  std::map<unsigned int, std::vector<double>> bounds = collectPathConstraintBounds(constraints);
  for (int e : indices) {
    const TevoOutput::StateOutput* trajectory = findTrajectory(trajectories, e);
    if (!trajectory) {
      warn(logger, "Intermediate constraint check: " + stage +
                       " has no trajectory of the path-constrained variable with index " +
                       std::to_string(e) + "; its path constraint is not checked.\n");
      continue;
    }
    const std::vector<double>& t = trajectory->grid.timePoints;
    const std::vector<double>& v = trajectory->grid.values;
    // Both lookups find an entry, since each index belongs to a PATH constraint that also stored
    // its bounds.
    const double lower = bounds[static_cast<unsigned>(e)][0];
    const double upper = bounds[static_cast<unsigned>(e)][1];
    // Only points present in both the time and the value lists are examined.
    const std::size_t count = std::min(t.size(), v.size());
    for (std::size_t k = 1; k < count; ++k) {
      // A value equal to a bound adds nothing; if lower exceeds upper, one point can add to both
      // sides.
      if (lower > v[k]) {
        addExcess(lower - v[k], t, k, violation.sum, violation.largestLowerExcess,
                  violation.lowerExcessTime);
      }
      if (v[k] > upper) {
        addExcess(v[k] - upper, t, k, violation.sum, violation.largestUpperExcess,
                  violation.upperExcessTime);
      }
    }
  }
  return violation;
}
