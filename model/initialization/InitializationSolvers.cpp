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
#include "model/initialization/EquationReport.hpp"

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

// What the callback needs of one CMinPackSolver::solveBlock.
struct CMinPackContext {
  std::weak_ptr<GenericEso> eso;
  const EquationBlock* block = nullptr;
  const int* variables = nullptr;
  int numVariables = 0;
  const int* equations = nullptr;
  int numEquations = 0;
  // The values of the block's nonzeros at the last Jacobian request.
  std::vector<double> values;
  // hybrj's first evaluations at the start point, the residuals and the
  // values of the Jacobian's nonzeros, kept as the first attempt makes
  // them. A second attempt from the same point takes its Newton step from
  // them, and has its own first requests there answered from them while
  // `serveStart` is set, rather than evaluated again.
  std::vector<double> startPoint;
  std::vector<double> startResiduals;
  std::vector<double> startValues;
  bool startResidualsKnown = false;
  bool startJacobianKnown = false;
  bool serveStart = false;
  // hybrj's current iterate and its residuals: the x and fvec it is
  // handed, which it writes at the start and then only where it accepts a
  // step; a trial point and its residuals go to work arrays of its own.
  const double* iterate = nullptr;
  const double* iterateResiduals = nullptr;
  // The run's first trial step at which the model reported a residual that
  // is not a number: the iterate it was taken from, that iterate's
  // residuals, and what a failure report says of the step.
  bool leftTheDomain = false;
  std::vector<double> departure;
  std::vector<double> departureResiduals;
  std::string departureReport;
  // An exception of the model is kept here and raised again after hybrj
  // returned: it must not cross CMinPack's frames.
  std::exception_ptr error;
};

// What hybrj asks of its callback (iflag), and what the callback answers.
constexpr int kResidualRequest = 1;
constexpr int kJacobianRequest = 2;
constexpr int kContinue = 1;
constexpr int kStop = -1;

// hybrj's results (info); a negative one means the callback stopped it.
constexpr int kImproperInput = 0;
constexpr int kConverged = 1;            // the relative step fell below xtol
constexpr int kTooManyEvaluations = 2;   // maxfev reached
constexpr int kToleranceTooSmall = 3;    // xtol too small to improve further
constexpr int kNoProgressJacobians = 4;  // five Jacobians without progress
constexpr int kNoProgressSteps = 5;      // ten steps without progress

// hybrj's default bound of its first step, relative to ||diag x0||.
constexpr double kStepBoundFactor = 100.0;

// The second attempt tries the Newton step from the start, then its half,
// its quarter, ...: at most this many times.
constexpr int kMaxStepHalvings = 64;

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

const char* const kResidualFailure = " *** Evaluation of residuals for CMinPack failed";

// A failed evaluation inside the solver goes to the log of the call that
// evaluates the model: the solver's line, then which equation failed where.
void reportFailure(GenericEso& eso, const std::string& message, const std::string& detail) {
  constexpr int kMainChannel = 0;
  constexpr int kErrorLevel = 3;
  eso.getLogger()->print(kMainChannel, kErrorLevel, message);
  eso.getLogger()->newline(kMainChannel, kErrorLevel);
  eso.getLogger()->print(kMainChannel, kErrorLevel, detail);
  eso.getLogger()->newlineAndFlush(kMainChannel, kErrorLevel);
}

// The listed equations' residuals at x into fvec; false when one is not a
// number (the evaluation may stop there).
bool evaluateResiduals(CMinPackContext& context, GenericEso& eso, const double* x, double* fvec) {
  // The model keeps the time its stage gave it: the start of the stage or
  // of the grid step that is made consistent.
  eso.setVariableValues(context.numVariables, x, context.variables);
  return eso.getResiduals(context.numEquations, fvec, context.equations) == 0;
}

