#pragma once

// Internal input record of an optimization run, produced by the input
// conversion and read by the optimizer factory.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "integrators/IntegratorInput.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "metadata/optimizer/FactoryInputOptimizerMetaData.hpp"

namespace FactoryInput {

// Called once per new point of the solver with the objective value (plain,
// not negated for a maximization) and the stage outputs of that point.
using OutputCallback = std::function<void(double, const std::vector<TevoOutput::StageOutput>&)>;

struct OptimizerInput {
  // Option name -> value text; each adapter reads the names it knows.
  std::map<std::string, std::string> optimizerOptions;
  // The adapter: 0 SNOPT, 1 IPOPT, 2 UNO_IPOPT, 3 UNO_FILTERSQP, 4 NPSOL,
  // 5 FILTER_SQP, 6 the final-integration pseudo-optimizer, 7 KNITRO,
  // 8 SLSQP (the numbers of the public OptimizerType).
  int type = 0;
  // Settings of the iterative runs; the optimizers do not read them.
  double adaptationThreshold = 0.01;
  double intermConstraintViolationTolerance = 0.1;
  int numOfIntermPoints = 4;
  // 0 none, 1 grid adaptation, 2 structure detection, 3 both.
  int adaptiveStrategy = 0;
  // The integrator that every evaluation of the problem uses.
  IntegratorInput integratorInput;
  OptimizerMetaDataInput optimizerMetaData;
  bool minimize = true;  // false maximizes
  // What keeps the exact Hessian (SECOND_REVERSE) from this call, in words
  // that follow "does not run with"; empty where it runs with Lumo. The
  // advice after a first-order solve offers only what the call can run.
  std::string exactHessianObstacle;
  OutputCallback outputCallback;
};

}  // namespace FactoryInput
