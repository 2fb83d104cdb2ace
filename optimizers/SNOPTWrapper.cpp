#include "optimizers/SNOPTWrapper.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/ArrayView.hpp"
#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "core/StringUtils.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "optimizers/OptimizerException.hpp"
#include "optimizers/SolverCallbackContext.hpp"
#include "optimizers/SnoptOptionCatalogue.hpp"
#include "optimizers/SolverOptionFiles.hpp"

const char* const kSnoptOptionFile = "input/snopt.config";

namespace {

constexpr int kPrintFileUnit = 9;
constexpr int kCharacterWorkspaceSize = 40000;

// Process-wide, guarded by the NonReentrantSolverLock every wrapper holds.
int snoptWrapperCount = 0;
const int snoptSummaryUnit = 10;
const char* const kInitialSummaryFileName = "snopt.log";
std::string snoptSummaryFileName = kInitialSummaryFileName;

// What the callbacks reach, installed by every solve.
struct SnoptCallbackContext : SolverCallbackContext {
  double timeout = 0.0;        // seconds; 0 none
  std::int64_t startTime = 0;  // monotonic nanoseconds
};
SnoptCallbackContext snoptCallbackContext;

std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "HHMMSS.uuuuuu.log" from the local time of day.
std::string timeStampedSummaryFileName() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long long microseconds =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char name[64];
  std::snprintf(name, sizeof name, "%02d%02d%02d.%06lld.log", local.tm_hour, local.tm_min,
                local.tm_sec, microseconds);
  return name;
}

// The number at the start of `value` (leading white space skipped, the
// rest ignored). The message quotes the value, so that blanks show.
double parseTimeout(const std::string& value) {
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE)
    throw std::runtime_error("Invalid timeout value: '" + value + "'");
  return seconds;
}

bool timeoutPassed() {
  const SnoptCallbackContext& context = snoptCallbackContext;
  if (context.timeout <= 0.0)
    return false;
  const double elapsed = static_cast<double>(monotonicNanoseconds() - context.startTime) / 1e9;
  return context.timeout - elapsed <= 0.0;
}

// Runs one callback's evaluation after relaying the summary; a callback
// that could not finish (an exception, now or earlier in the solve) asks
// SNOPT to stop.
template <class Evaluation>
void guardedCallback(int* mode, Evaluation&& evaluation) {
  if (!runGuarded(snoptCallbackContext, relaySnoptSummary, evaluation))
    *mode = SNOPT_MODE_STOP;
}

std::shared_ptr<SortedCsTripletMatrix> orEmpty(const std::shared_ptr<SortedCsTripletMatrix>& matrix,
                                               int rows, int columns) {
  if (matrix && matrix->matrix != nullptr)
    return matrix;
  return std::make_shared<SortedCsTripletMatrix>(rows, columns, 0, nullptr, nullptr, nullptr);
}

}  // namespace

TevoOutput::ResultFlag resultFlagOfSnoptInform(int inform) {
  using Flag = TevoOutput::ResultFlag;
  if (inform >= 0 && inform <= 2)
    return Flag::OK;
  if (inform == 3 || inform == 41)
    return Flag::NOT_OPTIMAL;
  if ((inform >= 10 && inform <= 14) || inform == 43)
    return Flag::INFEASIBLE;
  if (inform >= 30 && inform <= 33)
    return Flag::TOO_MANY_ITERATIONS;
  if (inform == 51 || inform == 52)
    return Flag::WRONG_GRADIENTS;
  return Flag::FAILED;
}

std::map<std::string, std::string> snoptDefaultOptions() {
  return {{"solution", "Yes"},
          {"system information", "Yes"},
          {"iterations limit", "10000"},
          {"major optimality tolerance", "1.0E-6"},
          {"major feasibility tolerance", "1.E-6"},
          {"function precision", "1.E-8"},
          {"verify level", "-1"},
          {"major iterations limit", "50"},
          {"minor iterations limit", "50"},
          {"jacobian", "sparse"},
          {"derivative level", "3"},
          {"linesearch tolerance", "0.5"},
          {"major step limit", "2.0"},
          {"minimize", ""}};
}

