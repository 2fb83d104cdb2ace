#include "model/MavoGenericEso.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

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
    : ValueStoreEso(modelNameIn), loader(modelNameIn) {
  const int numStates = loader.getNumVariables();
  const int numEquationsIn = loader.getNumEquations();
  const int numConditionsIn = loader.getNumConditions();
  const int numParameters = loader.getNumParameters();
  allocateValueStore(numStates, numEquationsIn, numParameters, numConditionsIn);
  adjointXdot = utils::Array<double>(static_cast<unsigned>(nx));
  conditionScratch = utils::Array<int>(static_cast<unsigned>(nc));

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
  std::vector<std::string> stateNames;
  loader.get_var_names(stateNames);
  analyzeAndAdopt(
      [&](jsp* res, jsp* xdots, jsp* xs, jsp* ps) {
        loader.jsp_res(res, xdots, xs, ps, freshConditionScratch(), locks.data, conditions.data,
                       &nx, &np, &nc);
      },
      stateNames);
  allJacobianValues.assign(jacobianXP->getNumNonZeroes(), 0.0);
}

void MavoGenericEso::getVariableNames(std::vector<std::string>& names) {
  names.clear();
  loader.get_var_names(names);
  loader.get_par_names(names);
}

void MavoGenericEso::setStateValues(int n, const double* values) {
  ValueStoreEso::setStateValues(n, values);
  loader.res(residuals.data, xdot.data, x.data, p.data, freshConditionScratch(), locks.data,
             conditions.data, &nx, &np, &nc);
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

void MavoGenericEso::evaluateFirstOrderTangent(int, const double* t1_x, int,
                                               const double* t1_xdot, int, const double* t1_p,
                                               int, double* t1_res) {
  loader.t1_res(residuals.data, t1_res, xdot.data, t1_xdot, x.data, t1_x, p.data, t1_p,
                freshConditionScratch(), locks.data, conditions.data, &nx, &np, &nc);
}

int MavoGenericEso::getAllJacobianValues(int, double* values) {
  return evaluateCompressedJacobian(values);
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
  zeroSecondOrderAdjointOutputs(a1_x, a1_xdot, a1_p, t2_a1_x, t2_a1_xdot, t2_a1_p);
  loader.t2_a1_res(1, residuals.data, secondOrderResiduals.data, a1_res, t2_a1_res, xdot.data,
                   t2_xdot, a1_xdot, t2_a1_xdot, x.data, t2_x, a1_x, t2_a1_x, p.data, t2_p, a1_p,
                   t2_a1_p, freshConditionScratch(), locks.data, conditions.data, &nx, &np, &nc);
}

int MavoGenericEso::getSwitchingFunctionValues(int n, double* values) {
  loader.res_cond(values, xdot.data, x.data, p.data, &nx, &np, &nc);
  return firstNaN(n, values) >= 0 ? 1 : 0;
}

void MavoGenericEso::evaluateConditions(int, int* out) {
  loader.eval_cond(out, xdot.data, x.data, p.data, &nx, &np, &nc);
}
