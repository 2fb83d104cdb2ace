// The run object of adaptive strategy 1 (ADAPTATION): grid refinement
// between the optimizations until the objective settles with the path
// constraints met, at most as many iterations as the largest maxAdaptSteps of
// any grid allows (at least one).
#pragma once

#include "driver/adaptation/IterativeDynOpt.hpp"

class TevoGridAdaptation : public IterativeDynOpt {
 public:
  TevoGridAdaptation(const std::shared_ptr<GenericOptimizer>& optimizer,
                     const FactoryInput::Input& input,
                     TevoFactory::IntegratorBuilder integrators = &TevoFactory::buildIntegrator,
                     TevoFactory::OptimizerBuilder optimizers = &TevoFactory::buildOptimizer);

  // runGridAdaptationLoop.
  void run(TevoOutput::Output& output) override;
  // The objective converged and the intermediate constraints are met.
  bool isGridAdaptationConverged() override;
  // Never: this run detects no structure to converge on.
  bool isStructureDetectionConverged() override { return false; }
  void printIterationHeader() override;
};