const std::string& snoptSummaryFileNameInUse() {
  return snoptSummaryFileName;
}

// ------------------------------------------------------------ SNOPTWrapper

SNOPTWrapper::SNOPTWrapper(std::shared_ptr<OptimizationProblem> problem,
                           const std::map<std::string, std::string>& options)
    : GenericOptimizerWithOptimizationProblem(nullptr) {
  // 1. The options: defaults or the option file, the run's options over
  //    them (this also creates the folder "input"). The loader reports with
  //    the wrapper's logger.
  loader.setLogger(logger);
  refuseNulCharacters("SNOPT", options);
  OptionMap assembled = assembleSolverOptions(buildSnoptOptionKinds(), kSnoptOptionFile,
                                              snoptDefaultOptions(), options);

  // 2. The summary file is the adapter's own: a name for it is dropped.
  if (assembled.erase("summary file") != 0)
    logger->print(0, 2,
                  "SNOPTWrapper: Value for summary file given. This is not supported as summary "
                  "file is needed to log output to console. Ignoring.\n");

  // 3. A print file is opened here under the name given, not passed on.
  std::string printFileName;
  const auto printFile = assembled.find("print file");
  if (printFile != assembled.end()) {
    printFileName = printFile->second;
    logger->print(0, 2,
                  "SNOPTWrapper: Value for print file given. Option is not passed to SNOPT, but "
                  "interpreted as string for output file name. \nOutput file is now " +
                      printFileName + ".\n");
    assembled.erase(printFile);
    printUnit = kPrintFileUnit;
  }

  // 4. One summary file name per process.
  if (snoptSummaryFileName == kInitialSummaryFileName)
    snoptSummaryFileName = timeStampedSummaryFileName();

  // 5. Files, workspaces, options and timeout. The wrapper counts as live
  //    only at the end; a failure on the way closes what was opened.
  try {
    if (isSolverFileUnit(printUnit))
      loader.openFile(printUnit, printFileName);
    if (isSolverFileUnit(snoptSummaryUnit))
      loader.openFile(snoptSummaryUnit, snoptSummaryFileName);

    this->problem = std::move(problem);
    const OptimizerDimensions& dimensions = this->problem->getDimensions();
    allocateWorkspace(dimensions.numDecisionVariables,
                      dimensions.numNonLinearConstraints + dimensions.numLinearConstraints);
    loader.initialize(printUnit, snoptSummaryUnit, characterWorkspace, integerWorkspace,
                      realWorkspace);
    for (const auto& option : assembled)
      loader.setOption(option.first + "\t" + option.second, printUnit, snoptSummaryUnit,
                       characterWorkspace, integerWorkspace, realWorkspace);

    // The "timeout" run option (named without blanks around it) also
    // reached the library above, like every run option.
    const OptionTexts runOptions = readOptionTexts(options);
    const auto timeoutOption = runOptions.byKey.find("timeout");
    timeout = timeoutOption != runOptions.byKey.end()
                  ? parseTimeout(timeoutOption->second.writtenValue)
                  : 0.0;
  } catch (...) {
    closeFiles(snoptWrapperCount == 0);
    throw;
  }
  ++snoptWrapperCount;
}

SNOPTWrapper::~SNOPTWrapper() {
  --snoptWrapperCount;
  closeFiles(snoptWrapperCount == 0);
}

void SNOPTWrapper::closeFiles(bool lastWrapper) {
  if (isSolverFileUnit(printUnit))
    loader.closeFile(printUnit);
  if (lastWrapper && isSolverFileUnit(snoptSummaryUnit)) {
    loader.closeFile(snoptSummaryUnit);
    // Another process may hold the file; it is then left behind.
    std::error_code ignored;
    std::filesystem::remove(snoptSummaryFileName, ignored);
  }
}

