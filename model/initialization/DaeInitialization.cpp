/*
 * Brings a DAE model, reached through GenericEso, to consistent initial values in one of four
 * ways, chosen by the factory at the end from an integer type: do nothing, solve all algebraic
 * equations at once, solve them block by block after a Dulmage–Mendelsohn permutation, or let the
 * model evaluate itself. Derivatives are found with one linear solve, because the differential
 * residuals are linear in them. Each solve is judged by the residuals the model reports
 * afterwards. A residual that is only slightly above the tolerance gives a warning status. One far
 * above both the tolerance and its equation's floating-point round-off gives a failure status with
 * a message naming the equation.
 */
#include "model/initialization/DaeInitialization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "model/GenericEso.hpp"
#include "model/StructuralQueries.hpp"
#include "model/initialization/EquationReport.hpp"

// The larger of the highest value and the negated lowest is the largest absolute value: {-5, 3}
// gives low -5 and high 3, so max(3, 5) = 5. Callers keep a separate flag, taken from the model's
// return value, for residuals that are not a number.
double largestAbsoluteResidual(int n, const double* residuals) {
  if (n <= 0) {
    return 0.0;
  }
  const auto [low, high] = std::minmax_element(residuals, residuals + n);
  return std::max(*high, -*low);
}

namespace {

// Status of a solve followed by a residual check.
int statusOf(int solverResult, double maxResidual, double tolerance) {
  // A nonzero solver result wins over any residual, even one within the tolerance.
  if (solverResult != 0) {
    return DaeInitializationResult::SOLVER_FAILURE;
  }
  // A residual that is not a number never counts as converged.
  return (maxResidual > tolerance || std::isnan(maxResidual))
             ? DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE
             : DaeInitializationResult::CONVERGED;
}

// The position of the largest absolute residual, a value that is not a
// number before any other; -1 for an empty list.
int positionOfLargest(const std::vector<double>& residuals) {
  // The strict > keeps the earlier of equal magnitudes: {2, -3, 3} gives 1, and {2, NaN, 9} gives
  // 1 as soon as the NaN is reached.
  int largest = -1;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const double value = residuals[i];
    if (std::isnan(value)) return static_cast<int>(i);
    if (largest < 0 || std::fabs(value) > std::fabs(residuals[static_cast<std::size_t>(largest)]))
      largest = static_cast<int>(i);
  }
  return largest;
}

// "equation 1 (counted from 0), 3.99996 at x = 4, z = 0.0064".
std::string describeResidual(GenericEso& eso, int equation, double residual) {
  return nameEquation(equation) + ", " + formatInitializationValue(residual) + " at " +
         describeEquationPoint(eso, equation);
}

// The block's nonzeros ordered by their equation's position, then their
// variable's; `order` is a workspace.
void sortByRowThenColumn(EquationBlock& block, std::vector<int>& order) {
  // Sorts a list of indices and then applies it to all three parallel lists, so that the nonzero,
  // row and column at one index still describe the same entry. Example: rows {1,0,0} and columns
  // {0,2,1} give the order {2,1,0}.
  const std::size_t k = block.nonZeros.size();
  if (k < 2)
    return;
  order.resize(k);
  for (std::size_t i = 0; i < k; ++i)
    order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return block.rows[a] != block.rows[b] ? block.rows[a] < block.rows[b]
                                          : block.columns[a] < block.columns[b];
  });
  // Fills a copy and swaps it in, because permuting in place would overwrite entries that are
  // still to be read.
  const auto permuted = [&](std::vector<int>& list) {
    std::vector<int> copy(k);
    for (std::size_t i = 0; i < k; ++i)
      copy[i] = list[static_cast<std::size_t>(order[i])];
    list.swap(copy);
  };
  permuted(block.nonZeros);
  permuted(block.rows);
  permuted(block.columns);
}

// Added to the end of every failure message about the algebraic variables.
const char* const kStartAdvice =
    " Start them closer to a solution, or check that the algebraic equations have one.";

// The equations' residuals as the model evaluates them, in list order;
// `notANumber` when one is not a number (the entries after it stay 0).
struct Residuals {
  std::vector<double> values;
  bool notANumber = false;

