#include "optimizers/NPSOLWrapper.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "core/ArrayView.hpp"
#include "core/CsTripletMatrix.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "optimizers/SolverCallbackContext.hpp"
#include "optimizers/SummaryRelay.hpp"

const char* const kNpsolOptionFile = "input/npsol.config";
const char* const kNpsolSpecFile = "input/npsol2.config";
const char* const kNpsolPrintFile = "npsol.out";
const char* const kNpsolSummaryFile = "npsol.temp";

namespace {

// The units the library reads the options file on and writes its
// print and summary files to.
constexpr int kSpecsUnit = 4;
constexpr int kPrintFileUnit = 9;
constexpr int kSummaryFileUnit = 10;

// Process-wide, guarded by the NonReentrantSolverLock every wrapper holds. The
// summary settings are set by every wrapper construction.
std::string npsolSummaryFileName;
int npsolSummaryUnit = 0;

// What the callbacks reach, installed by every solve.
SolverCallbackContext npsolCallbackContext;

// Runs one callback's evaluation after relaying the summary; a callback
// that could not finish (an exception, now or earlier in the solve) asks
// NPSOL to stop.
template <class Evaluation>
void guardedCallback(int* mode, Evaluation&& evaluation) {
  if (!runGuarded(npsolCallbackContext, relayNpsolSummary, evaluation))
    *mode = NPSOL_MODE_STOP;
}

// dense[column * ld + row] := value for every stored entry of `matrix` with
// row < ld; other positions keep their values.
void scatterByColumns(const CsTripletMatrix& matrix, double* dense, int ld) {
  if (matrix.matrix == nullptr || matrix.matrix->x == nullptr)
    return;
  const cs_di& m = *matrix.matrix;
  for (int k = 0; k < m.nz; ++k)
    if (m.i[k] >= 0 && m.i[k] < ld && m.p[k] >= 0 && m.p[k] < m.n)
      dense[static_cast<std::size_t>(m.p[k]) * static_cast<std::size_t>(ld) +
            static_cast<std::size_t>(m.i[k])] = m.x[k];
}

void add(OptionKindTable& table, std::initializer_list<const char*> names, OptionValueKind kind) {
  for (const char* name : names)
    table[name] = {kind};
}

}  // namespace

OptionKindTable buildNpsolOptionKinds() {
  using K = OptionValueKind;
  OptionKindTable table;
  add(table, {"warm start", "cold start", "verify constraint gradients"}, K::NO_VALUE);
  add(table, {"hessian"}, K::STRING);
  add(table,
      {"Start objective check at variable", "iteration limit", "major iterations limit",
       "minor iterations limit", "print level", "major print level", "minor print level"},
      K::NON_NEGATIVE_INTEGER);
  add(table,
      {"central difference interval", "crash tolerance", "difference interval",
       "feasibility tolerance", "linear feasibility tolerance", "nonlinear feasibility tolerance",
       "function precision", "infinite bound size", "infinite step size", "line search tolerance",
       "optimality tolerance", "step limit"},
      K::REAL);
  add(table,
      {"derivative level", "derivative linesearch", "print file", "superbasics limit",
       "summary file", "print frequency", "summary frequency", "verify level",
       "start objective check at col 1"},
      K::INTEGER);
  return table;
}

// ------------------------------------------------------------ NPSOLWrapper

NPSOLWrapper::NPSOLWrapper(const std::shared_ptr<OptimizationProblem>& problem,
                           const std::map<std::string, std::string>& options)
    : GenericOptimizerWithOptimizationProblem(nullptr) {
  // 1. The options: the option file, the run's options over it; the
  //    library reads them from the options file.
  refuseNulCharacters("NPSOL", options);
  const OptionMap assembled =
      assembleSolverOptions(buildNpsolOptionKinds(), kNpsolOptionFile, OptionMap(), options);
  writeNpsolSpecFile(kNpsolSpecFile, assembled);
  this->problem = problem;
  loader.readSpecsFile(kSpecsUnit, kNpsolSpecFile);

  // 2. The print and summary files.
  printUnit = kPrintFileUnit;
  npsolSummaryFileName = kNpsolSummaryFile;
  npsolSummaryUnit = kSummaryFileUnit;
  if (isSolverFileUnit(printUnit))
    loader.openFile(printUnit, kNpsolPrintFile);
  if (isSolverFileUnit(npsolSummaryUnit))
    loader.openFile(npsolSummaryUnit, npsolSummaryFileName);
}

NPSOLWrapper::~NPSOLWrapper() {
  if (isSolverFileUnit(printUnit))
    loader.closeFile(printUnit);
  if (isSolverFileUnit(npsolSummaryUnit))
    loader.closeFile(npsolSummaryUnit);
}