void SNOPTWrapper::allocateWorkspace(int n, int m) {
  characterWorkspace.resize(kCharacterWorkspaceSize);
  integerWorkspace.resize(dimensionCount(std::max(1100 * (n + m), 550)));
  realWorkspace.resize(dimensionCount(std::max(2200 * (n + m), 500)));
}

void SNOPTWrapper::buildJacobianStructure(std::vector<double>& values, std::vector<int>& rowIndices,
                                          std::vector<int>& columnStarts) {
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const int n = dimensions.numDecisionVariables;
  // Rows 1 to nnCon are the nonlinear constraints, the linear ones follow.
  std::shared_ptr<CsTripletMatrix> nonLinear =
      orEmpty(dimensions.nonLinearJacobian, dimensions.numNonLinearConstraints, n);
  // The linear rows with their coefficients in the scaled variables: SNOPT
  // keeps them as given and never asks for them again.
  const std::shared_ptr<CsTripletMatrix> stacked = nonLinear->vertcat(
      orEmpty(problem->getScaledLinearConstraintJacobian(), dimensions.numLinearConstraints, n));
  const std::shared_ptr<CsCscMatrix> compressed = stacked->toCscMatrix();
  const cs_di& m = *compressed->matrix;
  const int ne = compressed->getNumNonZeroes();
  values.assign(dimensionCount(ne), 0.0);
  rowIndices.assign(dimensionCount(ne), 0);
  for (int k = 0; k < ne; ++k) {
    values[static_cast<std::size_t>(k)] = m.x != nullptr ? m.x[k] : 0.0;
    rowIndices[static_cast<std::size_t>(k)] = m.i[k] + 1;
  }
  columnStarts.assign(dimensionCount(m.n + 1), 0);
  for (int j = 0; j <= m.n; ++j)
    columnStarts[static_cast<std::size_t>(j)] = m.p[j] + 1;
}

void SNOPTWrapper::getBounds(std::vector<double>& lower, std::vector<double>& upper) {
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const unsigned n = dimensionCount(dimensions.numDecisionVariables);
  const unsigned nnCon = dimensionCount(dimensions.numNonLinearConstraints);
  const unsigned nLinear = dimensionCount(dimensions.numLinearConstraints);
  lower.assign(n + nnCon + nLinear, 0.0);
  upper.assign(n + nnCon + nLinear, 0.0);
  utils::ArrayView l(lower.data(), n), u(upper.data(), n);
  problem->getScaledDecisionVariableBounds(l.get(), u.get());
  problem->getScaledNonLinearConstraintBounds(l.over(lower.data() + n, nnCon),
                                              u.over(upper.data() + n, nnCon));
  problem->getScaledLinearConstraintBounds(l.over(lower.data() + n + nnCon, nLinear),
                                           u.over(upper.data() + n + nnCon, nLinear));
}

