/*
 * Runs structure detection only. The constructor sets the iteration limit from the stages'
 * structure steps, run enters the shared structure loop, and convergence requires a settled
 * objective with the intermediate constraints met.
 */
#include "driver/adaptation/TevoStructureDetection.hpp"

#include <utility>

TevoStructureDetection::TevoStructureDetection(const std::shared_ptr<GenericOptimizer>& optimizer,
                                               const FactoryInput::Input& input,
                                               TevoFactory::IntegratorBuilder integrators,
                                               TevoFactory::OptimizerBuilder optimizers)
    : IterativeDynOpt(optimizer, input, std::move(integrators), std::move(optimizers)) {
  // The argument 1 keeps at least one structure iteration; TevoAdaptStructure passes 0, which
  // allows none.
  maxIterations = largestStructureSteps(1);
}

void TevoStructureDetection::run(TevoOutput::Output& output) {
  runStructureDetectionLoop(output);
}

bool TevoStructureDetection::isStructureDetectionConverged() {
  return hasObjectiveConverged() && intermediateConstraintsMet;
}

void TevoStructureDetection::printIterationHeader() {
  printHeaderLines("    Structure detection step ", "   \n");
}
