#include "model/ValueStoreEso.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/EsoStructure.hpp"
#include "model/platform/jsp.hpp"

ValueStoreEso::ValueStoreEso(const std::string& modelNameIn) : modelName(modelNameIn) {}

ValueStoreEso::~ValueStoreEso() = default;

void ValueStoreEso::allocateValueStore(int numStates, int numEquationsIn, int numParameters,
                                       int numConditionsIn) {
  nx = numStates;
  neq = numEquationsIn;
  np = numParameters;
  nc = numConditionsIn;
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
  secondOrderResiduals = utils::Array<double>(ueq);
  conditions = utils::Array<int>(static_cast<unsigned>(nc));
  locks = utils::Array<int>(static_cast<unsigned>(nc));

  time = 0.0;
  numEquations = neq;
  numVariables = nx + np;
  numConditions = nc;
  numInitialNonZeroes = 0;
  parameters.indices.resize(np);
  for (int j = 0; j < np; ++j) parameters.indices[j] = nx + j;
}

void ValueStoreEso::analyzeAndAdopt(
    const std::function<void(jsp*, jsp*, jsp*, jsp*)>& evaluatePattern,
    const std::vector<std::string>& stateNames) {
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
  evaluatePattern(results.data(), xdots.data(), xs.data(), ps.data());
  std::vector<std::vector<int>> rowSets(neq);
  for (int i = 0; i < neq; ++i) rowSets[i] = results[i].getIndices();
  adoptRowSets(rowSets, stateNames);
}

void ValueStoreEso::adoptRowSets(const std::vector<std::vector<int>>& rowSets,
                                 const std::vector<std::string>& stateNames) {
  // 2. Every check runs on the new structure before the model adopts it.
  EsoStructure structure = analyzeEsoStructure(nx, np, rowSets, stateNames);

  // 3. Adopt.
  adoptStructure(structure);
  const std::vector<int>& differential = differentialVariables.indices;
  derivativesOfAllStates = static_cast<int>(differential.size()) == nx;
  for (int i = 0; i < nx && derivativesOfAllStates; ++i) {
    derivativesOfAllStates = differential[static_cast<std::size_t>(i)] == i;
  }
  numStateNonZeroes = structure.numStateNonZeroes;
  numParameterNonZeroes = structure.numParameterNonZeroes;
  jacobianXP = std::move(structure.jacobianXP);
  markPointMoved();
  jacobianXdot = std::move(structure.jacobianXdot);
  compressedXP.assign(static_cast<std::size_t>(neq) * jacobianXP->getNumColours(), 0.0);
  compressedXdot.assign(static_cast<std::size_t>(neq) * jacobianXdot->getNumColours(), 0.0);
  listedColours.assign(static_cast<std::size_t>(jacobianXP->getNumColours()), 0);
}

namespace {

// Without an early exit, so that the test runs over whole vector registers.
bool anyNaN(const double* values, int n) {
  bool found = false;
  for (int i = 0; i < n; ++i) found |= values[i] != values[i];
  return found;
}

}  // namespace

int ValueStoreEso::evaluateCompressedJacobian(JacobianBlock block, double* values) {
  const bool derivatives = block == JacobianBlock::Derivatives;
  SparseJacobian& jacobian = derivatives ? *jacobianXdot : *jacobianXP;
  double* compressed = derivatives ? compressedXdot.data() : compressedXP.data();
  // The block's seeds go into its own directions; the others stay zero.
  std::fill(xDirection.data, xDirection.data + nx, 0.0);
  std::fill(pDirection.data, pDirection.data + np, 0.0);
  std::fill(xdotDirection.data, xdotDirection.data + nx, 0.0);
  const int colours = jacobian.getNumColours();
  for (int c = 0; c < colours; ++c) {
    const double* seed = jacobian.getSeedRow(c);
    double* column = compressed + static_cast<std::size_t>(c) * neq;
    evaluateFirstOrderTangent(nx, derivatives ? xDirection.data : seed, nx,
                              derivatives ? seed : xdotDirection.data, np,
                              derivatives ? pDirection.data : seed + nx, neq, column);
    if (anyNaN(column, neq)) return 1;
  }
  jacobian.recoverValuesFromColumns(compressed, values);
  return 0;
}

