#include "model/initialization/InitializationSolvers.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include <cminpack.h>
#include <klu.h>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "core/DenseMatrix.hpp"
#include "model/GenericEso.hpp"

int KLUSolver::solve(const std::shared_ptr<CsTripletMatrix>& a, utils::Array<double>& b) {
  const std::shared_ptr<CsCscMatrix> c = a->toCscMatrix();
  const int n = c->getNumRows();
  if (n != c->getNumCols() || static_cast<int>(b.size) < n) {
    return 1;
  }
  klu_common common;
  klu_defaults(&common);
  klu_symbolic* symbolic = klu_analyze(n, c->matrix->p, c->matrix->i, &common);
  if (symbolic == nullptr) {
    return 1;
  }
  klu_numeric* numeric = klu_factor(c->matrix->p, c->matrix->i, c->matrix->x, symbolic, &common);
  int ok = 0;
  if (numeric != nullptr) {
    ok = klu_solve(symbolic, numeric, n, 1, b.data, &common);
    klu_free_numeric(&numeric, &common);
  }
  klu_free_symbolic(&symbolic, &common);
  // KLU reports a numerically singular matrix through its status while
  // klu_solve still returns; only a clean status is a solution.
  return (ok != 0 && common.status == KLU_OK) ? 0 : 1;
}

namespace {

// What the callback needs of one CMinPackSolver::solve.
struct CMinPackContext {
  std::weak_ptr<GenericEso> eso;
  std::vector<int> nonZeros;
  const int* variables = nullptr;
  int numVariables = 0;
  const int* equations = nullptr;
  int numEquations = 0;
  std::vector<int> rowPosition;     // position of each nonzero's equation in the list
  std::vector<int> columnPosition;  // position of each nonzero's variable in the list
  std::vector<double> values;
  // The residuals and the Jacobian (ldfjac x n, column-major) at the start
  // point, evaluated before hybrj to size its first step. hybrj's own first
  // requests of each kind, at that same point, are served from here rather
  // than evaluated twice.
  std::vector<double> startPoint;
  std::vector<double> startResiduals;
  std::vector<double> startJacobian;
  bool startResidualsPending = false;
  bool startJacobianPending = false;
  // An exception of the model is kept here and raised again after hybrj
  // returned: it must not cross CMinPack's frames.
  std::exception_ptr error;
};

// What hybrj asks of its callback (iflag), and what the callback answers.
constexpr int kResidualRequest = 1;
constexpr int kJacobianRequest = 2;
constexpr int kContinue = 1;
constexpr int kStop = -1;

// hybrj's default bound of its first step, relative to ||diag x0||.
constexpr double kStepBoundFactor = 100.0;

}  // namespace

void cminpackScaling(int n, const double* x, double* diag) {
  for (int i = 0; i < n; ++i) diag[i] = 1.0;
  if (n <= 1) {
    return;
  }
  for (int i = 0; i < n; ++i) {
    double scaled = std::fabs(x[i]);
    if (!std::isfinite(scaled) || scaled == 0.0) {
      continue;
    }
    double factor = 1.0;
    while (scaled < 1.0) {
      scaled *= 10.0;
      factor *= 10.0;
    }
    while (scaled >= 10.0) {
      scaled /= 10.0;
      factor /= 10.0;
    }
    diag[i] = factor == 0.0 ? 1.0 : factor;
  }
}

namespace {

// A failed evaluation inside the solver goes to the log of the call that
// evaluates the model.
void reportFailure(GenericEso& eso, const std::string& message) {
  constexpr int kMainChannel = 0;
  constexpr int kErrorLevel = 3;
  eso.getLogger()->print(kMainChannel, kErrorLevel, message);
  eso.getLogger()->newlineAndFlush(kMainChannel, kErrorLevel);
}

}  // namespace

