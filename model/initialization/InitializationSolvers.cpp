#include "model/initialization/InitializationSolvers.hpp"

#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include <cminpack.h>
#include <klu.h>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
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
  // An exception of the model is kept here and raised again after hybrj
  // returned: it must not cross CMinPack's frames.
  std::exception_ptr error;
};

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
  try {
    std::shared_ptr<GenericEso> eso = context.eso.lock();
    if (!eso) {
      return -1;
    }
    eso->setIndependentVariable(0.0);
    eso->setVariableValues(context.numVariables, x, context.variables);
    if (iflag == 1) {
      if (eso->getResiduals(context.numEquations, fvec, context.equations) != 0) {
        reportFailure(*eso, " *** Evaluation of residuals for CMinPack failed");
        return -1;
      }
      return 1;
    }
    if (iflag == 2) {
      const int numNonZeros = static_cast<int>(context.nonZeros.size());
      if (eso->getJacobianValues(numNonZeros, context.values.data(), context.nonZeros.data()) !=
          0) {
        reportFailure(*eso, " *** Evaluation of Jacobian for CMinPack failed.");
        return -1;
      }
      for (int col = 0; col < n; ++col) {
        for (int row = 0; row < n; ++row) fjac[col * ldfjac + row] = 0.0;
      }
      for (int k = 0; k < numNonZeros; ++k) {
        fjac[context.columnPosition[k] * ldfjac + context.rowPosition[k]] = context.values[k];
      }
    }
    return 1;
  } catch (...) {
    context.error = std::current_exception();
    return -1;
  }
}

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

  int nfev = 0;
  int njev = 0;
  const int info = hybrj(cminpackCallback, &context, n, x.data, fvec.data(), fjac.data(), ldfjac,
                         tolerance, 100 * (n + 1), diag.data(), 2, 100.0, 0, &nfev, &njev,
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
