#pragma once

// Turns the constraint records of one stage into the stage's point
// constraints: each path constraint becomes one point constraint per
// stage-grid point, end-point constraints move to the stage end, records on
// the same variable at the same time merge into one with the tightest bounds,
// and the result is sorted by time.

#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/optimizer/FactoryInputConstraint.hpp"
#include "metadata/optimizer/StatePointConstraint.hpp"

class ConstraintFactory : public TevoObject {
 public:
  ConstraintFactory() = default;

  // One constraint (or the objective) from its record: time = timePoint, or
  // 1.0 for an ENDPOINT record; the factory's logger. Throws
  // MetaDataException when the record's scaling has the range 0.
  StatePointConstraint createStatePointConstraint(const FactoryInput::ConstraintInput& record);

  // stageGrid: the stage's grid in normalised stage time, first point 0.
  // The constraints in ascending time; constraints that share a time keep
  // the order of their records.
  std::vector<StatePointConstraint> createConstraints(
      const std::vector<FactoryInput::ConstraintInput>& records,
      const std::vector<double>& stageGrid);

  // Pairwise, in place: records on the same esoIndex whose times differ by
  // less than 1e-12 become one with the larger lower bound, the smaller upper
  // bound and the multiplier of larger magnitude (ties keep the earlier
  // one's); a PATH record among them is the one kept.
  virtual void mergeCoincidentConstraints(std::vector<FactoryInput::ConstraintInput>& records);
};
