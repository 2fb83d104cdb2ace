#include "driver/adaptation/TevoAdaptStructure.hpp"

#include <utility>

namespace {
constexpr int kMainChannel = 0;
constexpr int kProgressLevel = 2;
} // namespace

TevoAdaptStructure::TevoAdaptStructure(const std::shared_ptr<GenericOptimizer>& optimizer,
                                       const FactoryInput::Input& input,
                                       TevoFactory::IntegratorBuilder integrators,
                                       TevoFactory::OptimizerBuilder optimizers)
    : IterativeDynOpt(optimizer, input, std::move(integrators), std::move(optimizers)) {
  maxIterations = largestAdaptSteps();
}

void TevoAdaptStructure::run(TevoOutput::Output& output) {
  // 1. An iteration that computed no point ends the run with its record.
  runGridAdaptationLoop(output);
  if (output.stages.empty()) {
    return;
  }
  // 2.
  logger->print(kMainChannel, kProgressLevel, "\nBeginning structure detection loop\n");
  // 3. The structure phase may have no iteration at all.
  maxIterations = largestStructureSteps(0);
  // 4. The member input itself is re-parameterized on the arcs of the
  // refined optimum, where its stages still allow a structure step.
  previousStructure = detectStructure(output, input);
  // Where no stage could be re-parameterized, the structure phase would only
  // solve the last problem of the grid phase again; the output keeps the
  // histories of the grid phase.
  if (maxIterations > 0 && endsOnUnchangedGrids()) {
    return;
  }
  // 5.
  createGridRefinements();
  replaceOptimizer();
  structurePhase = true;
  // 6.
  runStructureDetectionLoop(output);
}

bool TevoAdaptStructure::isGridAdaptationConverged() {
  return isStructureUnchanged() && iterationCount > 0;
}

bool TevoAdaptStructure::isStructureDetectionConverged() {
  return hasObjectiveConverged() && intermediateConstraintsMet;
}

void TevoAdaptStructure::printIterationHeader() {
  if (structurePhase) {
    printHeaderLines("     Structure detection step ", "  \n");
  } else {
    printHeaderLines("     Adaptive Grid Refinement step ", "  \n");
  }
}
