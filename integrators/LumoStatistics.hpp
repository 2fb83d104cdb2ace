// Work counts of a Lumo integrator, for statistics and benchmarks.
#pragma once

struct LumoStatistics {
  // The forward pass.
  long acceptedSteps = 0;
  long rejectedSteps = 0;        // failed columns and step-size reductions
  // Every pass, the reverse sweeps included.
  long rhsEvaluations = 0;         // right-hand sides (with or without sensitivities)
  long jacobianEvaluations = 0;    // state Jacobians
  long factorizations = 0;         // numerical LU factorisations of iteration matrices
  long freshFactorizations = 0;    // those that chose new pivots (KLU) or were dense
  long adjointRhsEvaluations = 0;  // adjoint right-hand sides (first and second order)
  // The reverse sweeps: one per backward grid step, each integrating its
  // grid step forward again under a checkpoint schedule.
  long reverseGridSteps = 0;    // backward grid steps (integrateReverse calls)
  long sweepSteps = 0;          // steps of the first sweeps (the forward steps again)
  long sweepRejectedSteps = 0;  // rejected attempts of the first sweeps
  long forwardSweeps = 0;       // first sweeps plus re-integrations from a snapshot
  long snapshots = 0;           // states stored
  long restores = 0;            // snapshots reloaded
  long recomputedSteps = 0;     // steps replayed after the first sweeps
  long adjointSteps = 0;        // steps the adjoint was carried back over
  // Second order: where the second-order adjoints of a recorded step miss
  // the tolerance, the step's adjoint takes further columns, and then
  // halves of the step (LumoReverseState.hpp).
  long secondOrderExtraColumns = 0;  // adjoint columns beyond the recorded ones
  long secondOrderSplits = 0;        // recorded steps or parts of them halved
  long longestSweep = 0;        // the most steps one first sweep took
};