  // A flagged not-a-number gives NaN here, so statusOf reports RESIDUAL_ABOVE_TOLERANCE and never
  // CONVERGED.
  double largest() const {
    return notANumber ? std::nan("")
                      : largestAbsoluteResidual(static_cast<int>(values.size()), values.data());
  }
};

// The buffer has at least one entry so that data() points to storage when there are no algebraic
// equations. After the call it is cut back to nE entries, which leaves it empty in that case. A
// nonzero return from the model is taken as "a residual is not a number".
Residuals algebraicResiduals(GenericEso& eso) {
  Residuals r;
  const int nE = eso.getNumAlgebraicEquations();
  r.values.assign(static_cast<std::size_t>(std::max(nE, 1)), 0.0);
  r.notANumber = eso.getAlgebraicResiduals(nE, r.values.data()) != 0;
  r.values.resize(static_cast<std::size_t>(std::max(nE, 0)));
  return r;
}

// For each listed equation, eps * sum over its variables v of
// |dF/dv| |v|: how far the residual moves when every variable moves by its
// own rounding error, the least residual floating point can promise at a
// root of an equation whose terms are large (a balance in Pa or J). 0 for
// every equation where a derivative is not a number. One evaluation of the
// equations' derivatives.
std::vector<double> roundOffOfTerms(GenericEso& eso, const std::vector<int>& equations) {
  // positionOfEquation maps a model equation number to its place in `equations`, with -1 for
  // equations that are not listed. Every listed number must lie within [0, getNumEquations()).
  std::vector<double> roundOff(equations.size(), 0.0);
  const int numEquations = eso.getNumEquations();
  std::vector<int> positionOfEquation(static_cast<std::size_t>(std::max(numEquations, 0)), -1);
  for (std::size_t i = 0; i < equations.size(); ++i)
    positionOfEquation[static_cast<std::size_t>(equations[i])] = static_cast<int>(i);

  const int numStructure = eso.getNumNonZeroes();
  std::vector<int> rows(static_cast<std::size_t>(std::max(numStructure, 1)));
  std::vector<int> cols(rows.size());
  eso.getJacobianStruct(numStructure, rows.data(), cols.data());
  std::vector<int> listed;
  // Only structure entries whose equation is listed are evaluated. `listed` holds their positions
  // in the model's nonzero list, and that is the form getJacobianValues takes them in.
  for (int k = 0; k < numStructure; ++k) {
    if (positionOfEquation[static_cast<std::size_t>(rows[static_cast<std::size_t>(k)])] >= 0)
      listed.push_back(k);
  }
  if (listed.empty()) return roundOff;
  std::vector<double> derivatives(listed.size());
  // If the derivatives cannot be evaluated, every round-off stays 0, and the caller then allows
  // only the tolerance.
  if (eso.getJacobianValues(static_cast<int>(listed.size()), derivatives.data(), listed.data()) !=
      0)
    return roundOff;
  const int numVariables = eso.getNumVariables();
  std::vector<double> variables(static_cast<std::size_t>(std::max(numVariables, 1)));
  eso.getAllVariableValues(numVariables, variables.data());
  // Example: for 2x - y with x = 1e5 and y = 2e5, the sum is 2·1e5 + 1·2e5 = 4e5, and times
  // epsilon (about 2.2e-16) that is roughly 8.9e-11.
  for (std::size_t j = 0; j < listed.size(); ++j) {
    const auto k = static_cast<std::size_t>(listed[j]);
    const auto position = static_cast<std::size_t>(positionOfEquation[rows[k]]);
    roundOff[position] +=
        std::fabs(derivatives[j]) * std::fabs(variables[static_cast<std::size_t>(cols[k])]);
  }
  // An infinite or not-a-number sum becomes 0, so it cannot widen the allowance.
  for (double& value : roundOff)
    value = std::isfinite(value) ? value * std::numeric_limits<double>::epsilon() : 0.0;
  return roundOff;
}

