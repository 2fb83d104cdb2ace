#include "model/StructuralQueries.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "model/GenericEso.hpp"

namespace {

constexpr double kPerturbation = 1e-6;

/// Exact comparison; a value that is not a number never equals anything.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

int findNonFiniteResidual(GenericEso& eso, double& value) {
  const int n = eso.getNumEquations();
  std::vector<int> equations(static_cast<std::size_t>(std::max(n, 0)));
  std::iota(equations.begin(), equations.end(), 0);
  // A residual evaluation that meets a NaN stops after writing it; the
  // entries after it keep their zeros.
  std::vector<double> residuals(equations.size(), 0.0);
  if (n > 0)
    eso.getResiduals(n, residuals.data(), equations.data());
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(residuals[static_cast<std::size_t>(i)])) {
      value = residuals[static_cast<std::size_t>(i)];
      return i;
    }
  }
  return -1;
}

bool isMassMatrixTimeInvariant(std::shared_ptr<GenericEso> eso) {
  const int nVars = eso->getNumVariables();
  const int nDiff = eso->getNumDifferentialVariables();
  const int nnz = eso->getNumDifferentialNonZeroes();
  std::vector<double> savedVars(nVars), savedDers(nDiff);
  eso->getAllVariableValues(nVars, savedVars.data());
  eso->getDerivativeValues(nDiff, savedDers.data());

  // dF/dxdot at a point; false when the evaluation reports a value that is
  // not a number (it may then stop before writing all values).
  std::vector<double> values(nnz);
  auto evaluateAt = [&](const std::vector<double>& vars, const std::vector<double>& ders) {
    eso->setAllVariableValues(nVars, vars.data());
    eso->setDerivativeValues(nDiff, ders.data());
    std::fill(values.begin(), values.end(), 0.0);
    return eso->getDifferentialJacobianValues(nnz, values.data()) == 0;
  };
  auto restore = [&]() {
    eso->setAllVariableValues(nVars, savedVars.data());
    eso->setDerivativeValues(nDiff, savedDers.data());
  };
  auto shifted = [](std::vector<double> v, double by) {
    for (double& value : v) value += by;
    return v;
  };

  // A not-a-number says nothing about the structure: a point at the edge
  // of a model's domain (sqrt(z) at z = 0, whose derivative is 1/0) gives
  // one, and so does a move by 1e-6 that leaves the domain (z = 1e-12 moved
  // to below 0). The reference is taken a step into the domain where the
  // model's own point gives none, and a move that leaves the domain is
  // made to the other side; only where neither gives a number is dF/dxdot
  // taken for one that changes, as one that is not a number anywhere is.
  std::vector<double> baseVars = savedVars, baseDers = savedDers;
  bool movedIntoDomain = false;
  if (!evaluateAt(baseVars, baseDers)) {
    baseVars = shifted(savedVars, kPerturbation);
    baseDers = shifted(savedDers, kPerturbation);
    movedIntoDomain = true;
    if (!evaluateAt(baseVars, baseDers)) {
      restore();
      return false;
    }
  }
  const std::vector<double> reference = values;
  // A move of the variables and derivatives as given, or else the same
  // move to the other side: true when dF/dxdot differs from the reference
  // or is not a number on both sides.
  auto changedBy = [&](std::vector<double>& vars, std::vector<double>& ders, double* moved,
                       double by) {
    const double at = *moved;
    *moved = at + by;
    bool finite = evaluateAt(vars, ders);
    if (!finite) {
      *moved = at - by;
      finite = evaluateAt(vars, ders);
    }
    *moved = at;
    return !finite || !sameValues(reference, values);
  };

  // 1. All at once (from the model's own point, when it gave the reference).
  if (!movedIntoDomain) {
    std::vector<double> vars = shifted(baseVars, kPerturbation);
    std::vector<double> ders = shifted(baseDers, kPerturbation);
    bool finite = evaluateAt(vars, ders);
    if (!finite) finite = evaluateAt(shifted(baseVars, -kPerturbation),
                                     shifted(baseDers, -kPerturbation));
    if (!finite || !sameValues(reference, values)) {
      restore();
      return false;
    }
  }

  // 2. One variable at a time.
  std::vector<double> vars = baseVars, ders = baseDers;
  for (int i = 0; i < nVars; ++i) {
    if (changedBy(vars, ders, &vars[i], -kPerturbation)) {
      restore();
      return false;
    }
  }

  // 3. One derivative at a time.
  for (int i = 0; i < nDiff; ++i) {
    if (changedBy(vars, ders, &ders[i], -kPerturbation)) {
      restore();
      return false;
    }
  }
  restore();
  return true;
}

