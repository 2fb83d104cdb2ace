// The run object of adaptive strategy 3 (ADAPT_STRUCTURE): first grid
// refinement as TevoGridAdaptation does, until the detected structure holds;
// then structure detection on the refined optimum as TevoStructureDetection
// does, with as many iterations as the largest maxStructureSteps of any stage
// allows (possibly none).
#pragma once

#include "driver/adaptation/IterativeDynOpt.hpp"

class TevoAdaptStructure : public IterativeDynOpt {
 public:
  TevoAdaptStructure(const std::shared_ptr<GenericOptimizer>& optimizer,
                     const FactoryInput::Input& input,
                     TevoFactory::IntegratorBuilder integrators = &TevoFactory::buildIntegrator,
                     TevoFactory::OptimizerBuilder optimizers = &TevoFactory::buildOptimizer);

  // The grid loop, then the structure loop.
  void run(TevoOutput::Output& output) override;
  // The structure detected in the grid loop holds (from the second
  // iteration on).
  bool isGridAdaptationConverged() override;
  // The objective converged and the intermediate constraints are met.
  bool isStructureDetectionConverged() override;
  void printIterationHeader() override;

  bool inStructurePhase() const { return structurePhase; }

 private:
  // False while the grid loop runs, true from the start of the structure
  // loop.
  bool structurePhase = false;
};
