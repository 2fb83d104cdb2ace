#include "model/MavoGenericEso.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "model/EsoStructure.hpp"
#include "model/platform/jsp.hpp"

namespace {

/// Index of the first value that is not a number among values[0..n-1], or -1.
int firstNaN(int n, const double* values) {
  for (int i = 0; i < n; ++i) {
    if (std::isnan(values[i])) return i;
  }
  return -1;
}

}  // namespace

MavoGenericEso::MavoGenericEso(const std::string& modelNameIn)
    : modelName(modelNameIn), loader(modelNameIn) {
  nx = loader.getNumVariables();
  neq = loader.getNumEquations();
  nc = loader.getNumConditions();
  np = loader.getNumParameters();

  const unsigned ux = static_cast<unsigned>(nx);
  const unsigned up = static_cast<unsigned>(np);
  const unsigned ueq = static_cast<unsigned>(neq);
  x = utils::Array<double>(ux);
  initialValues = utils::Array<double>(ux);
  xdot = utils::Array<double>(ux);
  p = utils::Array<double>(up);
  residuals = utils::Array<double>(ueq);
  xDirection = utils::Array<double>(ux);
  xdotDirection = utils::Array<double>(ux);
  pDirection = utils::Array<double>(up);
  tangentResiduals = utils::Array<double>(ueq);
  adjointXdot = utils::Array<double>(ux);
  secondOrderResiduals = utils::Array<double>(ueq);
  conditions = utils::Array<int>(static_cast<unsigned>(nc));
  locks = utils::Array<int>(static_cast<unsigned>(nc));
  conditionScratch = utils::Array<int>(static_cast<unsigned>(nc));

  time = 0.0;
  numEquations = neq;
  numVariables = nx + np;
  numConditions = nc;
  numInitialNonZeroes = 0;

  parameters.indices.resize(np);
  for (int j = 0; j < np; ++j) parameters.indices[j] = nx + j;
  parameters.names.clear();
  loader.get_par_names(parameters.names);

  loader.init(x.data, p.data, &nx, &np, &nc);
  std::copy(x.data, x.data + nx, initialValues.data);

  analyzeStructure();

  variableNames.clear();
  loader.get_var_names(variableNames);
  loader.get_par_names(variableNames);
}

MavoGenericEso::~MavoGenericEso() = default;

int* MavoGenericEso::freshConditionScratch() {
  std::fill(conditionScratch.data, conditionScratch.data + std::max(nc, 1), 0);
  return conditionScratch.data;
}

void MavoGenericEso::analyzeStructure() {
  // 1. Sparsity-pattern numbers seeded with their own combined column index:
  // states 0..n_x-1, parameters n_x.., derivatives n_x+n_p..
  std::vector<jsp> xs(std::max(nx, 1)), ps(std::max(np, 1)), xdots(std::max(nx, 1)),
      results(std::max(neq, 1));
  for (int i = 0; i < nx; ++i) {
    xs[i] = 1.0;
    xs[i].setIndex(i);
    xdots[i] = 1.0;
    xdots[i].setIndex(nx + np + i);
  }
  for (int j = 0; j < np; ++j) {
    ps[j] = 1.0;
    ps[j].setIndex(nx + j);
  }
  loader.jsp_res(results.data(), xdots.data(), xs.data(), ps.data(), freshConditionScratch(),
                 locks.data, conditions.data, &nx, &np, &nc);

  std::vector<std::vector<int>> rowSets(neq);
  for (int i = 0; i < neq; ++i) rowSets[i] = results[i].getIndices();
  std::vector<std::string> stateNames;
  loader.get_var_names(stateNames);

  // 2. Every check runs on the new structure before the model adopts it.
  EsoStructure structure = analyzeEsoStructure(nx, np, rowSets, stateNames);

  // 3. Adopt.
  adoptStructure(structure);
  numStateNonZeroes = structure.numStateNonZeroes;
  numParameterNonZeroes = structure.numParameterNonZeroes;
  jacobianXP = std::move(structure.jacobianXP);
  jacobianXdot = std::move(structure.jacobianXdot);
  compressedXP.assign(neq, std::vector<double>(jacobianXP->getNumColours(), 0.0));
  compressedXdot.assign(neq, std::vector<double>(jacobianXdot->getNumColours(), 0.0));
  compressedXPRows.resize(neq);
  compressedXdotRows.resize(neq);
  for (int j = 0; j < neq; ++j) {
    compressedXPRows[j] = compressedXP[j].data();
    compressedXdotRows[j] = compressedXdot[j].data();
  }
  allJacobianValues.assign(jacobianXP->getNumNonZeroes(), 0.0);
}

