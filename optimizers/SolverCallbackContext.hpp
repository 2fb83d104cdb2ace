#pragma once

// What the adapters of the closed solver libraries (SNOPT, NPSOL,
// filterSQP) share: the numbering of the libraries' files and calls, the
// process-wide state through which their callbacks reach the problem of the
// solve in progress (the library hands them no object), and the guard every
// such callback runs its evaluation under, so that no exception crosses the
// library's frames.

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "core/ArrayView.hpp"
#include "core/CsTripletMatrix.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "optimizers/GenericOptimizer.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "tevo/Logger.hpp"

// Unit numbers of a library's files: 6 is its standard output, never opened
// or closed by an adapter; 0 or less means no file.
constexpr int kSolverStandardOutputUnit = 6;
inline bool isSolverFileUnit(int unit) {
  return unit > 0 && unit != kSolverStandardOutputUnit;
}

// The state a SNOPT or NPSOL callback receives: 1 at the first call of a
// solve, 2 or more at its final calls.
constexpr int kSolverFirstCall = 1;
constexpr int kSolverFinalCall = 2;

struct SolverCallbackContext {
  std::weak_ptr<OptimizationProblem> problem;
  std::weak_ptr<Logger> logger;
  // The first exception a callback caught; the solve raises it once the
  // library returned.
  std::exception_ptr exception;
  // The last point handed to the problem (scaled).
  std::vector<double> lastPoint;

  // Hands the first n values of x to the problem as its scaled decision
  // variables and remembers them.
  void handPoint(OptimizationProblem& problem, const double* x, int n) {
    utils::ArrayView view;
    problem.setScaledDecisionVariableValues(view.over(x, dimensionCount(n)));
    lastPoint.assign(x, x + dimensionCount(n));
  }
  // The same, unless x is the point handed over last: the problem
  // integrates once per point.
  void handPointIfChanged(OptimizationProblem& problem, const double* x, int n) {
    if (lastPoint.size() == dimensionCount(n) && std::equal(lastPoint.begin(), lastPoint.end(), x))
      return;
    handPoint(problem, x, n);
  }
};

// Runs relay(logger) and then evaluation(problem, logger) with the
// context's problem and logger, held for the call. Returns false when the
// evaluation did not run or did not finish: an earlier callback of the
// solve caught an exception, the problem or the logger is gone, or an
// exception is caught now (it is kept in the context; the first one wins).
// The caller then reports to the library in the library's own terms.
template <class Relay, class Evaluation>
bool runGuarded(SolverCallbackContext& context, Relay&& relay, Evaluation&& evaluation) {
  if (context.exception)
    return false;
  try {
    const std::shared_ptr<OptimizationProblem> problem = context.problem.lock();
    const std::shared_ptr<Logger> logger = context.logger.lock();
    if (!problem || !logger)
      return false;
    relay(logger);
    evaluation(*problem, *logger);
    return true;
  } catch (...) {
    context.exception = std::current_exception();
    return false;
  }
}

// A matrix with the structure of `structure` and zero values, for the
// problem to fill with the Jacobian at a point; null without a structure.
inline std::shared_ptr<SortedCsTripletMatrix> zeroValuedCopy(
    const std::shared_ptr<SortedCsTripletMatrix>& structure) {
  if (!structure || structure->matrix == nullptr)
    return nullptr;
  return copyJacobianStructure(*structure);
}
