#pragma once

// The adapters of solvers this library is built without: Uno (with its
// Ipopt or filterSQP preset) and Artelys Knitro. They are built like every
// adapter, take a logger and report stage outputs; only solve fails, saying
// that the solver was not built in.

#include <map>
#include <memory>
#include <string>

#include "optimizers/GenericOptimizer.hpp"

class UnoWrapper : public GenericOptimizerWithOptimizationProblem {
 public:
  // preset: "ipopt" or "filtersqp".
  UnoWrapper(const std::shared_ptr<OptimizationProblem>& problem,
             std::map<std::string, std::string> options, std::string preset);

  // Raises std::runtime_error "Uno was not provided at compile time".
  TevoOutput::OptimizerOutput solve() override;

  const std::string& getPreset() const { return preset; }

 private:
  std::map<std::string, std::string> options;
  std::string preset;
};

class KnitroWrapper : public GenericOptimizerWithOptimizationProblem {
 public:
  KnitroWrapper(const std::shared_ptr<OptimizationProblem>& problem,
                std::map<std::string, std::string> options);

  // Raises std::runtime_error "Artelys Knitro support was not enabled at
  // compile time. Configure Tevo with BUILD_KNITRO=ON.".
  TevoOutput::OptimizerOutput solve() override;

 private:
  std::map<std::string, std::string> options;
};
