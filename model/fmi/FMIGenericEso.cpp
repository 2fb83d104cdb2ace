#include "model/fmi/FMIGenericEso.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "model/EsoStructure.hpp"
#include "model/platform/jsp.hpp"

namespace {

// Copies values[0..n-1] to out; 1 at the first value that is not a number
// (that value is copied), else 0.
int copyUntilNaN(int n, const double* values, double* out) {
  for (int i = 0; i < n; ++i) {
    out[i] = values[i];
    if (std::isnan(values[i])) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

FMIGenericEso::FMIGenericEso(const std::string& fmuPath, double relativeFmuTolerance)
    : ValueStoreEso(fmuPath),
      loader(fmuPath, relativeFmuTolerance),
      numStates(loader.getNumStates()),
      numOutputs(loader.getNumStatesAndOutputs() - numStates) {
  allocateValueStore(loader.getNumStatesAndOutputs(), loader.getNumEquations(),
                     loader.getNumInputs(), loader.getNumEventIndicators());
  loader.getInputNames(parameters.names);

  int countX = 0, countP = 0, countC = 0;
  loader.getStartValues(x.data, p.data, countX, countP, countC);
  std::copy(x.data, x.data + nx, initialValues.data);

  analyzeStructure();
  numInitialNonZeroes = 0;
  loader.getAllVariableNames(variableNames);
}

FMIGenericEso::~FMIGenericEso() = default;

// ---------------------------------------------------------------------------
// Structure

// The row sets come from the unit's declared dependencies: state row j holds
// its own derivative and what the unit's derivative j depends on, output row
// k its own output variable and what output k depends on. So the unit states
// are the differential variables and the outputs the algebraic ones.
void FMIGenericEso::analyzeStructure() {
  cacheValid = false;
  cachedJacobianValues.clear();
  std::vector<std::string> stateNames;
  loader.getStateAndOutputNames(stateNames);
  analyzeAndAdopt([&](jsp* res, jsp* xdots, jsp* xs,
                      jsp* ps) { loader.getDependencyPattern(res, xdots, xs, ps); },
                  stateNames);
}

void FMIGenericEso::getVariableNames(std::vector<std::string>& names) {
  loader.getAllVariableNames(names);
}

// ---------------------------------------------------------------------------
// Residuals

int FMIGenericEso::getAllResiduals(int, double* r) {
  try {
    loader.evaluateResiduals(residuals.data, xdot.data, x.data, p.data);
  } catch (const std::runtime_error& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  int notANumber = 0;
  for (int i = 0; i < neq; ++i) {
    r[i] = residuals[i];
    if (std::isnan(r[i])) {
      notANumber = 1;
    }
  }
  return notANumber;
}

int FMIGenericEso::getDifferentialResiduals(int, double* r) {
  loader.evaluateDifferentialResiduals(residuals.data, xdot.data, x.data, p.data);
  return copyUntilNaN(getNumDifferentialEquations(), residuals.data, r);
}

int FMIGenericEso::getAlgebraicResiduals(int, double* r) {
  loader.evaluateAlgebraicResiduals(residuals.data, x.data, p.data);
  return copyUntilNaN(getNumAlgebraicEquations(), residuals.data, r);
}

int FMIGenericEso::getResiduals(int n, double* r, const int* equations) {
  if (n < neq) {
    loader.evaluateListedResiduals(r, xdot.data, x.data, p.data, n, equations);
    return std::any_of(r, r + n, [](double v) { return std::isnan(v); }) ? 1 : 0;
  }
  loader.evaluateResiduals(residuals.data, xdot.data, x.data, p.data);
  for (int i = 0; i < n; ++i) {
    r[i] = residuals[equations[i]];
    if (std::isnan(r[i])) {
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Jacobians

bool FMIGenericEso::cacheIsValid() const {
  if (!cacheValid || cachedJacobianValues.size() != jacobianStructure.getRows().size() ||
      !(cachedTime == time)) {
    return false;
  }
  // Exact comparison: a value that is not a number never matches.
  auto same = [](const std::vector<double>& cached, const utils::Array<double>& current, int n) {
    if (cached.size() != static_cast<std::size_t>(n))
      return false;
    for (int i = 0; i < n; ++i) {
      if (!(cached[i] == current[i]))
        return false;
    }
    return true;
  };
  auto sameInts = [](const std::vector<int>& cached, const utils::Array<int>& current, int n) {
    return cached.size() == static_cast<std::size_t>(n) &&
           std::equal(cached.begin(), cached.end(), current.data);
  };
  return same(cachedX, x, nx) && same(cachedXdot, xdot, nx) && same(cachedP, p, np) &&
         sameInts(cachedConditions, conditions, nc) && sameInts(cachedLocks, locks, nc);
}

int FMIGenericEso::getAllJacobianValues(int n, double* v) {
  if (cacheIsValid() && static_cast<std::size_t>(n) == cachedJacobianValues.size()) {
    std::copy(cachedJacobianValues.begin(), cachedJacobianValues.end(), v);
    return 0;
  }
  if (evaluateCompressedJacobian(v) != 0) {
    return 1;
  }

  const int numNonZeroes = getNumNonZeroes();
  cachedJacobianValues.assign(v, v + numNonZeroes);
  cachedX.assign(x.data, x.data + nx);
  cachedXdot.assign(xdot.data, xdot.data + nx);
  cachedP.assign(p.data, p.data + np);
  cachedConditions.assign(conditions.data, conditions.data + nc);
  cachedLocks.assign(locks.data, locks.data + nc);
  cachedTime = time;
  cacheValid = true;
  return 0;
}

int FMIGenericEso::getJacobianValues(int n, double* v, const int* nonZeroIndices) {
  if (cacheIsValid()) {
    for (int i = 0; i < n; ++i) {
      v[i] = cachedJacobianValues[nonZeroIndices[i]];
    }
    return 0;
  }
  if (n == numStateNonZeroes || n == numParameterNonZeroes) {
    std::vector<double> all(static_cast<std::size_t>(getNumNonZeroes()));
    int status = getAllJacobianValues(getNumNonZeroes(), all.data());
    for (int i = 0; i < n; ++i) {
      v[i] = all[nonZeroIndices[i]];
    }
    return status;
  }
  // A few entries: one single-row directional derivative per entry.
  std::vector<int> rows(n), cols(n);
  jacobianXP->getNonZeroPositions(nonZeroIndices, n, rows.data(), cols.data());
  for (int i = 0; i < nx; ++i) {
    xdotDirection[i] = 0.0;
    xDirection[i] = 0.0;
  }
  for (int j = 0; j < np; ++j) {
    pDirection[j] = 0.0;
  }
  std::vector<double> out(n);
  for (int k = 0; k < n; ++k) {
    double& direction = cols[k] < nx ? xDirection[cols[k]] : pDirection[cols[k] - nx];
    direction = 1.0;
    double residual = 0.0;
    loader.evaluateRowTangents(&residual, &out[k], xdot.data, xdotDirection.data, x.data,
                               xDirection.data, p.data, pDirection.data, 1, &rows[k]);
    residuals[rows[k]] = residual;
    direction = 0.0;
  }
  return copyUntilNaN(n, out.data(), v);
}

int FMIGenericEso::getDifferentialJacobianValues(int n, double* v) {
  std::fill(v, v + n, 1.0);
  return 0;
}

int FMIGenericEso::evaluateJacobianProduct(bool adjoint, int, double* xv, int, double* pv, int,
                                           double* rv) {
  if (adjoint) {
    throw std::runtime_error("Adjoints not available for FMI!");
  }
  for (int i = 0; i < nx; ++i) {
    xdotDirection[i] = 0.0;
  }
  evaluateFirstOrderTangent(nx, xv, nx, xdotDirection.data, np, pv, neq, rv);
  return 0;
}

void FMIGenericEso::evaluateFirstOrderTangent(int, const double* t1_x, int, const double* t1_xdot,
                                              int, const double* t1_p, int, double* t1_res) {
  loader.evaluateTangent(residuals.data, t1_res, xdot.data, t1_xdot, x.data, t1_x, p.data, t1_p);
}

void FMIGenericEso::evaluateSecondOrderAdjoint(int, double*, int, double*, int, double*, int,
                                               double* a1_x, int, double* a1_xdot, int,
                                               double* a1_p, int, double* t2_a1_x, int,
                                               double* t2_a1_xdot, int, double* t2_a1_p, int,
                                               double*, int, double*) {
  zeroSecondOrderAdjointOutputs(a1_x, a1_xdot, a1_p, t2_a1_x, t2_a1_xdot, t2_a1_p);
  throw std::runtime_error("Hessian is not implemented yet for fmu.");
}

// ---------------------------------------------------------------------------
// Conditions and switching functions

int FMIGenericEso::getSwitchingFunctionValues(int n, double* values) {
  loader.evaluateSwitchingFunctions(values);
  return std::any_of(values, values + std::min(n, nc), [](double v) { return std::isnan(v); }) ? 1
                                                                                               : 0;
}

void FMIGenericEso::evaluateConditions(int, int*) {}

// ---------------------------------------------------------------------------
// Initialization services

int FMIGenericEso::evaluateOutputs() {
  std::vector<double> buffer(static_cast<std::size_t>(numOutputs));
  loader.evaluateOutputValues(buffer.data(), x.data, p.data);
  for (int k = 0; k < numOutputs; ++k) {
    x[numStates + k] = buffer[k];
  }
  return 0;
}

int FMIGenericEso::evaluateDerivatives() {
  std::vector<double> buffer(static_cast<std::size_t>(numStates));
  loader.evaluateDerivativeValues(buffer.data(), x.data, p.data);
  for (int j = 0; j < numStates; ++j) {
    xdot[j] = buffer[j];
  }
  return 0;
}

int FMIGenericEso::reinitialize() {
  cacheValid = false;
  try {
    loader.reinitialize(initialValues.data, p.data);
  } catch (const std::exception&) {
    return 1;
  }
  for (int j = 0; j < numStates; ++j) {
    x[j] = initialValues[j];
  }
  for (int i = 0; i < nx; ++i) {
    xdot[i] = 0.0;
  }
  time = 0.0;
  return 0;
}
