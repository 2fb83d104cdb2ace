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
    : modelName(fmuPath),
      loader(fmuPath, relativeFmuTolerance),
      nX(loader.getNumStatesAndOutputs()),
      nEq(loader.getNumEquations()),
      nC(loader.getNumEventIndicators()),
      nP(loader.getNumInputs()),
      numStates(loader.getNumStates()),
      numOutputs(nX - numStates),
      x(nX),
      initialValues(nX),
      xdot(nX),
      p(nP),
      residuals(nEq),
      xDirection(nX),
      xdotDirection(nX),
      pDirection(nP),
      tangentResiduals(nEq),
      secondOrderResiduals(nEq),
      conditions(nC, 0),
      locks(nC, 0) {
  numEquations = nEq;
  numVariables = nX + nP;
  numConditions = nC;

  for (int j = 0; j < nP; ++j) {
    parameters.indices.push_back(nX + j);
  }
  loader.getInputNames(parameters.names);

  int countX = 0, countP = 0, countC = 0;
  loader.getStartValues(x.data, p.data, countX, countP, countC);
  std::copy(x.data, x.data + nX, initialValues.data);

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

  std::vector<jsp> xs(nX), ps(nP), xdots(nX), res(nEq);
  for (int i = 0; i < nX; ++i) {
    xs[i] = 1.0;
    xs[i].setIndex(i);
    xdots[i] = 1.0;
    xdots[i].setIndex(nX + nP + i);
  }
  for (int j = 0; j < nP; ++j) {
    ps[j] = 1.0;
    ps[j].setIndex(nX + j);
  }
  loader.getDependencyPattern(res.data(), xdots.data(), xs.data(), ps.data());
  std::vector<std::vector<int>> rowSets(nEq);
  for (int i = 0; i < nEq; ++i) {
    rowSets[i] = res[i].getIndices();
  }
  std::vector<std::string> stateNames;
  loader.getStateAndOutputNames(stateNames);

  EsoStructure structure = analyzeEsoStructure(nX, nP, rowSets, stateNames);

  adoptStructure(structure);
  numStateNonZeroes = structure.numStateNonZeroes;
  numParameterNonZeroes = structure.numParameterNonZeroes;
  jacobianXP = std::move(structure.jacobianXP);
  jacobianXdot = std::move(structure.jacobianXdot);

  compressedXP.assign(static_cast<std::size_t>(nX + nP),
                      std::vector<double>(jacobianXP->getNumColours(), 0.0));
  compressedXdot.assign(static_cast<std::size_t>(nX),
                        std::vector<double>(jacobianXdot->getNumColours(), 0.0));
  compressedXPRows.clear();
  for (std::vector<double>& row : compressedXP) {
    compressedXPRows.push_back(row.data());
  }
}

void FMIGenericEso::getVariableNames(std::vector<std::string>& names) {
  loader.getAllVariableNames(names);
}

// ---------------------------------------------------------------------------
// Values

void FMIGenericEso::setAllVariableValues(int, const double* values) {
  std::copy(values, values + nX, x.data);
  std::copy(values + nX, values + nX + nP, p.data);
}

void FMIGenericEso::setParameterValues(int, const double* values) {
  std::copy(values, values + nP, p.data);
}

void FMIGenericEso::setAlgebraicVariableValues(int, const double* values) {
  for (std::size_t i = 0; i < algebraicVariables.indices.size(); ++i) {
    x[algebraicVariables.indices[i]] = values[i];
  }
}

void FMIGenericEso::setDifferentialVariableValues(int, const double* values) {
  for (std::size_t i = 0; i < differentialVariables.indices.size(); ++i) {
    x[differentialVariables.indices[i]] = values[i];
    initialValues[differentialVariables.indices[i]] = values[i];
  }
}

void FMIGenericEso::setStateValues(int, const double* values) {
  for (std::size_t i = 0; i < states.indices.size(); ++i) {
    x[states.indices[i]] = values[i];
  }
}

void FMIGenericEso::setVariableValues(int n, const double* values, const int* indices) {
  for (int i = 0; i < n; ++i) {
    if (indices[i] < nX) {
      x[indices[i]] = values[i];
    } else {
      p[indices[i] - nX] = values[i];
    }
  }
}

void FMIGenericEso::getAllVariableValues(int, double* values) {
  std::copy(x.data, x.data + nX, values);
  std::copy(p.data, p.data + nP, values + nX);
}

void FMIGenericEso::getParameterValues(int, double* values) {
  std::copy(p.data, p.data + nP, values);
}

void FMIGenericEso::getAlgebraicVariableValues(int, double* values) {
  for (std::size_t i = 0; i < algebraicVariables.indices.size(); ++i) {
    values[i] = x[algebraicVariables.indices[i]];
  }
}

void FMIGenericEso::getDifferentialVariableValues(int, double* values) {
  for (std::size_t i = 0; i < differentialVariables.indices.size(); ++i) {
    values[i] = x[differentialVariables.indices[i]];
  }
}

void FMIGenericEso::getStateValues(int, double* values) {
  for (std::size_t i = 0; i < states.indices.size(); ++i) {
    values[i] = x[states.indices[i]];
  }
}

void FMIGenericEso::getInitialStateValues(int n, double* values) {
  getStateValues(n, values);
}

void FMIGenericEso::getVariableValues(int n, double* values, const int* indices) {
  for (int i = 0; i < n; ++i) {
    values[i] = indices[i] < nX ? x[indices[i]] : p[indices[i] - nX];
  }
}

