#include "model/initialization/DaeInitialization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "model/GenericEso.hpp"
#include "model/StructuralQueries.hpp"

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
  if (solverResult != 0) {
    return DaeInitializationResult::SOLVER_FAILURE;
  }
  // A residual that is not a number never counts as converged.
  return (maxResidual > tolerance || std::isnan(maxResidual))
             ? DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE
             : DaeInitializationResult::CONVERGED;
}

// Status of the algebraic variables after their solve: a residual far
// above the tolerance is a failed initialization, not an imprecise one.
int algebraicStatusOf(int solverResult, double maxResidual, double tolerance) {
  const int status = statusOf(solverResult, maxResidual, tolerance);
  const double failedFrom =
      kFailedResidualFactor * std::max(tolerance, std::numeric_limits<double>::epsilon());
  if (status == DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE && maxResidual >= failedFrom) {
    return DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE;
  }
  return status;
}

double largestAlgebraicResidual(GenericEso& eso) {
  const int nE = eso.getNumAlgebraicEquations();
  std::vector<double> r(std::max(nE, 1));
  const int notANumber = eso.getAlgebraicResiduals(nE, r.data());
  const double m = largestAbsoluteResidual(nE, r.data());
  return notANumber != 0 ? std::nan("") : m;
}

}  // namespace

std::string describeResidualFarAboveTolerance(const DaeInitializationResult& result) {
  std::ostringstream text;
  text << "The largest residual of the algebraic equations, " << result.maxResidual
       << ", stays far above the tolerance " << result.tolerance
       << ": no consistent values of the algebraic variables were found from their start "
          "values. Start them closer to a solution, or check that the algebraic equations "
          "have one.";
  return text.str();
}

DaeInitializationResult NoDaeInitialization::initializeAlgebraicVariables(
    std::shared_ptr<GenericEso>&) {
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
  const int nE = eso->getNumAlgebraicEquations();
  const int nA = eso->getNumAlgebraicVariables();
  utils::Array<int> eqs(nE);
  eso->getAlgebraicEquationIndices(nE, eqs.data);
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

  const int solved = nonLinearSolver->solve(eso, w, eqs, vars, nonZeros);
  eso->setAlgebraicVariableValues(nA, w.data);
  const double after = largestAlgebraicResidual(*eso);
  return {after, algebraicStatusOf(solved, after, maximumErrorTolerance), maximumErrorTolerance};
}

DaeInitializationResult FullDaeInitialization::initializeDerivatives(
    std::shared_ptr<GenericEso>& eso) {
  // The residuals are linear in the derivatives: F(xdot) = F(0) + M xdot.
  const int nD = eso->getNumDifferentialEquations();
  const std::shared_ptr<CsTripletMatrix> m = buildDifferentialJacobian(eso);
  utils::Array<double> b(nD);
  eso->setDerivativeValues(nD, b.data);
  eso->getDifferentialResiduals(nD, b.data);
  for (int i = 0; i < nD; ++i) b[i] = -b[i];

  const int solved = nD > 0 ? linearSolver->solve(m, b) : 0;
  eso->setDerivativeValues(nD, b.data);
  std::vector<double> r(std::max(nD, 1));
  const int notANumber = eso->getDifferentialResiduals(nD, r.data());
  double after = largestAbsoluteResidual(nD, r.data());
  if (notANumber != 0) after = std::nan("");
  return {after, statusOf(solved, after, maximumErrorTolerance), maximumErrorTolerance};
}

DaeInitializationResult BlockDaeInitialization::initializeAlgebraicVariables(
    std::shared_ptr<GenericEso>& eso) {
  const int nV = eso->getNumVariables();
  const int nEq = eso->getNumEquations();
  const int nA = eso->getNumAlgebraicVariables();
  const int nE = eso->getNumAlgebraicEquations();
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
    for (int k = 0; k < numStructure; ++k) positions[k] = k;
    auto j = std::make_shared<CsTripletMatrix>(nEq, nV, numStructure, rows.data(), cols.data(),
                                               positions.data());
    const std::shared_ptr<CsCscMatrix> jc = j->toCscMatrix();
    const std::shared_ptr<CsTripletMatrix> a = j->getSubMatrix(nE, eqs.data(), nA, vars.data());
    const std::shared_ptr<CsCscMatrix> ac = a->toCscMatrix();
    std::unique_ptr<cs_did, decltype(&cs_di_dfree)> d(ac->dmperm(0), &cs_di_dfree);
    if (!d) {
      throw std::bad_alloc();
    }

    std::vector<double> h(nA);
    eso->getAlgebraicVariableValues(nA, h.data());
    std::vector<int> permutedEqs(nE), permutedVars(nE);
    for (int i = 0; i < nE; ++i) {
      permutedEqs[i] = eqs[d->p[i]];
      permutedVars[i] = vars[d->q[i]];
    }

    // The permuted subsystem is block upper triangular: each block needs
    // only the blocks after it.
    for (int b = d->nb - 1; b >= 0; --b) {
      const int start = d->s[b];
      const int end = d->s[b + 1];
      const int n = end - start;
      utils::Array<double> w(n);
      utils::Array<int> blockEqs(n), blockVars(n);
      for (int k = 0; k < n; ++k) {
        w[k] = h[d->q[start + k]];
        blockEqs[k] = permutedEqs[start + k];
        blockVars[k] = permutedVars[start + k];
      }
      std::vector<int> blockNonZeros;
      for (int e = 0; e < n; ++e) {
        for (int v = 0; v < n; ++v) {
          double position = 0.0;
          if (jc->getEntry(blockEqs[e], blockVars[v], position)) {
            blockNonZeros.push_back(static_cast<int>(position));
          }
        }
      }
      if (blockNonZeros.empty()) {
        throw std::runtime_error(
            "BlockDaeInitialization: empty Jacobian block detected during algebraic "
            "initialization. This usually means the FMU exposes an algebraic variable/output "
            "without structural dependency on the selected algebraic equations. block=" +
            std::to_string(b) + ", blockSize=" + std::to_string(n) +
            ", indStart=" + std::to_string(start) + ", indEnd=" + std::to_string(end) +
            ", numAlgEqns=" + std::to_string(nE) + ", numAlgVars=" + std::to_string(nA));
      }
      utils::Array<int> nonZeros(static_cast<unsigned>(blockNonZeros.size()));
      std::copy(blockNonZeros.begin(), blockNonZeros.end(), nonZeros.data);
      if (nonLinearSolver->solve(eso, w, blockEqs, blockVars, nonZeros) != 0) {
        ++failures;
      }
      // The model holds the solver's last evaluation, which may be a rejected
      // trial step (even one where the residuals were not a number); the
      // blocks before this one must see its final iterate instead.
      eso->setVariableValues(n, w.data, blockVars.data);
    }
  }

  const double after = largestAlgebraicResidual(*eso);
  return {after, algebraicStatusOf(failures, after, maximumErrorTolerance),
          maximumErrorTolerance};
}

DaeInitializationResult FmiDaeInitialization::initializeAlgebraicVariables(
    std::shared_ptr<GenericEso>& eso) {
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
