#include "optimizers/FinalIntegration.hpp"

#include "optimizers/OptimizationProblem.hpp"

FinalIntegration::FinalIntegration(const std::shared_ptr<OptimizationProblem>& problem)
    : GenericOptimizerWithOptimizationProblem(problem, FinalPoint::kGivenPoint) {}

TevoOutput::OptimizerOutput FinalIntegration::solve() {
  TevoOutput::OptimizerOutput output;
  // The objective's weight in the adjoint pass of a second-order problem, as
  // a solver leaves it at its solution.
  problem->setObjectiveFactor(1.0);
  const int status = problem->integrate();
  fillOptimizerOutput(output);
  output.resultFlag = status == OptimizationProblem::EVALUATION_SUCCEEDED
                          ? TevoOutput::ResultFlag::NOT_OPTIMAL
                          : TevoOutput::ResultFlag::FAILED;
  return output;
}