void NPSOLWrapper::computeWorkspaceSizes(int& leniw, int& lenw, int n, int nclin, int ncnln) {
  leniw = 3 * n + nclin + 2 * ncnln;
  if (ncnln > 0)
    lenw = 2 * n * n + n * nclin + 2 * n * ncnln + 20 * n + 11 * nclin + 21 * ncnln +
           (nclin == 0 ? 1 : 0);
  else if (nclin > 0)
    lenw = 11 * (nclin + 2 * n);
  else
    lenw = 20 * n + 1;
  iw.resize(dimensionCount(leniw), 0);
  w.resize(dimensionCount(lenw), 0.0);
}

void NPSOLWrapper::getLinearConstraintMatrix(std::vector<double>& A, int& ldA) {
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const unsigned n = dimensionCount(dimensions.numDecisionVariables);
  if (dimensions.numLinearConstraints <= 0) {
    ldA = 1;
    A.assign(n, 0.0);
    return;
  }
  ldA = dimensions.numLinearConstraints;
  A.assign(n * dimensionCount(ldA), 0.0);
  if (const std::shared_ptr<SortedCsTripletMatrix> scaled =
          problem->getScaledLinearConstraintJacobian())
    scatterByColumns(*scaled, A.data(), ldA);
}

void NPSOLWrapper::getInitialConstraintJacobian(std::vector<double>& cJac, int& ldJ) {
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const unsigned n = dimensionCount(dimensions.numDecisionVariables);
  const std::shared_ptr<SortedCsTripletMatrix> jacobian =
      zeroValuedCopy(dimensions.nonLinearJacobian);
  if (dimensions.numNonLinearConstraints <= 0 || !jacobian) {
    ldJ = 1;
    cJac.assign(1, 0.0);
    return;
  }
  ldJ = dimensions.numNonLinearConstraints;
  // Integrates at the start point; a failure leaves zeros, and the
  // library's first call at that point reports it.
  problem->getScaledNonLinearConstraintJacobian(jacobian);
  cJac.assign(n * dimensionCount(ldJ), 0.0);
  scatterByColumns(*jacobian, cJac.data(), ldJ);
}

void NPSOLWrapper::getBounds(std::vector<double>& bl, std::vector<double>& bu) {
  getScaledBoundsLinearRowsFirst(*problem, bl, bu);
}

TevoOutput::OptimizerOutput NPSOLWrapper::solve() {
  // 1. What the callbacks reach.
  npsolCallbackContext = SolverCallbackContext();
  npsolCallbackContext.problem = problem;
  npsolCallbackContext.logger = logger;

  // 2. The problem in NPSOL's dense arrays; x starts at the point the
  //    problem holds.
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const int n = dimensions.numDecisionVariables;
  const int nclin = dimensions.numLinearConstraints;
  const int ncnln = dimensions.numNonLinearConstraints;
  const unsigned total = dimensionCount(n + nclin + ncnln);
  std::vector<double> A, cJac, bl, bu;
  int ldA = 1, ldJ = 1;
  getLinearConstraintMatrix(A, ldA);
  getBounds(bl, bu);
  std::vector<int> istate(total, 0);
  std::vector<double> c(std::max(dimensionCount(ncnln), 1u), 0.0);
  getInitialConstraintJacobian(cJac, ldJ);
  std::vector<double> clamda(total, 0.0), grad(dimensionCount(n), 0.0);
  const int ldR = std::max(n, 1);
  std::vector<double> R(dimensionCount(ldR) * dimensionCount(ldR), 0.0);
  std::vector<double> x(dimensionCount(n), 0.0);
  utils::ArrayView view;
  problem->getScaledDecisionVariableValues(view.over(x.data(), x.size()));
  npsolCallbackContext.lastPoint = x;

  // 3. The solve.
  int leniw = 0, lenw = 0;
  computeWorkspaceSizes(leniw, lenw, n, nclin, ncnln);
  const int inform = callNpsol(loader, n, nclin, ncnln, ldA, ldJ, ldR, A.data(), bl.data(),
                               bu.data(), &npsolConfun, &npsolObjfun, istate.data(), c.data(),
                               cJac.data(), clamda.data(), grad.data(), R.data(), x.data(),
                               iw.data(), leniw, w.data(), lenw);

  // 4. An exception a callback kept ends the solve, after the summary so
  //    far reached the log.
  if (npsolCallbackContext.exception) {
    const std::exception_ptr kept = npsolCallbackContext.exception;
    try {
      relayNpsolSummary(logger);
    } catch (...) {
    }
    std::rethrow_exception(kept);
  }

  // 5. The final point is NPSOL's.
  npsolCallbackContext.handPointIfChanged(*problem, x.data(), n);

  // 6. Multipliers of the scaled problem: the bounds', the linear rows',
  //    the nonlinear rows', with NPSOL's signs turned into Tevo's.
  std::vector<double> negated(total);
  std::transform(clamda.begin(), clamda.end(), negated.begin(), [](double l) { return -l; });
  utils::ArrayView nonLinear, linear, bounds;
  problem->setScaledLagrangeMultipliers(
      nonLinear.over(negated.data() + dimensionCount(n + nclin), dimensionCount(ncnln)),
      linear.over(negated.data() + dimensionCount(n), dimensionCount(nclin)));
  problem->setScaledDecisionVariableMultipliers(
      bounds.over(negated.data(), dimensionCount(n)));

  // 7. The summary and the record.
  relayNpsolSummary(logger);
  TevoOutput::OptimizerOutput output;
  output.resultFlag = resultFlagOfNpsolInform(inform);
  reportSolverStatus("NPSOL", "INFORM", inform, "", output.resultFlag);
  fillOptimizerOutput(output);
  return output;
}

