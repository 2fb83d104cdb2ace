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

/// Positions 0..n-1 of a list of values, grouped by colour: group g is
/// members[starts[g]] .. members[starts[g + 1] - 1], ascending.
struct ColourGroups {
  std::vector<int> members;
  std::vector<int> starts{0};
};

/// Groups by `colours` (one entry per position; -1 leaves a position out).
/// Without colours (an empty list) every position is a group of its own.
ColourGroups groupByColour(int n, const std::vector<int>& colours) {
  ColourGroups groups;
  if (colours.empty()) {
    groups.members.resize(static_cast<std::size_t>(n));
    std::iota(groups.members.begin(), groups.members.end(), 0);
    groups.starts.resize(groups.members.size() + 1);
    std::iota(groups.starts.begin(), groups.starts.end(), 0);
    return groups;
  }
  const int numColours = n > 0 ? *std::max_element(colours.begin(), colours.end()) + 1 : 0;
  groups.starts.assign(static_cast<std::size_t>(numColours) + 1, 0);
  for (int c : colours) {
    if (c >= 0)
      ++groups.starts[static_cast<std::size_t>(c) + 1];
  }
  std::partial_sum(groups.starts.begin(), groups.starts.end(), groups.starts.begin());
  groups.members.resize(static_cast<std::size_t>(groups.starts.back()));
  std::vector<int> next(groups.starts.begin(), groups.starts.end() - 1);
  for (int position = 0; position < n; ++position) {
    const int c = colours[static_cast<std::size_t>(position)];
    if (c >= 0)
      groups.members[static_cast<std::size_t>(next[static_cast<std::size_t>(c)]++)] = position;
  }
  return groups;
}

/// The colours of the derivative positions (the differential variables in
/// their list order) from the colours of the state columns of dF/dxdot;
/// empty when the model has no colouring that covers them.
std::vector<int> derivativeColours(GenericEso& eso, int nDiff) {
  const std::vector<int> stateColours = eso.getDifferentialJacobianColumnColours();
  if (stateColours.empty())
    return {};
  std::vector<int> differential(static_cast<std::size_t>(std::max(nDiff, 1)));
  eso.getDifferentialIndices(nDiff, differential.data());
  std::vector<int> colours(static_cast<std::size_t>(nDiff));
  for (int k = 0; k < nDiff; ++k) {
    const int state = differential[static_cast<std::size_t>(k)];
    if (state < 0 || state >= static_cast<int>(stateColours.size()))
      return {};
    colours[static_cast<std::size_t>(k)] = stateColours[static_cast<std::size_t>(state)];
  }
  return colours;
}

/// Moves a model's variables and derivatives and compares dF/dxdot with its
/// value at a reference point; the model is left at the last point set
/// until restore().
///
/// A not-a-number says nothing about the structure: a point at the edge of
/// a model's domain (sqrt(z) at z = 0, whose derivative is 1/0) gives one,
/// and so does a move by 1e-6 that leaves the domain (z = 1e-12 moved to
/// below 0). The reference is taken a step into the domain where the
/// model's own point gives none, and a move that leaves the domain is made
/// to the other side; only where neither gives a number is dF/dxdot taken
/// for one that changes, as one that is not a number anywhere is.
class MassMatrixProbe {
 public:
  explicit MassMatrixProbe(GenericEso& model)
      : eso(model),
        nVars(model.getNumVariables()),
        nDiff(model.getNumDifferentialVariables()),
        savedVars(static_cast<std::size_t>(std::max(nVars, 0))),
        savedDers(static_cast<std::size_t>(std::max(nDiff, 0))),
        values(static_cast<std::size_t>(std::max(model.getNumDifferentialNonZeroes(), 0))) {
    eso.getAllVariableValues(nVars, savedVars.data());
    eso.getDerivativeValues(nDiff, savedDers.data());
  }

  void restore() {
    eso.setAllVariableValues(nVars, savedVars.data());
    eso.setDerivativeValues(nDiff, savedDers.data());
  }

