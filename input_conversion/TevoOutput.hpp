#pragma once

// The internal result of one run, as the run objects fill it and pass it
// between the steps of a call; IOConversions turns it into the public
// UserOutput::Output. A plain value: copying copies everything, the
// histories included.

#include <vector>

#include "input_conversion/FactoryInput.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "optimizers/OptimizerOutput.hpp"

namespace TevoOutput {

struct Output {
  // The result of every iteration of an iterative run so far, oldest
  // first; each entry's own outputHistory is empty.
  std::vector<Output> outputHistory;
  // The internal input each of those iterations ran with, oldest first.
  std::vector<FactoryInput::Input> inputHistory;
  // One record per stage, in stage order.
  std::vector<StageOutput> stages;
  // The optimizer's result; a simulation leaves the defaults (result flag
  // NOT_OPTIMAL).
  OptimizerOutput optimizerOutput;
  // Run time in seconds.
  double solutionTime = 0.0;
};

}  // namespace TevoOutput
