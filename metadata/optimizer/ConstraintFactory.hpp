#pragma once

// Turns the constraint records of one stage into the stage's point
// constraints: each path constraint becomes one point constraint per
// stage-grid point, end-point constraints move to the stage end, records on
// the same variable at the same time merge into one with the tightest bounds,
// and the result is sorted by time.

#include <memory>
#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/optimizer/FactoryInputConstraint.hpp"
#include "metadata/optimizer/MultipleShootingConstraint.hpp"
#include "metadata/optimizer/StatePointConstraint.hpp"

class IntegratorSingleStageMetaData;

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

  // One continuity constraint per MULTIPLE_SHOOTING record and stage
  // boundary, grouped by record and ordered by boundary; other records are
  // skipped, and a problem of one stage has none. The start multiplier of
  // boundary k is entry k of the record's multiplier vector (0 without one).
  // The record's esoIndex is that of the first stage's model; each stage is
  // joined on the variable of the same name in its own model, so that a
  // later model may list the states in another order.
  // A record joins nothing at the boundaries `unjoinedRecords` name for its
  // esoIndex (the next stage starts that state from a value of its own).
  // After them, one constraint per entry of `boundaryJoins`, in order, on
  // its boundary alone, with the join's start multiplier. A start value is
  // joined once: a boundary join onto a state replaces the record's join
  // onto that state at that boundary (the mapping hands another state onto
  // it).
  // Throws MetaDataException when a later stage's model has no variable of
  // that name, when stage k + 1 has no initial value of it, when that
  // initial value is no decision variable, when the multiplier vector
  // holds fewer entries than there are boundaries, and when a join names a
  // boundary the problem does not have.
  std::vector<std::shared_ptr<MultipleShootingConstraint>> createMultipleShootingConstraints(
      const std::vector<FactoryInput::ConstraintInput>& records,
      const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stageMetaData,
      const std::vector<FactoryInput::BoundaryJoin>& boundaryJoins = {},
      const std::vector<FactoryInput::UnjoinedRecord>& unjoinedRecords = {});

 private:
  // The constraint joining variable `endIndex` at the end of stage k (in
  // its model) to the initial value of variable `startIndex` of stage k + 1
  // (in its model), with start multiplier `multiplier`.
  std::shared_ptr<MultipleShootingConstraint> joinAtBoundary(
      const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stageMetaData,
      std::size_t k, int endIndex, int startIndex, double multiplier);
};
