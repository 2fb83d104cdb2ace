/*
 * Adapters for solvers that are not built in. The constructors hand the problem to
 * GenericOptimizerWithOptimizationProblem and keep the options and preset. Each solve throws
 * std::runtime_error at once, so no result is produced.
 */
#include "optimizers/UnavailableSolverWrappers.hpp"

#include <stdexcept>
#include <utility>

// The options and preset are moved in and stored without checks.
UnoWrapper::UnoWrapper(const std::shared_ptr<OptimizationProblem>& problem,
                       std::map<std::string, std::string> options, std::string preset)
    : GenericOptimizerWithOptimizationProblem(problem),
      options(std::move(options)),
      preset(std::move(preset)) {}

TevoOutput::OptimizerOutput UnoWrapper::solve() {
  throw std::runtime_error("Uno was not provided at compile time");
}

KnitroWrapper::KnitroWrapper(const std::shared_ptr<OptimizationProblem>& problem,
                             std::map<std::string, std::string> options)
    : GenericOptimizerWithOptimizationProblem(problem), options(std::move(options)) {}

TevoOutput::OptimizerOutput KnitroWrapper::solve() {
  throw std::runtime_error(
      "Artelys Knitro support was not enabled at compile time. Configure Tevo with "
      "BUILD_KNITRO=ON.");
}
