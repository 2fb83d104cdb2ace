#pragma once

// Internal input record of the optimizer metadata, produced by the input
// conversion: one record type for the whole problem (the container) and for
// each of its stages.

#include <vector>

#include "metadata/optimizer/FactoryInputConstraint.hpp"
#include "metadata/optimizer/PenaltyFunctions.hpp"

namespace FactoryInput {

struct OptimizerMetaDataInput {
  // Container: one record per stage, in stage order. Empty: this record is
  // the one stage of a single-stage problem.
  std::vector<OptimizerMetaDataInput> stages;
  // Stage: its constraints. Container: the constraints that span stages
  // (the multiple-shooting records).
  std::vector<ConstraintInput> constraints;
  // Stage: the objective as a condition on one variable at time 1.0.
  ConstraintInput objective;
  // Container, multiple shooting: the joins of single boundaries, after
  // those of the MULTIPLE_SHOOTING records among `constraints`, and the
  // boundaries at which such a record joins nothing.
  std::vector<BoundaryJoin> boundaryJoins;
  std::vector<UnjoinedRecord> unjoinedRecords;
  // Container: one flag per stage; a set flag adds that stage's objective to
  // the problem's objective.
  std::vector<bool> treatObjective;
  CustomObjectiveInput customObjective;
  // Structure-detection settings of a stage, carried for the run driver and
  // the input updater; the metadata does not read them.
  unsigned maxStructureSteps = 0;
  bool createContinuousGrids = false;
  // Container: a linear row bounding the sum of the stage durations minus
  // fixedDurationSum between the two bounds, when the flag is set.
  bool hasTotalEndTimeConstraint = true;
  double totalEndTimeLowerBound = 0.0;
  double totalEndTimeUpperBound = 0.0;
  // The part of the total duration that no decision variable can change.
  double fixedDurationSum = 0.0;
};

}  // namespace FactoryInput
