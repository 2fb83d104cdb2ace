#pragma once

// Which points of a stage result belong to a constraint on their variable.
// The public result (IOConversions) and the update of the next run's input
// (InputUpdater) both sort the result's points out this way, so the
// multipliers a user is shown are the ones the next run starts from.

#include <cmath>
#include <optional>

#include "metadata/optimizer/FactoryInputConstraint.hpp"

// Whether a constraint of type `type` (a FactoryInput::ConstraintType; the
// public ConstraintType has the same numbers) at normalised stage time
// `constraintTime` owns the result's point at `pointTime`: a PATH
// constraint every point, a POINT constraint the point at its time, an
// ENDPOINT constraint the point at 1, a MULTIPLE_SHOOTING constraint the
// point at 0. std::nullopt for a type outside the four; the caller says
// what that means.
inline std::optional<bool> constraintOwnsPoint(int type, double constraintTime, double pointTime) {
  // A POINT constraint owns the result's points this close to its time.
  constexpr double kPointTimeTolerance = 1e-10;
  switch (type) {
    case FactoryInput::PATH:
      return true;
    case FactoryInput::POINT:
      return std::fabs(pointTime - constraintTime) < kPointTimeTolerance;
    case FactoryInput::ENDPOINT:
      return pointTime == 1.0;
    case FactoryInput::MULTIPLE_SHOOTING:
      return pointTime == 0.0;
    default:
      return std::nullopt;
  }
}