void MavoGenericEso::getVariableNames(std::vector<std::string>& names) {
  names.clear();
  loader.get_var_names(names);
  loader.get_par_names(names);
}

void MavoGenericEso::setAllVariableValues(int, const double* values) {
  std::copy(values, values + nx, x.data);
  std::copy(values + nx, values + nx + np, p.data);
}

void MavoGenericEso::setParameterValues(int, const double* values) {
  std::copy(values, values + np, p.data);
}

void MavoGenericEso::setAlgebraicVariableValues(int, const double* values) {
  const std::vector<int>& idx = algebraicVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) x[idx[i]] = values[i];
}

void MavoGenericEso::setDifferentialVariableValues(int, const double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) {
    x[idx[i]] = values[i];
    initialValues[idx[i]] = values[i];
  }
}

void MavoGenericEso::setStateValues(int, const double* values) {
  const std::vector<int>& idx = states.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) x[idx[i]] = values[i];
  loader.res(residuals.data, xdot.data, x.data, p.data, freshConditionScratch(), locks.data,
             conditions.data, &nx, &np, &nc);
}

void MavoGenericEso::setVariableValues(int n, const double* values, const int* indices) {
  for (int i = 0; i < n; ++i) {
    const int k = indices[i];
    if (k < nx) {
      x[k] = values[i];
    } else {
      p[k - nx] = values[i];
    }
  }
}

void MavoGenericEso::getAllVariableValues(int, double* values) {
  std::copy(x.data, x.data + nx, values);
  std::copy(p.data, p.data + np, values + nx);
}

void MavoGenericEso::getParameterValues(int, double* values) {
  std::copy(p.data, p.data + np, values);
}

void MavoGenericEso::getAlgebraicVariableValues(int, double* values) {
  const std::vector<int>& idx = algebraicVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) values[i] = x[idx[i]];
}

void MavoGenericEso::getDifferentialVariableValues(int, double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) values[i] = x[idx[i]];
}

void MavoGenericEso::getStateValues(int, double* values) {
  const std::vector<int>& idx = states.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) values[i] = x[idx[i]];
}

void MavoGenericEso::getInitialStateValues(int n, double* values) { getStateValues(n, values); }

void MavoGenericEso::getVariableValues(int n, double* values, const int* indices) {
  for (int i = 0; i < n; ++i) {
    const int k = indices[i];
    values[i] = k < nx ? x[k] : p[k - nx];
  }
}

void MavoGenericEso::setDerivativeValues(int, const double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) xdot[idx[i]] = values[i];
}

void MavoGenericEso::getDerivativeValues(int n, double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  for (int i = 0; i < n; ++i) values[i] = xdot[idx[i]];
}

void MavoGenericEso::getAllBounds(int, double* lower, double* upper) {
  for (const VariableGroup* group : {&algebraicVariables, &differentialVariables, &parameters}) {
    for (std::size_t i = 0; i < group->indices.size(); ++i) {
      lower[group->indices[i]] = group->lowerBounds[i];
      upper[group->indices[i]] = group->upperBounds[i];
    }
  }
}

int MavoGenericEso::getAllResiduals(int, double* r) {
  loader.res(residuals.data, xdot.data, x.data, p.data, freshConditionScratch(), locks.data,
             conditions.data, &nx, &np, &nc);
  for (int i = 0; i < neq; ++i) {
    r[i] = residuals[i];
    if (std::isnan(residuals[i])) {
      std::cout << "Residual " << i << " has a value of " << residuals[i] << std::endl;
      return 1;
    }
  }
  return 0;
}

int MavoGenericEso::getDifferentialResiduals(int, double* r) {
  loader.res(residuals.data, xdot.data, x.data, p.data, freshConditionScratch(), locks.data,
             conditions.data, &nx, &np, &nc);
  for (std::size_t i = 0; i < differentialEquationIndices.size(); ++i) {
    r[i] = residuals[differentialEquationIndices[i]];
    if (std::isnan(r[i])) return 1;
  }
  return 0;
}