std::shared_ptr<CsTripletMatrix> buildDifferentialJacobian(std::shared_ptr<GenericEso> eso) {
  const int nnz = eso->getNumDifferentialNonZeroes();
  std::vector<int> rows(std::max(nnz, 1)), cols(std::max(nnz, 1));
  std::vector<double> values(std::max(nnz, 1));
  eso->getDifferentialJacobianStruct(nnz, rows.data(), cols.data());
  eso->getDifferentialJacobianValues(nnz, values.data());
  CsTripletMatrix full(eso->getNumEquations(), eso->getNumVariables(), nnz, rows.data(),
                       cols.data(), values.data());

  const int nEq = eso->getNumDifferentialEquations();
  const int nVar = eso->getNumDifferentialVariables();
  std::vector<int> equations(std::max(nEq, 1)), variables(std::max(nVar, 1));
  eso->getDifferentialEquationIndices(nEq, equations.data());
  eso->getDifferentialIndices(nVar, variables.data());
  return full.getSubMatrix(nEq, equations.data(), nVar, variables.data());
}

int findEquationForDifferentialVariable(int variable, std::shared_ptr<GenericEso> eso) {
  const int nnz = eso->getNumDifferentialNonZeroes();
  std::vector<int> rows(std::max(nnz, 1)), cols(std::max(nnz, 1));
  eso->getDifferentialJacobianStruct(nnz, rows.data(), cols.data());
  for (int k = 0; k < nnz; ++k) {
    if (cols[k] == variable) return rows[k];
  }
  return -1;
}

namespace {

// The pattern of dF/dy restricted to the algebraic equations (rows) and
// the algebraic variables (columns), in compressed columns; the two index
// lists give each row and column its model index.
struct AlgebraicPattern {
  std::vector<int> variables;
  std::vector<int> equations;
  std::shared_ptr<CsCscMatrix> matrix;
};

AlgebraicPattern algebraicPattern(GenericEso& eso) {
  AlgebraicPattern pattern;
  const int nAlg = eso.getNumAlgebraicVariables();
  pattern.variables.assign(std::max(nAlg, 1), 0);
  eso.getAlgebraicIndices(nAlg, pattern.variables.data());
  const int nnz = eso.getNumNonZeroes();
  std::vector<int> rows(std::max(nnz, 1)), cols(std::max(nnz, 1));
  eso.getJacobianStruct(nnz, rows.data(), cols.data());
  // Only the pattern matters; zero values keep the sub-matrix copy defined.
  const std::vector<double> zeros(std::max(nnz, 1), 0.0);
  CsTripletMatrix full(eso.getNumEquations(), eso.getNumVariables(), nnz, rows.data(),
                       cols.data(), zeros.data());
  const int nEq = eso.getNumAlgebraicEquations();
  pattern.equations.assign(std::max(nEq, 1), 0);
  eso.getAlgebraicEquationIndices(nEq, pattern.equations.data());
  pattern.matrix = full.getSubMatrix(nEq, pattern.equations.data(), nAlg,
                                     pattern.variables.data())
                       ->toCscMatrix();
  return pattern;
}

}  // namespace

int findEquationForAlgebraicVariable(int variable, std::shared_ptr<GenericEso> eso) {
  const int nAlg = eso->getNumAlgebraicVariables();
  std::vector<int> algebraicVariables(std::max(nAlg, 1));
  eso->getAlgebraicIndices(nAlg, algebraicVariables.data());
  const auto position =
      std::find(algebraicVariables.begin(), algebraicVariables.begin() + nAlg, variable);
  if (position == algebraicVariables.begin() + nAlg) return -1;
  const int k = static_cast<int>(position - algebraicVariables.begin());

  const AlgebraicPattern pattern = algebraicPattern(*eso);
  cs_did* dm = pattern.matrix->dmperm(0);
  if (dm == nullptr) return -1;

  int result = -1;
  int j = -1;
  for (int i = 0; i < nAlg; ++i) {
    if (dm->q[i] == k) {
      j = i;
      break;
    }
  }
  for (int b = 0; b < dm->nb && j >= 0; ++b) {
    if (dm->s[b] != j) continue;
    if (dm->s[b + 1] == dm->s[b] + 1) result = pattern.equations[dm->p[dm->r[b]]];
    break;
  }
  cs_di_dfree(dm);
  return result;
}

int largestAlgebraicBlock(GenericEso& eso) {
  const int nAlg = eso.getNumAlgebraicVariables();
  if (nAlg <= 0) return 0;
  const AlgebraicPattern pattern = algebraicPattern(eso);
  cs_did* dm = pattern.matrix->dmperm(0);
  if (dm == nullptr) return nAlg;
  int largest = 0;
  for (int b = 0; b < dm->nb; ++b) largest = std::max(largest, dm->s[b + 1] - dm->s[b]);
  cs_di_dfree(dm);
  return largest;
}

int findEquationForVariable(int variable, std::shared_ptr<GenericEso> eso) {
  const int nDiff = eso->getNumDifferentialVariables();
  std::vector<int> differential(std::max(nDiff, 1));
  eso->getDifferentialIndices(nDiff, differential.data());
  if (std::find(differential.begin(), differential.begin() + nDiff, variable) !=
      differential.begin() + nDiff) {
    return findEquationForDifferentialVariable(variable, eso);
  }
  return findEquationForAlgebraicVariable(variable, eso);
}
