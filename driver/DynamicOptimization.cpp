/*
 * Runs one optimization with the optimizer it is given and fills `output` with the optimizer's
 * result, the seconds that solving took, and the optimizer's stage outputs, in that order.
 */
#include "driver/DynamicOptimization.hpp"

#include <chrono>
#include <utility>

#include "driver/TevoException.hpp"
#include "optimizers/GenericOptimizer.hpp"

DynamicOptimization::DynamicOptimization(std::shared_ptr<GenericOptimizer> runOptimizer)
    : optimizer(std::move(runOptimizer)) {
  // A null optimizer is refused here, so `run` can call through `optimizer` without checking it.
  if (!optimizer)
    throw TevoException("DynamicOptimization: no optimizer to run the optimization with");
}

DynamicOptimization::~DynamicOptimization() = default;

void DynamicOptimization::run(TevoOutput::Output& output) {
  // A steady clock, so a change of the wall clock cannot skew the solution time. The time is read
  // before the stage outputs are fetched, so it covers the solve only.
  const auto t0 = std::chrono::steady_clock::now();
  runGuarded(
      output,
      [&] {
        // 1.-2.
        output.optimizerOutput = optimizer->solve();
        // 3.
        output.solutionTime = secondsSince(t0);
        // 4.
        output.stages = optimizer->getStageOutputs();
      },
      [this] { return optimizer->getStageOutputs(); });
}