int MavoGenericEso::getAlgebraicResiduals(int, double* r) {
  loader.res(residuals.data, xdot.data, x.data, p.data, freshConditionScratch(), locks.data,
             conditions.data, &nx, &np, &nc);
  for (std::size_t i = 0; i < algebraicEquationIndices.size(); ++i) {
    r[i] = residuals[algebraicEquationIndices[i]];
    if (std::isnan(r[i])) return 1;
  }
  return 0;
}

int MavoGenericEso::getResiduals(int n, double* r, const int* equations) {
  if (n < neq) {
    // The library may not keep its argument constant, so it gets a copy.
    listedEquations.assign(equations, equations + n);
    int nBlock = n;
    loader.res_block(r, xdot.data, x.data, p.data, freshConditionScratch(), locks.data,
                     conditions.data, &nx, &np, &nc, &nBlock, listedEquations.data());
    return firstNaN(n, r) >= 0 ? 1 : 0;
  }
  loader.res(residuals.data, xdot.data, x.data, p.data, freshConditionScratch(), locks.data,
             conditions.data, &nx, &np, &nc);
  for (int i = 0; i < n; ++i) {
    r[i] = residuals[equations[i]];
    if (std::isnan(r[i])) return 1;
  }
  return 0;
}

int MavoGenericEso::getInitialJacobianStruct(int, int*, int*, double*) { return 0; }

int MavoGenericEso::setInitialValues(int n, const int* indices, const double* values, int,
                                     const int*) {
  for (int i = 0; i < n; ++i) initialValues[indices[i]] = values[i];
  for (int d : differentialVariables.indices) x[d] = initialValues[d];
  return 0;
}

void MavoGenericEso::evaluateFirstOrderTangent(int, const double* t1_x, int,
                                               const double* t1_xdot, int, const double* t1_p,
                                               int, double* t1_res) {
  loader.t1_res(residuals.data, t1_res, xdot.data, t1_xdot, x.data, t1_x, p.data, t1_p,
                freshConditionScratch(), locks.data, conditions.data, &nx, &np, &nc);
}

int MavoGenericEso::getAllJacobianValues(int, double* values) {
  std::fill(xdotDirection.data, xdotDirection.data + nx, 0.0);
  const int colours = jacobianXP->getNumColours();
  for (int c = 0; c < colours; ++c) {
    const double* seed = jacobianXP->getSeedRow(c);
    evaluateFirstOrderTangent(nx, seed, nx, xdotDirection.data, np, seed + nx, neq,
                              tangentResiduals.data);
    for (int j = 0; j < neq; ++j) {
      compressedXP[j][c] = tangentResiduals[j];
      if (std::isnan(tangentResiduals[j])) return 1;
    }
  }
  jacobianXP->recoverValues(compressedXPRows.data(), values);
  return 0;
}

int MavoGenericEso::getDifferentialJacobianValues(int, double* values) {
  std::fill(xDirection.data, xDirection.data + nx, 0.0);
  std::fill(pDirection.data, pDirection.data + np, 0.0);
  const int colours = jacobianXdot->getNumColours();
  for (int c = 0; c < colours; ++c) {
    evaluateFirstOrderTangent(nx, xDirection.data, nx, jacobianXdot->getSeedRow(c), np,
                              pDirection.data, neq, tangentResiduals.data);
    for (int j = 0; j < nx; ++j) {
      compressedXdot[j][c] = tangentResiduals[j];
      if (std::isnan(tangentResiduals[j])) return 1;
    }
  }
  jacobianXdot->recoverValues(compressedXdotRows.data(), values);
  return 0;
}