  bool invariant() {
    if (!takeReference())
      return false;
    // 1. All at once (from the model's own point, when it gave the
    //    reference).
    if (!movedIntoDomain && changedByMovingAll())
      return false;
    // 2. The variables, and 3. the derivatives, one colour of the model's
    //    column colouring at a time. No equation depends on two variables
    //    (or derivatives) of one colour, and each equation's tangent reads
    //    only what it depends on: so where a colour's move gives numbers,
    //    each equation's part of dF/dxdot is what the move of its one
    //    variable of that colour alone gives, and the colour changes
    //    dF/dxdot exactly where one of its variables alone does. Only
    //    where a move meets a not-a-number does the colour split, down to
    //    the variable that meets it.
    const ColourGroups variableGroups = groupByColour(nVars, variableColours());
    if (anyGroupChanges(variableGroups, vars, baseVars))
      return false;
    const ColourGroups derivativeGroups = groupByColour(nDiff, derivativeColours(eso, nDiff));
    return !anyGroupChanges(derivativeGroups, ders, baseDers);
  }

 private:
  /// dF/dxdot at the working point into `values`; false when the
  /// evaluation reports a value that is not a number (it may then stop
  /// before writing all values).
  bool evaluate() {
    eso.setAllVariableValues(nVars, vars.data());
    eso.setDerivativeValues(nDiff, ders.data());
    std::fill(values.begin(), values.end(), 0.0);
    return eso.getDifferentialJacobianValues(static_cast<int>(values.size()), values.data()) == 0;
  }

  void shiftAll(double by) {
    for (double& v : vars)
      v += by;
    for (double& v : ders)
      v += by;
  }

  bool takeReference() {
    vars = savedVars;
    ders = savedDers;
    if (!evaluate()) {
      shiftAll(kPerturbation);
      movedIntoDomain = true;
      if (!evaluate())
        return false;
    }
    baseVars = vars;
    baseDers = ders;
    reference = values;
    return true;
  }

  bool changedByMovingAll() {
    shiftAll(kPerturbation);
    bool finite = evaluate();
    if (!finite) {
      vars = baseVars;
      ders = baseDers;
      shiftAll(-kPerturbation);
      finite = evaluate();
    }
    vars = baseVars;
    ders = baseDers;
    return !finite || !sameValues(reference, values);
  }

  std::vector<int> variableColours() {
    std::vector<int> colours = eso.getJacobianColumnColours();
    if (static_cast<int>(colours.size()) != nVars)
      colours.clear();
    return colours;
  }

  bool anyGroupChanges(const ColourGroups& groups, std::vector<double>& moved,
                       const std::vector<double>& base) {
    const int* members = groups.members.data();
    for (std::size_t g = 0; g + 1 < groups.starts.size(); ++g) {
      if (changedAlong(moved, base, members + groups.starts[g], members + groups.starts[g + 1]))
        return true;
    }
    return false;
  }

  /// Whether dF/dxdot changes when the listed positions of `moved` (the
  /// working variables or derivatives, at `base`) move by -1e-6
  /// together, or where that gives a not-a-number, each of them alone by
  /// -1e-6 or else +1e-6. No two of them may reach the same equation.
  bool changedAlong(std::vector<double>& moved, const std::vector<double>& base, const int* first,
                    const int* last) {
    if (first == last)
      return false;
    for (const int* p = first; p != last; ++p)
      moved[*p] = base[*p] - kPerturbation;
    bool finite = evaluate();
    for (const int* p = first; p != last; ++p)
      moved[*p] = base[*p];
    if (finite)
      return !sameValues(reference, values);
    if (last - first > 1) {
      const int* middle = first + (last - first) / 2;
      return changedAlong(moved, base, first, middle) || changedAlong(moved, base, middle, last);
    }
    moved[*first] = base[*first] + kPerturbation;
    finite = evaluate();
    moved[*first] = base[*first];
    return !finite || !sameValues(reference, values);
  }

  GenericEso& eso;
  const int nVars;
  const int nDiff;
  std::vector<double> savedVars, savedDers;
  // The point moved from (the model's own, or a step into the domain), the
  // working point, and dF/dxdot at the first and at the last point set.
  std::vector<double> baseVars, baseDers, vars, ders;
  std::vector<double> reference, values;
  bool movedIntoDomain = false;
};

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
  MassMatrixProbe probe(*eso);
  const bool invariant = probe.invariant();
  probe.restore();
  return invariant;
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
