// How far the path constraints of a stage are violated along a trajectory:
// the measure of the intermediate constraint check of the iterative runs.
//
// The optimizer enforces a path constraint only at the stage's constraint
// points. On a finer trajectory the excess over a bound is integrated with
// the right-hand value on each step,
//   sum over points k >= 1 of excess(t_k) * (t_k - t_(k-1)),
// in the time unit of the trajectory, over every path constraint (the first
// point of a trajectory is not examined).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "metadata/integrator/StageOutput.hpp"
#include "metadata/optimizer/FactoryInputConstraint.hpp"

class Logger;

// The excess of the path constraints of one stage.
struct StageViolation {
  double sum = 0.0; // the integrated excess
  // The largest excess over a lower and over an upper bound, each with its
  // time normalised by the last time of its trajectory; 0 while there is none.
  double largestLowerExcess = 0.0;
  double lowerExcessTime = 0.0;
  double largestUpperExcess = 0.0;
  double upperExcessTime = 0.0;

  // The times of the largest upper and lower excess that are not 0.
  std::set<double> violationTimes() const;
};

// The esoIndex of every PATH constraint, in list order (a variable with two
// path constraints is listed twice).
std::vector<int> collectPathConstraintIndices(
    const std::vector<FactoryInput::ConstraintInput>& constraints);

// For every PATH constraint, in order: its esoIndex -> {lowerBound,
// upperBound}; of two on one variable the later one's bounds remain.
std::map<unsigned int, std::vector<double>> collectPathConstraintBounds(
    const std::vector<FactoryInput::ConstraintInput>& constraints);

// The excess of the PATH constraints among `constraints` along the first
// trajectory of each constrained variable in `trajectories`; a variable with
// two path constraints counts twice, against the later one's bounds. All
// comparisons are strict. A constrained variable without a trajectory, and a
// stage without trajectories, cannot be checked: they are skipped with a
// warning on channel 0 at level 3 of `logger` (which may be empty), naming
// the stage as the user counts it (`stageIndex` counts from 0).
StageViolation measurePathConstraintViolation(
    const std::vector<TevoOutput::StateOutput>& trajectories,
    const std::vector<FactoryInput::ConstraintInput>& constraints, unsigned stageIndex,
    const std::shared_ptr<Logger>& logger);
