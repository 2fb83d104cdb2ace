#pragma once

// An optimization: one solve of the optimizer over its problem.

#include <memory>

#include "driver/Tevo.hpp"

class GenericOptimizer;

class DynamicOptimization : public Tevo {
 public:
  // Takes over `optimizer`; an empty one raises TevoException.
  explicit DynamicOptimization(std::shared_ptr<GenericOptimizer> optimizer);
  ~DynamicOptimization() override;

  // Fills the optimizer part with the solver's record (every field), the
  // solution time (seconds for the solve and the copy of its record, not
  // for fetching the stages) and the stages of the final point. The
  // histories keep their values.
  void run(TevoOutput::Output& output) override;

 protected:
  std::shared_ptr<GenericOptimizer> optimizer;
};