int cminpackCallback(void* userData, int n, const double* x, double* fvec, double* fjac,
                     int ldfjac, int iflag) {
  auto& context = *static_cast<CMinPackContext*>(userData);
  // The start point's evaluations, made before hybrj ran; the model is
  // still at that point, since nothing was evaluated after them.
  const auto atStart = [&] {
    return static_cast<int>(context.startPoint.size()) == n &&
           std::equal(x, x + n, context.startPoint.begin());
  };
  if (iflag == kResidualRequest && context.startResidualsPending && atStart()) {
    context.startResidualsPending = false;
    std::copy(context.startResiduals.begin(), context.startResiduals.end(), fvec);
    return kContinue;
  }
  if (iflag == kJacobianRequest && context.startJacobianPending && atStart()) {
    context.startJacobianPending = false;
    std::copy(context.startJacobian.begin(), context.startJacobian.end(), fjac);
    return kContinue;
  }
  try {
    std::shared_ptr<GenericEso> eso = context.eso.lock();
    if (!eso) {
      return kStop;
    }
    eso->setIndependentVariable(0.0);
    eso->setVariableValues(context.numVariables, x, context.variables);
    if (iflag == kResidualRequest) {
      if (eso->getResiduals(context.numEquations, fvec, context.equations) != 0) {
        reportFailure(*eso, " *** Evaluation of residuals for CMinPack failed");
        return kStop;
      }
      return kContinue;
    }
    if (iflag == kJacobianRequest) {
      const int numNonZeros = static_cast<int>(context.nonZeros.size());
      if (eso->getJacobianValues(numNonZeros, context.values.data(), context.nonZeros.data()) !=
          0) {
        reportFailure(*eso, " *** Evaluation of Jacobian for CMinPack failed.");
        return kStop;
      }
      for (int col = 0; col < n; ++col) {
        for (int row = 0; row < n; ++row) fjac[col * ldfjac + row] = 0.0;
      }
      for (int k = 0; k < numNonZeros; ++k) {
        fjac[context.columnPosition[k] * ldfjac + context.rowPosition[k]] = context.values[k];
      }
    }
    return kContinue;
  } catch (...) {
    context.error = std::current_exception();
    return kStop;
  }
}

namespace {

// ||diag v||, by the same scaled sum as hybrj's own norms, so that very
// large or small entries neither overflow nor underflow.
double scaledNorm(int n, const double* diag, const double* v) {
  std::vector<double> scaled(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) scaled[static_cast<std::size_t>(i)] = diag[i] * v[i];
  return enorm(n, scaled.data());
}

// The Newton step p from x0, J p = -F; false when J is singular (a zero
// row, or a pivot at the LU's floor) or the step is not finite.
bool newtonStep(int n, const double* residuals, const double* jacobian, int ldfjac,
                std::vector<double>& step) {
  DenseMatrix a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) a[row][col] = jacobian[col * ldfjac + row];
  }
  PivotList pivots;
  try {
    if (luDecompose(a, pivots) != 0) {
      return false;
    }
  } catch (const SingularMatrixException&) {
    return false;
  }
  step.assign(residuals, residuals + n);
  for (double& value : step) value = -value;
  luSolve(a, pivots, step);
  return std::all_of(step.begin(), step.end(), [](double value) { return std::isfinite(value); });
}

// hybrj bounds its first step by factor * ||diag x0|| (by factor itself
// when that norm is 0), and after the first iteration narrows the bound to
// the step it took. Sized from the start point alone, the bound is next to
// nothing for a start guess near 0 (a rate guessed at 1e-12): the iteration
// then creeps towards a solution of order 1, at most doubling its bound per
// step, and gives up for want of progress long before it gets there. The
// factor returned widens the first bound just enough to admit the Newton
// step from x0; it stays hybrj's default where the default admits that
// step already, or where x0 has no Newton step.
double firstStepBoundFactor(int n, const double* diag, const double* x0,
                            const double* residuals, const double* jacobian, int ldfjac) {
  std::vector<double> step;
  if (!newtonStep(n, residuals, jacobian, ldfjac, step)) {
    return kStepBoundFactor;
  }
  const double stepNorm = scaledNorm(n, diag, step.data());
  const double startNorm = scaledNorm(n, diag, x0);
  if (!std::isfinite(stepNorm) || !std::isfinite(startNorm)) {
    return kStepBoundFactor;
  }
  if (startNorm == 0.0) {
    return std::max(kStepBoundFactor, stepNorm);
  }
  // An infinite quotient (a start next to 0, a step of astronomic size)
  // is a bound hybrj accepts: its first step is then the Newton step.
  return std::max(kStepBoundFactor, stepNorm / startNorm);
}

}  // namespace

