// Work counts of a Lumo integrator, for statistics and benchmarks.
#pragma once

struct LumoStatistics {
  long acceptedSteps = 0;
  long rejectedSteps = 0;        // failed columns and step-size reductions
  long rhsEvaluations = 0;       // right-hand sides (with or without sensitivities)
  long jacobianEvaluations = 0;  // state Jacobians
  long factorizations = 0;       // numerical LU factorisations of iteration matrices
  long freshFactorizations = 0;  // those that chose new pivots (KLU) or were dense
};