void ValueStoreEso::evaluateListedColours() {
  std::fill(xdotDirection.data, xdotDirection.data + nx, 0.0);
  const int colours = jacobianXP->getNumColours();
  for (int c = 0; c < colours; ++c) {
    if (!listedColours[static_cast<std::size_t>(c)]) continue;
    const double* seed = jacobianXP->getSeedRow(c);
    evaluateFirstOrderTangent(nx, seed, nx, xdotDirection.data, np, seed + nx, neq,
                              compressedXP.data() + static_cast<std::size_t>(c) * neq);
  }
}

int ValueStoreEso::evaluateJacobianAtPoint() {
  if (jacobianAtPointCurrent) return 0;
  jacobianAtPoint.resize(static_cast<std::size_t>(jacobianXP->getNumNonZeroes()));
  const int flag =
      evaluateCompressedJacobian(JacobianBlock::StatesAndParameters, jacobianAtPoint.data());
  jacobianAtPointCurrent = flag == 0;
  return flag;
}

int ValueStoreEso::getAllJacobianValues(int, double* values) {
  const int flag = evaluateJacobianAtPoint();
  if (flag == 0) std::copy(jacobianAtPoint.begin(), jacobianAtPoint.end(), values);
  return flag;
}

int ValueStoreEso::getJacobianValues(int n, double* values, const int* nonZeroIndices) {
  if (jacobianAtPointCurrent || n == numStateNonZeroes || n == numParameterNonZeroes) {
    const int flag = evaluateJacobianAtPoint();
    if (flag != 0) return flag;
    for (int i = 0; i < n; ++i) values[i] = jacobianAtPoint[nonZeroIndices[i]];
    return 0;
  }
  listedRows.resize(n);
  listedCols.resize(n);
  jacobianXP->getNonZeroPositions(nonZeroIndices, n, listedRows.data(), listedCols.data());

  // The colours among the listed columns: one tangent along each colour's
  // seed gives every listed entry of that colour (no two columns of a colour
  // share a row).
  const std::vector<int>& columnColours = jacobianXP->getColumnColours();
  std::fill(listedColours.begin(), listedColours.end(), 0);
  int colours = 0;
  for (int k = 0; k < n; ++k) {
    char& listed = listedColours[static_cast<std::size_t>(columnColours[listedCols[k]])];
    colours += listed ? 0 : 1;
    listed = 1;
  }
  if (colours == jacobianXP->getNumColours()) {
    const int flag = evaluateJacobianAtPoint();
    if (flag != 0) return flag;
    for (int i = 0; i < n; ++i) values[i] = jacobianAtPoint[nonZeroIndices[i]];
    return 0;
  }
  if (n > colours) {
    evaluateListedColours();
    for (int k = 0; k < n; ++k) {
      values[k] = compressedXP[static_cast<std::size_t>(columnColours[listedCols[k]]) * neq +
                               listedRows[k]];
      if (std::isnan(values[k])) return 1;
    }
    return 0;
  }

  // A few entries: one single-equation tangent each, which a model that
  // evaluates the listed equation alone serves cheaper than a whole tangent.
  // The directions are zero but for the entry seeded here, which is set
  // back however the evaluation ends, so that a request of one entry costs
  // nothing per state of the model (a block of one among many).
  for (int k = 0; k < n; ++k) {
    const int col = listedCols[k];
    struct Seed {
      double& direction;
      explicit Seed(double& d) : direction(d) { direction = 1.0; }
      ~Seed() { direction = 0.0; }
    } seed(col < nx ? xDirection[col] : pDirection[col - nx]);
    values[k] = evaluateRowTangent(listedRows[k]);
    if (std::isnan(values[k])) return 1;
  }
  return 0;
}