// ------------------------------------------------------------ callbacks

void npsolConfun(int* mode, int* ncnln, int* n, int* ldJ, int*, double* x, double* c,
                 double* cJac, int* nstate) {
  guardedCallback(mode, [&](OptimizationProblem& problem, Logger& logger) {
    if (*nstate == kSolverFirstCall)
      logger.print(0, 2, "Tevo: Starting optimization with NPSOL\n");
    npsolCallbackContext.handPointIfChanged(problem, x, *n);
    if (*mode == NPSOL_MODE_VALUES || *mode == NPSOL_MODE_BOTH) {
      utils::ArrayView values(c, dimensionCount(*ncnln));
      if (problem.getScaledNonLinearConstraintValues(values.get()) !=
          OptimizationProblem::EVALUATION_SUCCEEDED) {
        *mode = NPSOL_MODE_FAILED;
        return;
      }
    }
    if (*mode != NPSOL_MODE_DERIVATIVES && *mode != NPSOL_MODE_BOTH)
      return;
    const std::shared_ptr<SortedCsTripletMatrix> jacobian =
        zeroValuedCopy(problem.getDimensions().nonLinearJacobian);
    if (!jacobian)
      return;
    if (problem.getScaledNonLinearConstraintJacobian(jacobian) !=
        OptimizationProblem::EVALUATION_SUCCEEDED) {
      *mode = NPSOL_MODE_FAILED;
      return;
    }
    // Positions outside the structure keep what the library holds there.
    scatterByColumns(*jacobian, cJac, *ldJ);
  });
}

void npsolObjfun(int* mode, int* n, double* x, double* objf, double* objgrd, int* nstate) {
  guardedCallback(mode, [&](OptimizationProblem& problem, Logger& logger) {
    // With nonlinear rows the constraint callback has set this point.
    if (problem.getDimensions().numNonLinearConstraints <= 0)
      npsolCallbackContext.handPointIfChanged(problem, x, *n);
    if (*mode == NPSOL_MODE_VALUES || *mode == NPSOL_MODE_BOTH) {
      if (problem.getScaledObjectiveValue(*objf) != OptimizationProblem::EVALUATION_SUCCEEDED) {
        *mode = NPSOL_MODE_FAILED;
        return;
      }
    }
    if (*mode == NPSOL_MODE_DERIVATIVES || *mode == NPSOL_MODE_BOTH) {
      utils::ArrayView gradient(objgrd, dimensionCount(*n));
      if (problem.getScaledNonLinObjDerivative(gradient.get()) !=
          OptimizationProblem::EVALUATION_SUCCEEDED)
        *mode = NPSOL_MODE_FAILED;
    }
    if (*nstate >= kSolverFinalCall)
      logger.print(0, 2, "Tevo: Finished optimization with NPSOL\n");
  });
}

void relayNpsolSummary(const std::shared_ptr<Logger>& logger) {
  // The library flushes the file when the unit is closed; a second loader
  // shares the library already loaded.
  NPSOLLoader library;
  library.closeFile(npsolSummaryUnit);
  {
    std::ifstream summary(npsolSummaryFileName);
    if (summary.is_open())
      relaySummaryLines(summary, *logger);
  }
  std::ofstream(npsolSummaryFileName, std::ios::out | std::ios::trunc).close();
  library.openFile(npsolSummaryUnit, npsolSummaryFileName);
}