// The algebraic variables after their solve, judged by their residuals.
DaeInitializationResult judgeAlgebraicVariables(GenericEso& eso, int solverResult,
                                                double tolerance) {
  const Residuals r = algebraicResiduals(eso);
  DaeInitializationResult result{r.largest(), statusOf(solverResult, r.largest(), tolerance),
                                 tolerance};
  if (result.status == DaeInitializationResult::CONVERGED) {
    return result;
  }
  // Maps a position in the residual list to the model's equation number, which the messages name.
  std::vector<int> eqs(r.values.size());
  eso.getAlgebraicEquationIndices(static_cast<int>(eqs.size()), eqs.data());

  if (result.status == DaeInitializationResult::SOLVER_FAILURE) {
    // worst is -1 only when there are no algebraic equations, and then the message names no
    // location.
    const int worst = positionOfLargest(r.values);
    result.failure =
        "No consistent values of the algebraic variables were found: the solver stopped" +
        (worst < 0 ? std::string()
                   : " with the largest residual in " +
                         describeResidual(eso, eqs[static_cast<std::size_t>(worst)],
                                          r.values[static_cast<std::size_t>(worst)])) +
        "." + kStartAdvice;
    return result;
  }

  // Above the tolerance: a precision warning, unless far above what the
  // tolerance and floating point allow. Only then are the round-offs worth
  // a derivative evaluation.
  const double atLeast = std::max(tolerance, std::numeric_limits<double>::epsilon());
  // Between the tolerance and kFailedResidualFactor times it, the status stays
  // RESIDUAL_ABOVE_TOLERANCE and no message is written.
  if (result.maxResidual < kFailedResidualFactor * atLeast) {
    return result;
  }
  const std::vector<double> roundOff = roundOffOfTerms(eso, eqs);
  int failed = -1;
  double worstExcess = 0.0;
  // Each equation is allowed the factor times the larger of the tolerance and its own round-off.
  // The equation kept is the one with the largest ratio of residual to allowance, and any
  // not-a-number residual takes precedence over a finite ratio.
  for (std::size_t i = 0; i < eqs.size(); ++i) {
    const double allowed = kFailedResidualFactor * std::max(atLeast, roundOff[i]);
    const double excess = std::fabs(r.values[i]) / allowed;
    if (std::isnan(r.values[i]) || excess >= 1.0) {
      if (failed < 0 || std::isnan(r.values[i]) || excess > worstExcess) {
        failed = static_cast<int>(i);
        worstExcess = std::isnan(r.values[i]) ? HUGE_VAL : excess;
      }
    }
  }
  // Every residual is within its equation's round-off allowance, so the result stays a precision
  // warning.
  if (failed < 0) {
    return result;
  }
  const auto i = static_cast<std::size_t>(failed);
  result.status = DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE;
  result.failure =
      "No consistent values of the algebraic variables were found from their start values: "
      "the residual of " +
      describeResidual(eso, eqs[i], r.values[i]) + ", stays far above the tolerance " +
      formatInitializationValue(tolerance) +
      (roundOff[i] > tolerance
           ? " and the round-off of the equation's terms, " + formatInitializationValue(roundOff[i])
           : std::string()) +
      "." + kStartAdvice;
  return result;
}

}  // namespace

DaeInitializationResult NoDaeInitialization::initializeAlgebraicVariables(
    std::shared_ptr<GenericEso>&) {
  // Neither reads nor changes the model.
  return {0.0, DaeInitializationResult::NOT_PERFORMED};
}

DaeInitializationResult NoDaeInitialization::initializeDerivatives(std::shared_ptr<GenericEso>&) {
  return {0.0, DaeInitializationResult::NOT_PERFORMED};
}

FullDaeInitialization::FullDaeInitialization(std::shared_ptr<LinearSolver> linearSolver,
                                             std::shared_ptr<NonLinearSolver> nonLinearSolver,
                                             double maximumErrorTolerance)
    : nonLinearSolver(std::move(nonLinearSolver)),
      linearSolver(std::move(linearSolver)),
      maximumErrorTolerance(maximumErrorTolerance) {}