void ValueStoreEso::zeroSecondOrderAdjointOutputs(double* a1_x, double* a1_xdot, double* a1_p,
                                                  double* t2_a1_x, double* t2_a1_xdot,
                                                  double* t2_a1_p) const {
  std::fill(a1_x, a1_x + nx, 0.0);
  std::fill(a1_xdot, a1_xdot + nx, 0.0);
  std::fill(t2_a1_x, t2_a1_x + nx, 0.0);
  std::fill(t2_a1_xdot, t2_a1_xdot + nx, 0.0);
  std::fill(a1_p, a1_p + np, 0.0);
  std::fill(t2_a1_p, t2_a1_p + np, 0.0);
}

void ValueStoreEso::assignPointValue(double& target, double value) {
  // An exact comparison: the same value keeps the point (and its Jacobian);
  // a value that is not a number never equals anything and always moves it.
  if (!(target == value)) {
    target = value;
    markPointMoved();
  }
}

void ValueStoreEso::assignPointValues(double* target, const double* values, int n) {
  // Compare and copy in one pass over whole vector registers (the setters
  // run once per right-hand side on every state). The comparison is of the
  // bits: values with the same bits are the same point for the model (a
  // not-a-number included), and +0 against -0 merely moves it.
  std::uint64_t moved = 0;
  for (int i = 0; i < n; ++i) {
    std::uint64_t old, now;
    std::memcpy(&old, target + i, sizeof old);
    std::memcpy(&now, values + i, sizeof now);
    moved |= old ^ now;
    target[i] = values[i];
  }
  if (moved != 0) markPointMoved();
}

void ValueStoreEso::setIndependentVariable(double t) {
  // A Mavo model's exports take no time: its residuals and derivatives are
  // the same at every time, so what was evaluated at the point still holds.
  // A model that reads the time moves its point here (FMIGenericEso).
  time = t;
}

void ValueStoreEso::setAllVariableValues(int, const double* values) {
  for (int i = 0; i < nx; ++i) assignPointValue(x[i], values[i]);
  for (int j = 0; j < np; ++j) assignPointValue(p[j], values[nx + j]);
}

void ValueStoreEso::setParameterValues(int, const double* values) {
  for (int j = 0; j < np; ++j) assignPointValue(p[j], values[j]);
}

void ValueStoreEso::setAlgebraicVariableValues(int, const double* values) {
  const std::vector<int>& idx = algebraicVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) assignPointValue(x[idx[i]], values[i]);
}

void ValueStoreEso::setDifferentialVariableValues(int, const double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) {
    assignPointValue(x[idx[i]], values[i]);
    initialValues[idx[i]] = values[i];
  }
}

void ValueStoreEso::setStateValues(int, const double* values) {
  // The states group numbers the states 0..n-1 (adoptStructure).
  assignPointValues(x.data, values, static_cast<int>(states.indices.size()));
}

void ValueStoreEso::setVariableValues(int n, const double* values, const int* indices) {
  for (int i = 0; i < n; ++i) {
    const int k = indices[i];
    assignPointValue(k < nx ? x[k] : p[k - nx], values[i]);
  }
}

void ValueStoreEso::getAllVariableValues(int, double* values) {
  std::copy(x.data, x.data + nx, values);
  std::copy(p.data, p.data + np, values + nx);
}

void ValueStoreEso::getParameterValues(int, double* values) {
  std::copy(p.data, p.data + np, values);
}

void ValueStoreEso::getAlgebraicVariableValues(int, double* values) {
  const std::vector<int>& idx = algebraicVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) values[i] = x[idx[i]];
}

void ValueStoreEso::getDifferentialVariableValues(int, double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) values[i] = x[idx[i]];
}