int CMinPackSolver::solve(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
                          utils::Array<int>& equations, utils::Array<int>& variables,
                          utils::Array<int>& nonZeros) {
  CMinPackContext context;
  context.eso = eso;
  context.nonZeros.assign(nonZeros.data, nonZeros.data + nonZeros.size);
  context.variables = variables.data;
  context.numVariables = static_cast<int>(variables.size);
  context.equations = equations.data;
  context.numEquations = static_cast<int>(equations.size);

  const int numStructure = eso->getNumNonZeroes();
  std::vector<int> rows(numStructure), cols(numStructure);
  eso->getJacobianStruct(numStructure, rows.data(), cols.data());
  // Positions in the lists, by equation and variable index.
  std::unordered_map<int, int> equationPosition, variablePosition;
  for (int k = 0; k < context.numEquations; ++k) equationPosition.emplace(context.equations[k], k);
  for (int k = 0; k < context.numVariables; ++k) variablePosition.emplace(context.variables[k], k);
  auto positionOf = [](const std::unordered_map<int, int>& positions, int index) {
    const auto found = positions.find(index);
    return found == positions.end() ? -1 : found->second;
  };
  for (int k : context.nonZeros) {
    context.rowPosition.push_back(positionOf(equationPosition, rows[k]));
    context.columnPosition.push_back(positionOf(variablePosition, cols[k]));
    if (context.rowPosition.back() < 0 || context.columnPosition.back() < 0) {
      return 1;  // a nonzero outside the listed rows and columns: refuse
    }
  }
  context.values.resize(context.nonZeros.size());

  const int m = context.numEquations;
  const int n = context.numVariables;
  if (n == 0 || m != n || static_cast<int>(x.size) < n) {
    return 1;
  }
  const int ldfjac = std::max(eso->getNumAlgebraicVariables(), n);
  const int lr = m * (m + 1) / 2;
  std::vector<double> fvec(m), fjac(static_cast<std::size_t>(ldfjac) * m, 0.0), diag(m),
      r(lr, 0.0), qtf(m, 0.0), wa1(m, 0.0), wa2(m, 0.0), wa3(m, 0.0), wa4(m, 0.0);
  cminpackScaling(n, x.data, diag.data());

  // The residuals and the Jacobian at the start point size hybrj's first
  // step; they are the evaluations hybrj would make first itself, and a
  // failure of either ends the solve as it would have ended hybrj.
  context.startPoint.assign(x.data, x.data + n);
  context.startResiduals.assign(static_cast<std::size_t>(m), 0.0);
  context.startJacobian.assign(fjac.size(), 0.0);
  if (cminpackCallback(&context, n, x.data, context.startResiduals.data(), nullptr, ldfjac,
                       kResidualRequest) < 0 ||
      cminpackCallback(&context, n, x.data, nullptr, context.startJacobian.data(), ldfjac,
                       kJacobianRequest) < 0) {
    if (context.error) {
      std::rethrow_exception(context.error);
    }
    return 1;
  }
  context.startResidualsPending = true;
  context.startJacobianPending = true;
  const double factor = firstStepBoundFactor(n, diag.data(), x.data, context.startResiduals.data(),
                                             context.startJacobian.data(), ldfjac);

  int nfev = 0;
  int njev = 0;
  const int info = hybrj(cminpackCallback, &context, n, x.data, fvec.data(), fjac.data(), ldfjac,
                         tolerance, 100 * (n + 1), diag.data(), 2, factor, 0, &nfev, &njev,
                         r.data(), lr, qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
  if (context.error) {
    std::rethrow_exception(context.error);
  }
  // info 0: improper input; 3: xtol too small to improve; negative: the
  // callback stopped on a value that is not a number. None is a solution.
  if (info == 0 || info == 3 || info < 0) {
    return 1;
  }
  bool finite = true;
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(x[i]);
  return finite ? 0 : 1;
}