DaeInitializationResult FullDaeInitialization::initializeAlgebraicVariables(
    std::shared_ptr<GenericEso>& eso) {
  // The solver runs only when some residual reaches the tolerance or one is not a number; a
  // residual exactly equal to the tolerance still goes to the solver.
  const int nE = eso->getNumAlgebraicEquations();
  const int nA = eso->getNumAlgebraicVariables();
  utils::Array<int> eqs(nE);
  eso->getAlgebraicEquationIndices(nE, eqs.data);
  // At least one entry, so data() has storage when nE is 0.
  std::vector<double> r(std::max(nE, 1));
  const int notANumber = eso->getResiduals(nE, r.data(), eqs.data);
  const double before = largestAbsoluteResidual(nE, r.data());
  if (notANumber == 0 && before < maximumErrorTolerance) {
    return {before, DaeInitializationResult::CONVERGED, maximumErrorTolerance};
  }

  utils::Array<int> vars(nA);
  eso->getAlgebraicIndices(nA, vars.data);
  utils::Array<double> w(nA);
  eso->getAlgebraicVariableValues(nA, w.data);

  const int numStructure = eso->getNumNonZeroes();
  std::vector<int> rows(numStructure), cols(numStructure);
  eso->getJacobianStruct(numStructure, rows.data(), cols.data());
  // The flags pick out the structure entries that join an algebraic equation to an algebraic
  // variable. nonZeros gets their positions in the model's nonzero list.
  std::vector<char> isAlgebraicColumn(eso->getNumVariables(), 0);
  std::vector<char> isAlgebraicRow(eso->getNumEquations(), 0);
  for (int k = 0; k < nA; ++k) isAlgebraicColumn[vars[k]] = 1;
  for (int k = 0; k < nE; ++k) isAlgebraicRow[eqs[k]] = 1;
  std::vector<int> listed;
  for (int k = 0; k < numStructure; ++k) {
    if (isAlgebraicColumn[cols[k]] && isAlgebraicRow[rows[k]]) listed.push_back(k);
  }
  utils::Array<int> nonZeros(static_cast<unsigned>(listed.size()));
  std::copy(listed.begin(), listed.end(), nonZeros.data);

  // The solver works on the array w. Its values are written to the model before the residuals are
  // judged, so the judgement is made at the solver's final point.
  const int solved = nonLinearSolver->solve(eso, w, eqs, vars, nonZeros);
  eso->setAlgebraicVariableValues(nA, w.data);
  return judgeAlgebraicVariables(*eso, solved, maximumErrorTolerance);
}

DaeInitializationResult FullDaeInitialization::initializeDerivatives(
    std::shared_ptr<GenericEso>& eso) {
  // The residuals are linear in the derivatives: F(xdot) = F(0) + M xdot.
  const int nD = eso->getNumDifferentialEquations();
  const std::shared_ptr<CsTripletMatrix> m = buildDifferentialJacobian(eso);
  utils::Array<double> b(nD);
  // The derivatives are set from b before b is filled, so the residuals read next are F at those
  // values. When b is zero they are F(0), and negating them gives the right-hand side of M xdot =
  // -F(0).
  eso->setDerivativeValues(nD, b.data);
  eso->getDifferentialResiduals(nD, b.data);
  for (int i = 0; i < nD; ++i) b[i] = -b[i];

  // With no differential equations the solve is skipped and counts as a success.
  const int solved = nD > 0 ? linearSolver->solve(m, b) : 0;
  eso->setDerivativeValues(nD, b.data);
  std::vector<double> r(std::max(nD, 1), 0.0);
  const int notANumber = eso->getDifferentialResiduals(nD, r.data());
  double after = largestAbsoluteResidual(nD, r.data());
  // A not-a-number flag replaces the maximum with NaN, so the status cannot be CONVERGED.
  if (notANumber != 0) after = std::nan("");
  DaeInitializationResult result{after, statusOf(solved, after, maximumErrorTolerance),
                                 maximumErrorTolerance};
  // Only a solver failure gets a message. A residual left above the tolerance is reported through
  // the status alone.
  if (result.status == DaeInitializationResult::SOLVER_FAILURE) {
    r.resize(static_cast<std::size_t>(nD));
    std::vector<int> eqs(static_cast<std::size_t>(std::max(nD, 1)));
    eso->getDifferentialEquationIndices(nD, eqs.data());
    const int worst = positionOfLargest(r);
    result.failure =
        "The derivatives of the differential variables could not be solved for, since dF/dx' "
        "of the differential equations is singular here" +
        (worst < 0 ? std::string(".")
                   : ": the largest residual is that of " +
                         describeResidual(*eso, eqs[static_cast<std::size_t>(worst)],
                                          r[static_cast<std::size_t>(worst)]) +
                         ".");
  }
  return result;
}