TevoOutput::OptimizerOutput SNOPTWrapper::solve() {
  // 1. What the callbacks reach.
  snoptCallbackContext = SnoptCallbackContext();
  snoptCallbackContext.problem = problem;
  snoptCallbackContext.logger = logger;
  snoptCallbackContext.timeout = timeout;
  if (timeout > 0.0) {
    startTime = monotonicNanoseconds();
    snoptCallbackContext.startTime = startTime;
  }

  // 2. The problem in SNOPT's arrays.
  const OptimizerDimensions& dimensions = problem->getDimensions();
  int n = dimensions.numDecisionVariables;
  int nnCon = dimensions.numNonLinearConstraints;
  const int m = nnCon + dimensions.numLinearConstraints;
  const unsigned total = dimensionCount(n + m);
  char problemName[] = "--Tevo--";
  std::vector<double> jacobianValues;
  std::vector<int> rowIndices, columnStarts;
  buildJacobianStructure(jacobianValues, rowIndices, columnStarts);
  std::vector<double> lower, upper;
  getBounds(lower, upper);
  std::vector<double> x(total, 0.0);
  utils::ArrayView view;
  problem->getScaledDecisionVariableValues(view.over(x.data(), dimensionCount(n)));
  std::vector<double> multipliers(dimensionCount(m), 0.0);
  utils::ArrayView linearView;
  problem->getLagrangeMultipliers(
      view.over(multipliers.data(), dimensionCount(nnCon)),
      linearView.over(multipliers.data() + dimensionCount(nnCon), dimensionCount(m - nnCon)));
  std::vector<int> states(total, 0);
  std::vector<double> reducedCosts(total, 0.0);
  const int ne = static_cast<int>(jacobianValues.size());
  if (ne == 0)
    throw NoJacobianForSNOPTException();

  // 3. The solve. The loader reports the result code with the logger the
  //    run gave the wrapper.
  loader.setLogger(logger);
  int inform = 0, nInf = 0;
  double sInf = 0.0, objective = 0.0;
  callSnopt(loader, m, n, ne, nnCon, problemName, &snoptFuncon, &snoptFunobj, jacobianValues.data(),
            rowIndices.data(), columnStarts.data(), lower.data(), upper.data(), states.data(),
            x.data(), multipliers.data(), reducedCosts.data(), &inform, &nInf, &sInf, &objective,
            characterWorkspace, integerWorkspace, realWorkspace);

  // 4. An exception a callback kept ends the solve, after the summary so
  //    far reached the log.
  if (snoptCallbackContext.exception) {
    const std::exception_ptr kept = snoptCallbackContext.exception;
    try {
      relaySnoptSummary(logger);
    } catch (...) {
    }
    std::rethrow_exception(kept);
  }
  relaySnoptSummary(logger);
  logger->print(0, 2, "Tevo: Finished optimization with SNOPT\n\n");

  // 5. The final point is SNOPT's, whatever the problem evaluated last
  //    (a rejected trial point of a line search, say).
  snoptCallbackContext.handPointIfChanged(*problem, x.data(), n);

  // 6. Multipliers of the scaled problem, with SNOPT's signs turned into
  //    Tevo's; a variable away from its bounds (state 2 or 3) has none.
  std::vector<double> negated(dimensionCount(m));
  std::transform(multipliers.begin(), multipliers.end(), negated.begin(),
                 [](double pi) { return -pi; });
  problem->setScaledLagrangeMultipliers(
      view.over(negated.data(), dimensionCount(nnCon)),
      linearView.over(negated.data() + dimensionCount(nnCon), dimensionCount(m - nnCon)));
  std::vector<double> bounds(dimensionCount(n), 0.0);
  for (unsigned i = 0; i < dimensionCount(n); ++i)
    bounds[i] = states[i] > 1 ? 0.0 : -reducedCosts[i];
  problem->setScaledDecisionVariableMultipliers(view.over(bounds.data(), bounds.size()));

  // 7. The record.
  TevoOutput::OptimizerOutput output;
  output.resultFlag = resultFlagOfSnoptInform(inform);
  reportSolverStatus("SNOPT", "INFO", inform, "", output.resultFlag);
  fillOptimizerOutput(output);
  return output;
}

// ------------------------------------------------------------ callbacks

