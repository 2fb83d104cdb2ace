#pragma once

// Internal input record of one constraint (or of the objective) of a stage,
// produced by the input conversion (InputConverter::createConstraintInput,
// which also enforces the time and multiplier rules noted below) and turned
// into StatePointConstraints by the ConstraintFactory.

#include <optional>
#include <vector>

namespace FactoryInput {

// Constraint kinds (`type`).
enum ConstraintType : int {
  PATH = 0,              // imposed at every point of the stage grid
  POINT = 1,             // imposed at `timePoint`
  ENDPOINT = 2,          // imposed at the stage end
  MULTIPLE_SHOOTING = 3  // continuity between stages; a POINT within a stage
};

struct ConstraintInput {
  int esoIndex = 0;  // the constrained model variable
  double lowerBound = 0.0;
  double upperBound = 0.0;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  double timePoint = 0.0;           // normalised stage time, within [0, 1] (POINT records)
  double lagrangeMultiplier = 0.0;  // start value of the multiplier
  // PATH: one start multiplier per stage-grid point at which it is imposed
  // (the conversion lets through one per interval, one short of the points);
  // POINT and ENDPOINT: none; MULTIPLE_SHOOTING: one per stage boundary.
  std::vector<double> lagrangeMultiplierVector;
  int type = 0;              // a ConstraintType
  bool excludeZero = false;  // PATH: not imposed at the first stage-grid point
};

// Multiple shooting: a state joined at one stage boundary only, as the
// mapping of stage `boundary` hands it over to a differential state of stage
// `boundary` + 1. The MULTIPLE_SHOOTING records join their variable at every
// boundary by name, except where an UnjoinedRecord leaves them out; where
// the mapping hands another state onto one of them, its join replaces the
// one by name there.
struct BoundaryJoin {
  unsigned boundary = 0;  // joins the end of stage `boundary` to the next stage's start
  int endEsoIndex = 0;    // the variable at the end of stage `boundary`, in its model
  int startEsoIndex = 0;  // the differential state it starts, in the next stage's model
  double lagrangeMultiplier = 0.0;  // start value of the multiplier
};

// Multiple shooting: the MULTIPLE_SHOOTING record on `esoIndex` (in the
// first stage's model) joins nothing at boundary `boundary`: the next stage
// starts that state from a value of its own (an INITIAL parameter, its
// model's start value) or from another state's (a BoundaryJoin), or its
// model has no differential state of that name.
struct UnjoinedRecord {
  unsigned boundary = 0;
  int esoIndex = 0;
};

}  // namespace FactoryInput