DaeInitializationResult BlockDaeInitialization::initializeAlgebraicVariables(
    std::shared_ptr<GenericEso>& eso) {
  const int nV = eso->getNumVariables();
  const int nEq = eso->getNumEquations();
  const int nA = eso->getNumAlgebraicVariables();
  const int nE = eso->getNumAlgebraicEquations();
  // The permutation below assumes a square subsystem, so a mismatch is refused before any work is
  // done.
  if (nA != nE) {
    throw std::runtime_error(
        "BlockDaeInitialization: mismatch between algebraic variables and algebraic equations. "
        "numAlgVars=" +
        std::to_string(nA) + ", numAlgEqns=" + std::to_string(nE) +
        ". The FMU does not appear to provide a square algebraic subsystem.");
  }
  std::vector<int> vars(std::max(nA, 1)), eqs(std::max(nE, 1));
  eso->getAlgebraicIndices(nA, vars.data());
  eso->getAlgebraicEquationIndices(nE, eqs.data());

  int failures = 0;
  if (nE > 0) {
    // Each structure entry carries its own position as value, so that the
    // block entries can be mapped back to the model's nonzero list.
    const int numStructure = eso->getNumNonZeroes();
    std::vector<int> rows(std::max(numStructure, 1)), cols(std::max(numStructure, 1));
    eso->getJacobianStruct(numStructure, rows.data(), cols.data());
    std::vector<double> positions(std::max(numStructure, 1));
    // Each entry's value is its own position in the structure list, so it survives the conversion
    // to column form. An entry at position 7 still carries 7 and can be passed to the solver as
    // nonzero 7.
    for (int k = 0; k < numStructure; ++k) positions[k] = k;
    auto j = std::make_shared<CsTripletMatrix>(nEq, nV, numStructure, rows.data(), cols.data(),
                                               positions.data());
    const std::shared_ptr<CsCscMatrix> jc = j->toCscMatrix();
    const std::shared_ptr<CsTripletMatrix> a = j->getSubMatrix(nE, eqs.data(), nA, vars.data());
    const std::shared_ptr<CsCscMatrix> ac = a->toCscMatrix();
    // dmperm gives the row order p, the column order q and the block boundaries s of nb blocks.
    // cs_di_dfree releases the result when the scope ends, and a null result is reported as lack
    // of memory.
    std::unique_ptr<cs_did, decltype(&cs_di_dfree)> d(ac->dmperm(0), &cs_di_dfree);
    if (!d) {
      throw std::bad_alloc();
    }

    std::vector<double> h(nA);
    eso->getAlgebraicVariableValues(nA, h.data());
    std::vector<int> permutedEqs(nE), permutedVars(nE);
    for (int i = 0; i < nE; ++i) {
      // Position i of the permuted subsystem holds model equation eqs[p[i]] and model variable
      // vars[q[i]].
      permutedEqs[i] = eqs[d->p[i]];
      permutedVars[i] = vars[d->q[i]];
    }

    // Everything a block needs is found from the block alone, so that the
    // blocks together cost what the model's algebraic part holds: the
    // position of each equation in the block being solved (-1 outside it),
    // and each block variable's column of the structure, whose entries in
    // the block's equations are the block's nonzeros.
    std::vector<int> positionInBlock(static_cast<std::size_t>(std::max(nEq, 1)), -1);
    const int* columnStart = jc->matrix->p;
    const int* entryRow = jc->matrix->i;
    const double* entryPosition = jc->matrix->x;
    EquationBlock block;
    std::vector<int> order;

    // The permuted subsystem is block upper triangular: each block needs
    // only the blocks after it.
    for (int b = d->nb - 1; b >= 0; --b) {
      const int start = d->s[b];
      const int end = d->s[b + 1];
      const int n = end - start;
      utils::Array<double> w(n);
      block.clear();
      for (int k = 0; k < n; ++k) {
        // Start values come from h, which was read once before the loop. This still holds each
        // block's own variables, since no earlier step has solved them.
        w[k] = h[d->q[start + k]];
        block.equations.push_back(permutedEqs[start + k]);
        block.variables.push_back(permutedVars[start + k]);
        positionInBlock[static_cast<std::size_t>(permutedEqs[start + k])] = k;
      }
      for (int v = 0; v < n; ++v) {
        const int column = block.variables[static_cast<std::size_t>(v)];
        // Walks the column of each block variable in the full Jacobian and keeps only rows that
        // belong to this block. Rows and columns are stored as positions within the block.
        for (int e = columnStart[column]; e < columnStart[column + 1]; ++e) {
          const int row = positionInBlock[static_cast<std::size_t>(entryRow[e])];
          if (row < 0)
            continue;
          block.nonZeros.push_back(static_cast<int>(entryPosition[e]));
          block.rows.push_back(row);
          block.columns.push_back(v);
        }
      }
      // Resetting only this block's entries keeps positionInBlock all -1 for the next block,
      // without a pass over every equation.
      for (int k = 0; k < n; ++k) {
        positionInBlock[static_cast<std::size_t>(block.equations[static_cast<std::size_t>(k)])] =
            -1;
      }
      if (block.nonZeros.empty()) {
        throw std::runtime_error(
            "BlockDaeInitialization: empty Jacobian block detected during algebraic "
            "initialization. This usually means the FMU exposes an algebraic variable/output "
            "without structural dependency on the selected algebraic equations. block=" +
            std::to_string(b) + ", blockSize=" + std::to_string(n) +
            ", indStart=" + std::to_string(start) + ", indEnd=" + std::to_string(end) +
            ", numAlgEqns=" + std::to_string(nE) + ", numAlgVars=" + std::to_string(nA));
      }
      // The nonzeros equation by equation, each equation's by variable, as
      // the block lists them.
      sortByRowThenColumn(block, order);
      // Failures are only counted; the blocks after a failed one are still solved. Any nonzero
      // count turns into SOLVER_FAILURE in judgeAlgebraicVariables.
      if (nonLinearSolver->solveBlock(eso, w, block) != 0) {
        ++failures;
      }
      // The model holds the solver's last evaluation, which may be a rejected
      // trial step (even one where the residuals were not a number); the
      // blocks before this one must see its final iterate instead.
      eso->setVariableValues(n, w.data, block.variables.data());
    }
  }

  return judgeAlgebraicVariables(*eso, failures, maximumErrorTolerance);
}

