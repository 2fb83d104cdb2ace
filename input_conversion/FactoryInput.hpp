#pragma once

// The whole converted problem: what the input conversion hands to the run
// factory, the iterative runs and the input updater. The adaptation settings
// of a grid (FactoryInput::AdaptationInput) travel inside its grid record,
// metadata/integrator/FactoryInputAdaptation.hpp.

#include "integrators/IntegratorInput.hpp"
#include "optimizers/FactoryInputOptimizer.hpp"

namespace FactoryInput {

// Which of the two settings a run uses (`problemType`).
enum ProblemType : int {
  PROBLEM_NOT_SET = -1,      // no conversion filled the record
  PROBLEM_OPTIMIZATION = 0,  // optimizerInput
  PROBLEM_SIMULATION = 1     // integratorInput
};

struct Input {
  // Everything an optimization needs, its own integrator settings included.
  OptimizerInput optimizerInput;
  // The integrator settings of a simulation.
  IntegratorInput integratorInput;
  int problemType = PROBLEM_NOT_SET;
};

}  // namespace FactoryInput
