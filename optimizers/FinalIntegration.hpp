#pragma once

// The pseudo-optimizer of a sensitivity integration and of the integration
// at an optimum: no solver, one integration of all stages at the current
// decision variables with the problem's sensitivities, reported in the same
// record as a real solve.

#include <memory>

#include "optimizers/GenericOptimizer.hpp"

class FinalIntegration : public GenericOptimizerWithOptimizationProblem {
 public:
  explicit FinalIntegration(const std::shared_ptr<OptimizationProblem>& problem);

  // Objective factor 1, one integration, then the record at the current
  // point; for a second-order problem its blocks, which run the adjoint pass.
  // resultFlag: NOT_OPTIMAL (nothing was optimised), FAILED when the
  // integration failed.
  TevoOutput::OptimizerOutput solve() override;
};