DaeInitializationResult FmiDaeInitialization::initializeAlgebraicVariables(
    std::shared_ptr<GenericEso>& eso) {
  // The residuals are not checked, so CONVERGED with 0.0 is reported whatever the model's
  // evaluation gives.
  eso->evaluateOutputs();
  return {0.0, DaeInitializationResult::CONVERGED};
}

DaeInitializationResult FmiDaeInitialization::initializeDerivatives(
    std::shared_ptr<GenericEso>& eso) {
  eso->evaluateDerivatives();
  return {0.0, DaeInitializationResult::CONVERGED};
}

std::unique_ptr<DaeInitialization> DaeInitializationFactory::createDaeInitialization(
    const FactoryInput::DaeInitializationInput& input) const {
  // Both solver types are checked for every initialization type, including those that use no
  // solver.
  if (input.linearSolverType != 0) {
    throw std::invalid_argument("Unknown linear solver type " +
                                std::to_string(input.linearSolverType) +
                                " for the DAE initialization; 0 (KLU) is the only one.");
  }
  if (input.nonLinearSolver.type != 0) {
    throw std::invalid_argument("Unknown non-linear solver type " +
                                std::to_string(input.nonLinearSolver.type) +
                                " for the DAE initialization; 0 (CMinPack) is the only one.");
  }
  // Both solvers are built for every type; the no-initialization and FMI variants do not receive
  // them.
  auto linear = std::make_shared<KLUSolver>();
  auto nonLinear = std::make_shared<CMinPackSolver>(input.nonLinearSolver.tolerance);
  switch (input.type) {
    case 0:
      return std::make_unique<NoDaeInitialization>();
    case 1:
      return std::make_unique<FullDaeInitialization>(linear, nonLinear,
                                                     input.maximumErrorTolerance);
    case 2:
      return std::make_unique<BlockDaeInitialization>(linear, nonLinear,
                                                      input.maximumErrorTolerance);
    case 3:
      return std::make_unique<FmiDaeInitialization>();
    default:
      throw std::invalid_argument("Unknown DAE initialization type " + std::to_string(input.type) +
                                  "; expected 0 (none), 1 (full), 2 (block) or 3 (FMI).");
  }
}