int MavoGenericEso::getJacobianValues(int n, double* values, const int* nonZeroIndices) {
  if (n == numStateNonZeroes || n == numParameterNonZeroes) {
    // A whole block is cheaper from one compressed evaluation.
    const int flag = getAllJacobianValues(getNumNonZeroes(), allJacobianValues.data());
    for (int i = 0; i < n; ++i) values[i] = allJacobianValues[nonZeroIndices[i]];
    return flag;
  }
  listedRows.resize(n);
  listedCols.resize(n);
  std::vector<int>& rowsOf = listedRows;
  std::vector<int>& colsOf = listedCols;
  jacobianXP->getNonZeroPositions(nonZeroIndices, n, rowsOf.data(), colsOf.data());
  std::fill(xDirection.data, xDirection.data + nx, 0.0);
  std::fill(pDirection.data, pDirection.data + np, 0.0);
  std::fill(xdotDirection.data, xdotDirection.data + nx, 0.0);
  for (int k = 0; k < n; ++k) {
    double& direction = colsOf[k] < nx ? xDirection[colsOf[k]] : pDirection[colsOf[k] - nx];
    direction = 1.0;
    int nBlock = 1;
    double residual = 0.0;
    double derivative = 0.0;
    int row = rowsOf[k];
    loader.t1_res_block(&residual, &derivative, xdot.data, xdotDirection.data, x.data,
                        xDirection.data, p.data, pDirection.data, freshConditionScratch(),
                        locks.data, conditions.data, &nx, &np, &nc, &nBlock, &row);
    if (nBlock >= 1) residuals[rowsOf[k]] = residual;
    direction = 0.0;
    values[k] = derivative;
    if (std::isnan(derivative)) return 1;
  }
  return 0;
}

int MavoGenericEso::evaluateJacobianProduct(bool adjoint, int, double* xv, int, double* pv, int,
                                            double* rv) {
  if (!adjoint) {
    std::fill(xdotDirection.data, xdotDirection.data + nx, 0.0);
    evaluateFirstOrderTangent(nx, xv, nx, xdotDirection.data, np, pv, neq, rv);
    return 0;
  }
  std::fill(xv, xv + nx, 0.0);
  std::fill(adjointXdot.data, adjointXdot.data + nx, 0.0);
  std::fill(pv, pv + np, 0.0);
  loader.a1_res(1, residuals.data, rv, xdot.data, adjointXdot.data, x.data, xv, p.data, pv,
                freshConditionScratch(), locks.data, conditions.data, &nx, &np, &nc);
  return 0;
}

void MavoGenericEso::evaluateSecondOrderAdjoint(int, double* t2_x, int, double* t2_xdot, int,
                                                double* t2_p, int, double* a1_x, int,
                                                double* a1_xdot, int, double* a1_p, int,
                                                double* t2_a1_x, int, double* t2_a1_xdot, int,
                                                double* t2_a1_p, int, double* a1_res, int,
                                                double* t2_a1_res) {
  std::fill(a1_x, a1_x + nx, 0.0);
  std::fill(a1_xdot, a1_xdot + nx, 0.0);
  std::fill(t2_a1_x, t2_a1_x + nx, 0.0);
  std::fill(t2_a1_xdot, t2_a1_xdot + nx, 0.0);
  std::fill(a1_p, a1_p + np, 0.0);
  std::fill(t2_a1_p, t2_a1_p + np, 0.0);
  loader.t2_a1_res(1, residuals.data, secondOrderResiduals.data, a1_res, t2_a1_res, xdot.data,
                   t2_xdot, a1_xdot, t2_a1_xdot, x.data, t2_x, a1_x, t2_a1_x, p.data, t2_p, a1_p,
                   t2_a1_p, freshConditionScratch(), locks.data, conditions.data, &nx, &np, &nc);
}

int MavoGenericEso::getSwitchingFunctionValues(int n, double* values) {
  loader.res_cond(values, xdot.data, x.data, p.data, &nx, &np, &nc);
  return firstNaN(n, values) >= 0 ? 1 : 0;
}

void MavoGenericEso::setConditions(int n, const int* newConditions) {
  bool changed = false;
  for (int i = 0; i < n && !changed; ++i) changed = newConditions[i] != conditions[i];
  if (!changed) {
    std::copy(newConditions, newConditions + nc, conditions.data);
    return;
  }
  // The analysis reads the conditions from the model; when it fails, the
  // model goes back to the conditions that its structure belongs to.
  const utils::Array<int> previous = conditions;
  std::copy(newConditions, newConditions + nc, conditions.data);
  try {
    analyzeStructure();
  } catch (...) {
    conditions = previous;
    throw;
  }
}

void MavoGenericEso::getConditions(int, int* out) {
  std::copy(conditions.data, conditions.data + nc, out);
}

void MavoGenericEso::setLocks(int, const int* newLocks) {
  std::copy(newLocks, newLocks + nc, locks.data);
}

void MavoGenericEso::getLocks(int, int* out) { std::copy(locks.data, locks.data + nc, out); }

void MavoGenericEso::evaluateConditions(int, int* out) {
  loader.eval_cond(out, xdot.data, x.data, p.data, &nx, &np, &nc);
}