void snoptFuncon(int* mode, int* nnCon, int* nnJac, int* neJac, double* x, double* fCon,
                 double* gCon, int* nState, char*, int*, int*, int*, double*, int*,
                 SnoptTextLength) {
  guardedCallback(mode, [&](OptimizationProblem& problem, Logger& logger) {
    if (*nState == kSolverFirstCall)
      logger.print(0, 2, "Tevo: Starting optimization with SNOPT\n");
    // The final calls come at the solution, which may differ from the
    // point evaluated last.
    if (*nState < kSolverFinalCall)
      snoptCallbackContext.handPoint(problem, x, *nnJac);
    else
      snoptCallbackContext.handPointIfChanged(problem, x, *nnJac);

    if (timeoutPassed()) {
      logger.print(0, 2, "SNOPTWrapper: optimization timeout exceeded\n");
      *mode = SNOPT_MODE_STOP;
      return;
    }
    const char* const failed = "SNOPTWrapper: integration failed, return mode -1\n";
    utils::ArrayView values(fCon, dimensionCount(*nnCon));
    if (problem.getScaledNonLinearConstraintValues(values.get()) !=
        OptimizationProblem::EVALUATION_SUCCEEDED) {
      logger.print(0, 2, failed);
      *mode = SNOPT_MODE_FAILED;
      return;
    }
    if (*mode != SNOPT_MODE_BOTH)
      return;
    // The Jacobian's values in SNOPT's order: compressed columns of the
    // nonlinear rows.
    const std::shared_ptr<SortedCsTripletMatrix> jacobian =
        zeroValuedCopy(problem.getDimensions().nonLinearJacobian);
    if (!jacobian)
      return;
    if (problem.getScaledNonLinearConstraintJacobian(jacobian) !=
        OptimizationProblem::EVALUATION_SUCCEEDED) {
      logger.print(0, 2, failed);
      *mode = SNOPT_MODE_FAILED;
    }
    const std::shared_ptr<CsCscMatrix> compressed = jacobian->toCscMatrix();
    const int entries = std::min(*neJac, compressed->getNumNonZeroes());
    for (int k = 0; k < entries; ++k)
      gCon[k] = compressed->matrix->x[k];
  });
}

void snoptFunobj(int* mode, int* nnObj, double* x, double* fObj, double* gObj, int*, char*, int*,
                 int*, int*, double*, int*, SnoptTextLength) {
  guardedCallback(mode, [&](OptimizationProblem& problem, Logger& logger) {
    // Without nonlinear constraints no constraint callback sets the point.
    if (problem.getDimensions().numNonLinearConstraints == 0) {
      logger.print(
          0, 2,
          "Tevo: Setting unscaled decision variable values in objfun (no nonlinear constraints)\n");
      snoptCallbackContext.handPoint(problem, x, *nnObj);
    }
    if (*mode == SNOPT_MODE_VALUES || *mode == SNOPT_MODE_BOTH) {
      if (problem.getScaledObjectiveValue(*fObj) != OptimizationProblem::EVALUATION_SUCCEEDED) {
        *mode = SNOPT_MODE_FAILED;
        return;
      }
    }
    if (*mode == SNOPT_MODE_DERIVATIVES || *mode == SNOPT_MODE_BOTH) {
      utils::ArrayView gradient(gObj, dimensionCount(*nnObj));
      if (problem.getScaledNonLinObjDerivative(gradient.get()) !=
          OptimizationProblem::EVALUATION_SUCCEEDED)
        *mode = SNOPT_MODE_FAILED;
    }
  });
}

void relaySnoptSummary(const std::shared_ptr<Logger>& logger) {
  // The library flushes the file when the unit is closed; a second loader
  // shares the library already loaded.
  SNOPTLoader library;
  library.closeFile(snoptSummaryUnit);
  std::error_code error;
  const bool exists = std::filesystem::exists(snoptSummaryFileName, error);
  if (error)
    throw std::filesystem::filesystem_error("exists", snoptSummaryFileName, error);
  if (!exists)
    throw NonExistingFileException(snoptSummaryFileName);
  // Line by line, a line break before every line but the first: the text
  // reaches channel 2 as the file holds it, its last line break included.
  std::string text;
  {
    std::ifstream summary(snoptSummaryFileName);
    text.assign(std::istreambuf_iterator<char>(summary), std::istreambuf_iterator<char>());
  }
  if (!text.empty()) {
    std::size_t begin = 0;
    for (bool first = true;; first = false) {
      const std::size_t end = text.find('\n', begin);
      if (!first)
        logger->newline(2, 2);
      logger->print(2, 2, text.substr(begin, end - begin));
      if (end == std::string::npos)
        break;
      begin = end + 1;
    }
  }
  std::ofstream(snoptSummaryFileName, std::ios::out | std::ios::trunc).close();
  library.openFile(snoptSummaryUnit, snoptSummaryFileName);
}