// The first listed equation whose residual is not a finite number, or -1.
int firstNonFiniteEquation(const CMinPackContext& context, const double* fvec) {
  for (int i = 0; i < context.numEquations; ++i) {
    if (!std::isfinite(fvec[i])) return context.equations[i];
  }
  return -1;
}

std::string describeResidualFailure(GenericEso& eso, const CMinPackContext& context,
                                    const double* fvec) {
  const int equation = firstNonFiniteEquation(context, fvec);
  if (equation < 0) {
    return "A residual of the algebraic equations is not a number where the solver evaluated "
           "them, at " +
           describeVariables(eso, std::vector<int>(context.variables,
                                                   context.variables + context.numVariables)) +
           ".";
  }
  const int position = static_cast<int>(
      std::find(context.equations, context.equations + context.numEquations, equation) -
      context.equations);
  return "The residual of " + nameEquation(equation) + " is " +
         formatInitializationValue(fvec[position]) + " where the solver evaluated it, at " +
         describeEquationPoint(eso, equation) + ".";
}

std::string describeJacobianFailure(GenericEso& eso, const CMinPackContext& context) {
  for (std::size_t k = 0; k < context.values.size(); ++k) {
    if (!std::isnan(context.values[k])) continue;
    const int equation = context.equations[context.block->rows[k]];
    const int variable = context.variables[context.block->columns[k]];
    return "The derivative of " + nameEquation(equation) + " with respect to " +
           nameVariable(eso, variable) + " is not a number where the solver evaluated it, at " +
           describeEquationPoint(eso, equation) + ".";
  }
  return "A derivative of the algebraic equations is not a number where the solver evaluated "
         "them, at " +
         describeVariables(eso, std::vector<int>(context.variables,
                                                 context.variables + context.numVariables)) +
         ".";
}

bool allFinite(int n, const double* values) {
  return std::all_of(values, values + n, [](double value) { return std::isfinite(value); });
}

// A trial step of hybrj's (x + p, from its iterate x) that leaves the
// equations' domain (a square root or logarithm of a negative number, an
// exponential past overflow: a residual that is not finite) is answered
// with -F(x), residuals of the same norm as at the iterate. hybrj's ratio
// test then rejects the point as one that does not lower the norm and
// halves its step bound, as it does for any step that overshoots; and its
// rank-one update of the Jacobian, J+ = J + (F+ - F - J p) p^T / p^T p
// (in its scaled variables), becomes J + J p p^T / p^T p where p is the
// Newton step: the slope along p doubled, so that the next step along it
// is half as long. A line search into the domain, inside hybrj's own
// iteration. A trial whose point is not a number is hybrj's own breakdown
// and still ends the solve.
// The first step the model reports as not a number is kept (`notANumber`):
// such a step used to end the solve, and a run that does not converge from
// there still ends as it did then.
void answerOutsideTheDomain(CMinPackContext& context, GenericEso& eso, int n, double* fvec,
                            bool notANumber) {
  if (notANumber && !context.leftTheDomain) {
    context.leftTheDomain = true;
    context.departure.assign(context.iterate, context.iterate + n);
    context.departureResiduals.assign(context.iterateResiduals, context.iterateResiduals + n);
    context.departureReport = describeResidualFailure(eso, context, fvec);
  }
  for (int i = 0; i < n; ++i)
    fvec[i] = -context.iterateResiduals[i];
}

bool atStartPoint(const CMinPackContext& context, int n, const double* x) {
  return static_cast<int>(context.startPoint.size()) == n &&
         std::equal(x, x + n, context.startPoint.begin());
}

// fjac (n x n, column-major with leading dimension ldfjac) := the block's
// Jacobian from the values of its nonzeros: only the block's own n x n
// entries are written.
void fillJacobian(const EquationBlock& block, const std::vector<double>& values, int n,
                  double* fjac, int ldfjac) {
  for (int col = 0; col < n; ++col) {
    std::fill(fjac + static_cast<std::size_t>(col) * ldfjac,
              fjac + static_cast<std::size_t>(col) * ldfjac + n, 0.0);
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    fjac[static_cast<std::size_t>(block.columns[k]) * ldfjac + block.rows[k]] = values[k];
  }
}

}  // namespace

