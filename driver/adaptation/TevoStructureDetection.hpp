// The run object of adaptive strategy 2 (STRUCTURE_DETECTION): the controls
// re-parameterized on the arcs of each optimum until their structure stops
// changing and the objective settles with the path constraints met, at most
// as many iterations as the largest maxStructureSteps of any stage allows (at
// least one).
#pragma once

#include "driver/adaptation/IterativeDynOpt.hpp"

class TevoStructureDetection : public IterativeDynOpt {
 public:
  TevoStructureDetection(
      const std::shared_ptr<GenericOptimizer>& optimizer, const FactoryInput::Input& input,
      TevoFactory::IntegratorBuilder integrators = &TevoFactory::buildIntegrator,
      TevoFactory::OptimizerBuilder optimizers = &TevoFactory::buildOptimizer);

  // runStructureDetectionLoop.
  void run(TevoOutput::Output& output) override;
  // Never: the grids are refined only while the structure holds.
  bool isGridAdaptationConverged() override { return false; }
  // The objective converged and the intermediate constraints are met.
  bool isStructureDetectionConverged() override;
  void printIterationHeader() override;
};