void FMIGenericEso::setDerivativeValues(int, const double* values) {
  for (std::size_t i = 0; i < differentialVariables.indices.size(); ++i) {
    xdot[differentialVariables.indices[i]] = values[i];
  }
}

void FMIGenericEso::getDerivativeValues(int n, double* values) {
  for (int i = 0; i < n; ++i) {
    values[i] = xdot[differentialVariables.indices[i]];
  }
}

void FMIGenericEso::getAllBounds(int, double* lower, double* upper) {
  for (const VariableGroup* group : {&algebraicVariables, &differentialVariables, &parameters}) {
    for (std::size_t i = 0; i < group->indices.size(); ++i) {
      lower[group->indices[i]] = group->lowerBounds[i];
      upper[group->indices[i]] = group->upperBounds[i];
    }
  }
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
  for (int i = 0; i < nEq; ++i) {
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
  if (n < nEq) {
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

int FMIGenericEso::getInitialJacobianStruct(int, int*, int*, double*) {
  return 0;
}

int FMIGenericEso::setInitialValues(int n, const int* indices, const double* values, int,
                                    const int*) {
  for (int i = 0; i < n; ++i) {
    initialValues[indices[i]] = values[i];
  }
  for (int d : differentialVariables.indices) {
    x[d] = initialValues[d];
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
  return same(cachedX, x, nX) && same(cachedXdot, xdot, nX) && same(cachedP, p, nP) &&
         cachedConditions == conditions && cachedLocks == locks;
}

int FMIGenericEso::getAllJacobianValues(int n, double* v) {
  if (cacheIsValid() && static_cast<std::size_t>(n) == cachedJacobianValues.size()) {
    std::copy(cachedJacobianValues.begin(), cachedJacobianValues.end(), v);
    return 0;
  }
  // One tangent per colour: compressedXP[row][c] = (dF/d(x,p) * seed_c)[row].
  for (int i = 0; i < nX; ++i) {
    xdotDirection[i] = 0.0;
  }
  for (int c = 0; c < jacobianXP->getNumColours(); ++c) {
    const double* seedRow = jacobianXP->getSeedRow(c);
    evaluateFirstOrderTangent(nX, seedRow, nX, xdotDirection.data, nP, seedRow + nX, nEq,
                              tangentResiduals.data);
    for (int j = 0; j < nEq; ++j) {
      compressedXP[j][c] = tangentResiduals[j];
      if (std::isnan(tangentResiduals[j])) {
        return 1;
      }
    }
  }
  jacobianXP->recoverValues(compressedXPRows.data(), v);

  const int numNonZeroes = getNumNonZeroes();
  cachedJacobianValues.assign(v, v + numNonZeroes);
  cachedX.assign(x.data, x.data + nX);
  cachedXdot.assign(xdot.data, xdot.data + nX);
  cachedP.assign(p.data, p.data + nP);
  cachedConditions = conditions;
  cachedLocks = locks;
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
  for (int i = 0; i < nX; ++i) {
    xdotDirection[i] = 0.0;
    xDirection[i] = 0.0;
  }
  for (int j = 0; j < nP; ++j) {
    pDirection[j] = 0.0;
  }
  std::vector<double> out(n);
  for (int k = 0; k < n; ++k) {
    double& direction = cols[k] < nX ? xDirection[cols[k]] : pDirection[cols[k] - nX];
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
  for (int i = 0; i < nX; ++i) {
    xdotDirection[i] = 0.0;
  }
  evaluateFirstOrderTangent(nX, xv, nX, xdotDirection.data, nP, pv, nEq, rv);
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
  std::fill(a1_x, a1_x + nX, 0.0);
  std::fill(a1_xdot, a1_xdot + nX, 0.0);
  std::fill(t2_a1_x, t2_a1_x + nX, 0.0);
  std::fill(t2_a1_xdot, t2_a1_xdot + nX, 0.0);
  std::fill(a1_p, a1_p + nP, 0.0);
  std::fill(t2_a1_p, t2_a1_p + nP, 0.0);
  throw std::runtime_error("Hessian is not implemented yet for fmu.");
}

// ---------------------------------------------------------------------------
// Conditions and switching functions

int FMIGenericEso::getSwitchingFunctionValues(int n, double* values) {
  loader.evaluateSwitchingFunctions(values);
  return std::any_of(values, values + std::min(n, nC), [](double v) { return std::isnan(v); }) ? 1
                                                                                               : 0;
}

void FMIGenericEso::setConditions(int n, const int* newConditions) {
  bool changed = false;
  for (int i = 0; i < n && i < nC; ++i) {
    changed = changed || newConditions[i] != conditions[i];
  }
  std::copy(newConditions, newConditions + nC, conditions.begin());
  if (changed) {
    analyzeStructure();
  }
}

void FMIGenericEso::getConditions(int, int* out) {
  std::copy(conditions.begin(), conditions.end(), out);
}

void FMIGenericEso::setLocks(int, const int* newLocks) {
  std::copy(newLocks, newLocks + nC, locks.begin());
}

void FMIGenericEso::getLocks(int, int* out) {
  std::copy(locks.begin(), locks.end(), out);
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
  for (int i = 0; i < nX; ++i) {
    xdot[i] = 0.0;
  }
  time = 0.0;
  return 0;
}