void ValueStoreEso::getStateValues(int, double* values) {
  const std::vector<int>& idx = states.indices;
  for (std::size_t i = 0; i < idx.size(); ++i) values[i] = x[idx[i]];
}

void ValueStoreEso::getInitialStateValues(int n, double* values) {
  ValueStoreEso::getStateValues(n, values);
}

void ValueStoreEso::getVariableValues(int n, double* values, const int* indices) {
  for (int i = 0; i < n; ++i) {
    const int k = indices[i];
    values[i] = k < nx ? x[k] : p[k - nx];
  }
}

void ValueStoreEso::setDerivativeValues(int, const double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  if (derivativesOfAllStates) {
    assignPointValues(xdot.data, values, nx);
    return;
  }
  bool same = true;
  for (std::size_t i = 0; i < idx.size(); ++i) {
    double& target = xdot[idx[i]];
    same &= target == values[i];
    target = values[i];
  }
  if (!same) markPointMoved();
}

void ValueStoreEso::getDerivativeValues(int n, double* values) {
  const std::vector<int>& idx = differentialVariables.indices;
  for (int i = 0; i < n; ++i) values[i] = xdot[idx[i]];
}

void ValueStoreEso::getAllBounds(int, double* lower, double* upper) {
  for (const VariableGroup* group : {&algebraicVariables, &differentialVariables, &parameters}) {
    for (std::size_t i = 0; i < group->indices.size(); ++i) {
      lower[group->indices[i]] = group->lowerBounds[i];
      upper[group->indices[i]] = group->upperBounds[i];
    }
  }
}

int ValueStoreEso::getInitialJacobianStruct(int, int*, int*, double*) { return 0; }

int ValueStoreEso::setInitialValues(int n, const int* indices, const double* values, int,
                                    const int*) {
  for (int i = 0; i < n; ++i) initialValues[indices[i]] = values[i];
  for (int d : differentialVariables.indices) assignPointValue(x[d], initialValues[d]);
  return 0;
}

void ValueStoreEso::keepStartValues() {
  std::copy(x.data, x.data + nx, initialValues.data);
  startX = x;
  startP = p;
  startConditions = conditions;
  startLocks = locks;
}

void ValueStoreEso::getModelStartValues(int, double* values) {
  std::copy(startX.data, startX.data + nx, values);
}

void ValueStoreEso::restoreStartValues() {
  // The conditions first: a failed analysis leaves the point as it was.
  setConditions(nc, startConditions.data);
  setLocks(nc, startLocks.data);
  assignPointValues(x.data, startX.data, nx);
  std::copy(startX.data, startX.data + nx, initialValues.data);
  assignPointValues(p.data, startP.data, np);
  std::fill(xdot.data, xdot.data + nx, 0.0);
  time = 0.0;
  markPointMoved();
}

void ValueStoreEso::setConditions(int n, const int* newConditions) {
  bool changed = false;
  for (int i = 0; i < std::min(n, nc) && !changed; ++i) {
    changed = newConditions[i] != conditions[i];
  }
  if (!changed) {
    std::copy(newConditions, newConditions + nc, conditions.data);
    return;
  }
  // The analysis reads the conditions from the model; when it fails, the
  // model goes back to the conditions that its structure belongs to.
  const utils::Array<int> previous = conditions;
  std::copy(newConditions, newConditions + nc, conditions.data);
  markPointMoved();
  try {
    analyzeStructure();
  } catch (...) {
    conditions = previous;
    throw;
  }
}

void ValueStoreEso::getConditions(int, int* out) {
  std::copy(conditions.data, conditions.data + nc, out);
}

void ValueStoreEso::setLocks(int, const int* newLocks) {
  if (!std::equal(newLocks, newLocks + nc, locks.data)) {
    std::copy(newLocks, newLocks + nc, locks.data);
    markPointMoved();
  }
}

void ValueStoreEso::getLocks(int, int* out) { std::copy(locks.data, locks.data + nc, out); }