int cminpackCallback(void* userData, int n, const double* x, double* fvec, double* fjac,
                     int ldfjac, int iflag) {
  auto& context = *static_cast<CMinPackContext*>(userData);
  const bool atStart = atStartPoint(context, n, x);
  if (context.serveStart && atStart) {
    if (iflag == kResidualRequest && context.startResidualsKnown) {
      std::copy(context.startResiduals.begin(), context.startResiduals.end(), fvec);
      return kContinue;
    }
    if (iflag == kJacobianRequest && context.startJacobianKnown) {
      fillJacobian(*context.block, context.startValues, n, fjac, ldfjac);
      return kContinue;
    }
  }
  try {
    std::shared_ptr<GenericEso> eso = context.eso.lock();
    if (!eso) {
      return kStop;
    }
    if (iflag == kResidualRequest) {
      const bool notANumber = !evaluateResiduals(context, *eso, x, fvec);
      const bool trial = fvec != context.iterateResiduals;
      if (trial && (notANumber || !allFinite(n, fvec)) && allFinite(n, x)) {
        answerOutsideTheDomain(context, *eso, n, fvec, notANumber);
        return kContinue;
      }
      if (notANumber) {
        // After a step the model reported as not a number, the run is
        // reported by that step.
        if (!context.leftTheDomain) {
          reportFailure(*eso, kResidualFailure, describeResidualFailure(*eso, context, fvec));
        }
        return kStop;
      }
      if (atStart && !context.startResidualsKnown) {
        context.startResiduals.assign(fvec, fvec + context.numEquations);
        context.startResidualsKnown = true;
      }
      return kContinue;
    }
    if (iflag == kJacobianRequest) {
      eso->setVariableValues(context.numVariables, x, context.variables);
      const std::vector<int>& nonZeros = context.block->nonZeros;
      std::fill(context.values.begin(), context.values.end(), 0.0);
      if (eso->getJacobianValues(static_cast<int>(nonZeros.size()), context.values.data(),
                                 nonZeros.data()) != 0) {
        if (!context.leftTheDomain) {
          reportFailure(*eso, " *** Evaluation of Jacobian for CMinPack failed.",
                        describeJacobianFailure(*eso, context));
        }
        return kStop;
      }
      fillJacobian(*context.block, context.values, n, fjac, ldfjac);
      if (atStart && !context.startJacobianKnown) {
        context.startValues = context.values;
        context.startJacobianKnown = true;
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

// The Newton step p from x0, J p = -F, J given by the values of the
// block's nonzeros; false when J is singular (a zero row, or a pivot at the
// LU's floor) or the step is not finite.
bool newtonStep(int n, const double* residuals, const EquationBlock& block,
                const std::vector<double>& values, std::vector<double>& step) {
  DenseMatrix a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (std::size_t k = 0; k < values.size(); ++k)
    a[block.rows[k]][block.columns[k]] = values[k];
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

// The steps p, p/2, p/4, ... along the Newton step p from the start x0,
// tried in turn for the longest that lowers the residual norm: what a
// damped Newton method takes first, and so the first step bound of a
// second attempt of hybrj's where its own (factor ||diag x0||, growing at
// most twofold per step) failed it:
//  - from a start guess next to 0 (a rate guessed at 1e-12) towards a
//    solution of order 1 hybrj's own bound is next to nothing, and the
//    iteration creeps and gives up for want of progress; the whole Newton
//    step is admitted where the equations are nearly linear, less where it
//    would overshoot (z^2 = x from z = 1e-4 steps to 2e4);
//  - where the Newton step overshoots by orders of magnitude within hybrj's
//    own bound (exp(z - 1) = 10 from z = 1 + ln 0.1 steps to z = 97.7),
//    hybrj rejects it, but its rank-one update learns the slope of the
//    overshoot and its bound shrinks to next to nothing at the start: it
//    reports convergence where it stands. The halving that lowers the
//    residuals (z = 1.8) admits no such step.
// The trial residuals are evaluated here, none of the start's.
class StepHalvings {
 public:
  StepHalvings(CMinPackContext& context, GenericEso& eso, int n, const double* diag,
               const std::vector<double>& x0)
      : context(context), eso(eso), n(n), diag(diag), x0(x0) {
    usable =
        context.startResidualsKnown && context.startJacobianKnown &&
        newtonStep(n, context.startResiduals.data(), *context.block, context.startValues, step);
    startNorm = scaledNorm(n, diag, x0.data());
    stepNorm = usable ? scaledNorm(n, diag, step.data()) : 0.0;
    usable = usable && std::isfinite(stepNorm) && std::isfinite(startNorm);
    startResidualNorm = usable ? enorm(n, context.startResiduals.data()) : 0.0;
  }

  // hybrj's own first bound, factor ||diag x0|| (factor itself where that
  // norm is 0).
  double ownBound() const {
    return startNorm == 0.0 ? kStepBoundFactor : kStepBoundFactor * startNorm;
  }

  // The factor of hybrj's first bound that admits the longest of the steps
  // not tried yet, while they are longer than `shortest`, that lowers the
  // residual norm; 0 when there is none.
  double longestLowering(double shortest) {
    if (!usable) {
      return 0.0;
    }
    std::vector<double> trial(static_cast<std::size_t>(n)), residuals(static_cast<std::size_t>(n));
    for (; halvings < kMaxStepHalvings && stepNorm > shortest; ++halvings) {
      for (int i = 0; i < n; ++i)
        trial[i] = x0[i] + step[i];
      if (evaluateResiduals(context, eso, trial.data(), residuals.data())) {
        const double trialNorm = enorm(n, residuals.data());
        if (std::isfinite(trialNorm) && trialNorm < startResidualNorm) {
          // An infinite quotient (a start next to 0, a step of astronomic
          // size) is a bound hybrj accepts: its first step is then this one.
          return startNorm == 0.0 ? stepNorm : stepNorm / startNorm;
        }
      }
      for (double& value : step)
        value *= 0.5;
      stepNorm *= 0.5;
    }
    return 0.0;
  }

 private:
  CMinPackContext& context;
  GenericEso& eso;
  const int n;
  const double* diag;
  const std::vector<double>& x0;
  bool usable = false;
  std::vector<double> step;
  double startNorm = 0.0;
  double stepNorm = 0.0;
  double startResidualNorm = 0.0;
  int halvings = 0;
};

// Whether the start's residuals alone show that it is no root to hybrj's
// step tolerance: no step shorter than xtol ||diag x0|| can cancel them,
// since ||diag p|| >= ||F|| / ||J diag^-1||_F for every p with J p = -F.
// Read from what the first attempt evaluated at the start; a start at a
// root to round-off (an equation in large units at its exact root) is not
// far from it.
bool farFromARoot(const CMinPackContext& context, int n, const double* diag,
                  const std::vector<double>& x0, double xtol) {
  if (!context.startResidualsKnown || !context.startJacobianKnown) {
    return false;
  }
  std::vector<double> scaled(context.startValues.size());
  for (std::size_t k = 0; k < scaled.size(); ++k)
    scaled[k] = context.startValues[k] / diag[context.block->columns[k]];
  const double slope = enorm(static_cast<int>(scaled.size()), scaled.data());
  const double residualNorm = enorm(n, context.startResiduals.data());
  return std::isfinite(slope) && std::isfinite(residualNorm) &&
         residualNorm > slope * xtol * scaledNorm(n, diag, x0.data());
}

// hybrj stopped short of a solution, as it does when its step bound lets
// it creep: a second attempt with a wider first bound may get there.
bool stoppedWithoutProgress(int info) {
  return info == kTooManyEvaluations || info == kToleranceTooSmall ||
         info == kNoProgressJacobians || info == kNoProgressSteps;
}

}  // namespace

int NonLinearSolver::solveBlock(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
                                const EquationBlock& block) {
  const auto array = [](const std::vector<int>& list) {
    utils::Array<int> copy(static_cast<unsigned>(list.size()));
    std::copy(list.begin(), list.end(), copy.data);
    return copy;
  };
  utils::Array<int> equations = array(block.equations);
  utils::Array<int> variables = array(block.variables);
  utils::Array<int> nonZeros = array(block.nonZeros);
  return solve(eso, x, equations, variables, nonZeros);
}

int CMinPackSolver::solve(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
                          utils::Array<int>& equations, utils::Array<int>& variables,
                          utils::Array<int>& nonZeros) {
  EquationBlock block;
  block.equations.assign(equations.data, equations.data + equations.size);
  block.variables.assign(variables.data, variables.data + variables.size);
  block.nonZeros.assign(nonZeros.data, nonZeros.data + nonZeros.size);

  const int numStructure = eso->getNumNonZeroes();
  std::vector<int> rows(numStructure), cols(numStructure);
  eso->getJacobianStruct(numStructure, rows.data(), cols.data());
  // Positions in the lists, by equation and variable index.
  std::unordered_map<int, int> equationPosition, variablePosition;
  for (std::size_t k = 0; k < block.equations.size(); ++k)
    equationPosition.emplace(block.equations[k], static_cast<int>(k));
  for (std::size_t k = 0; k < block.variables.size(); ++k)
    variablePosition.emplace(block.variables[k], static_cast<int>(k));
  auto positionOf = [](const std::unordered_map<int, int>& positions, int index) {
    const auto found = positions.find(index);
    return found == positions.end() ? -1 : found->second;
  };
  for (int k : block.nonZeros) {
    block.rows.push_back(positionOf(equationPosition, rows[k]));
    block.columns.push_back(positionOf(variablePosition, cols[k]));
    if (block.rows.back() < 0 || block.columns.back() < 0) {
      return 1;  // a nonzero outside the listed rows and columns: refuse
    }
  }
  return solveBlock(eso, x, block);
}

int CMinPackSolver::solveBlock(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
                               const EquationBlock& block) {
  CMinPackContext context;
  context.eso = eso;
  context.block = &block;
  context.variables = block.variables.data();
  context.numVariables = static_cast<int>(block.variables.size());
  context.equations = block.equations.data();
  context.numEquations = static_cast<int>(block.equations.size());
  context.values.resize(block.nonZeros.size());

  const int m = context.numEquations;
  const int n = context.numVariables;
  if (n == 0 || m != n || static_cast<int>(x.size) < n) {
    return 1;
  }
  // Every nonzero has its place in the block: refuse a block that says
  // otherwise rather than write outside the Jacobian.
  const std::size_t k = block.nonZeros.size();
  const auto inBlock = [n](int position) { return position >= 0 && position < n; };
  if (block.rows.size() != k || block.columns.size() != k ||
      !std::all_of(block.rows.begin(), block.rows.end(), inBlock) ||
      !std::all_of(block.columns.begin(), block.columns.end(), inBlock)) {
    return 1;
  }
  // The block's own n rows: hybrj needs no more, and a block of one among
  // many algebraic states costs what it holds.
  const int ldfjac = n;
  const int lr = m * (m + 1) / 2;
  std::vector<double> fvec(m), fjac(static_cast<std::size_t>(ldfjac) * m, 0.0), diag(m),
      r(lr, 0.0), qtf(m, 0.0), wa1(m, 0.0), wa2(m, 0.0), wa3(m, 0.0), wa4(m, 0.0);
  cminpackScaling(n, x.data, diag.data());
  const std::vector<double> x0(x.data, x.data + n);
  context.startPoint = x0;
  context.iterate = x.data;
  context.iterateResiduals = fvec.data();

  auto runHybrj = [&](double factor) {
    context.leftTheDomain = false;
    int nfev = 0;
    int njev = 0;
    const int info = hybrj(cminpackCallback, &context, n, x.data, fvec.data(), fjac.data(),
                           ldfjac, tolerance, 100 * (n + 1), diag.data(), 2, factor, 0, &nfev,
                           &njev, r.data(), lr, qtf.data(), wa1.data(), wa2.data(), wa3.data(),
                           wa4.data());
    if (context.error) {
      std::rethrow_exception(context.error);
    }
    // A run that met a residual the model reported as not a number and did
    // not converge from there ends as it did when that stopped it: at the
    // iterate the step was taken from, reporting the step.
    const bool convergedAway = info == kConverged && !std::equal(context.departure.begin(),
                                                                 context.departure.end(), x.data);
    if (context.leftTheDomain && !convergedAway) {
      std::copy(context.departure.begin(), context.departure.end(), x.data);
      std::copy(context.departureResiduals.begin(), context.departureResiduals.end(), fvec.data());
      reportFailure(*eso, kResidualFailure, context.departureReport);
      return kStop;
    }
    return info;
  };
  // info 0: improper input; 3: xtol too small to improve; negative: the
  // callback stopped on a value that is not a number. None is a solution.
  auto resultOf = [&](int info) {
    if (info == kImproperInput || info == kToleranceTooSmall || info < 0) {
      return 1;
    }
    bool finite = true;
    for (int i = 0; i < n; ++i) finite = finite && std::isfinite(x[i]);
    return finite ? 0 : 1;
  };

  // 1. hybrj with its own first step bound: where that converges, nothing
  //    else is evaluated.
  const int info = runHybrj(kStepBoundFactor);
  const bool moved = !std::equal(x0.begin(), x0.end(), x.data);
  // hybrj reports convergence (its step bound fell below xtol) without
  // having accepted a single step from a start that is no root: its bound
  // collapsed on an overshoot.
  const bool stuckAtTheStart =
      info == kConverged && !moved && farFromARoot(context, n, diag.data(), x0, tolerance);
  if (!stoppedWithoutProgress(info) && !stuckAtTheStart) {
    return resultOf(info);
  }

  // 2. It stopped short: once more from the start, with a first bound that
  //    admits the longest Newton step fraction that lowers the residuals.
  //    Where it stopped without progress after steps of its own, only a
  //    bound wider than its own is worth the attempt; where it never left
  //    the start, a narrower one is too. The attempt that ends at the
  //    smaller residual norm stands.
  StepHalvings halvings(context, *eso, n, diag.data(), x0);
  double factor = 0.0;
  if (stoppedWithoutProgress(info)) {
    factor = halvings.longestLowering(halvings.ownBound());
    if (!(factor > kStepBoundFactor))
      factor = 0.0;
  }
  if (!(factor > 0.0) && !moved &&
      (stuckAtTheStart || farFromARoot(context, n, diag.data(), x0, tolerance))) {
    factor = halvings.longestLowering(0.0);
  }
  if (!(factor > 0.0)) {
    return resultOf(info);
  }
  const std::vector<double> firstX(x.data, x.data + n);
  const double firstResidualNorm = enorm(n, fvec.data());
  std::copy(x0.begin(), x0.end(), x.data);
  context.serveStart = true;
  const int secondInfo = runHybrj(factor);
  const double secondResidualNorm = enorm(n, fvec.data());
  if (secondResidualNorm < firstResidualNorm || !std::isfinite(firstResidualNorm)) {
    return resultOf(secondInfo);
  }
  std::copy(firstX.begin(), firstX.end(), x.data);
  return resultOf(info);
}
