/*
 * Runs adaptive grid refinement only. The constructor caps the iterations at largestAdaptSteps,
 * run hands control to the shared grid loop, and that loop stops once the objective has converged
 * with the intermediate constraints met.
 */
#include "driver/adaptation/TevoGridAdaptation.hpp"

#include <utility>

TevoGridAdaptation::TevoGridAdaptation(const std::shared_ptr<GenericOptimizer>& optimizer,
                                       const FactoryInput::Input& input,
                                       TevoFactory::IntegratorBuilder integrators,
                                       TevoFactory::OptimizerBuilder optimizers)
    : IterativeDynOpt(optimizer, input, std::move(integrators), std::move(optimizers)) {
  maxIterations = largestAdaptSteps();
}

void TevoGridAdaptation::run(TevoOutput::Output& output) {
  runGridAdaptationLoop(output);
}

bool TevoGridAdaptation::isGridAdaptationConverged() {
  // Both must hold: a converged objective whose intermediate constraints are violated keeps
  // refining.
  return hasObjectiveConverged() && intermediateConstraintsMet;
}

void TevoGridAdaptation::printIterationHeader() {
  printHeaderLines("     Grid refinement step ", "  \n");
}
