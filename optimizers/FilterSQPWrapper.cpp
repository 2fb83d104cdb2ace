#include "optimizers/FilterSQPWrapper.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "core/ArrayView.hpp"
#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "core/StringUtils.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "optimizers/SolverCallbackContext.hpp"
#include "optimizers/SummaryRelay.hpp"

const char* const kFilterSqpSummaryFile = "filterSQP.summary";

namespace {

// Layout of the integer user array handed to the callbacks.
enum UserIndex { NUM_LINEAR = 0, NUM_NONLINEAR = 1, NNZ_LINEAR = 2, NNZ_NONLINEAR = 3 };
constexpr int kUserInts = 4;
constexpr int kSolverStatistics = 14;
constexpr int kRealStatistics = 7;
// In phase 1 the solver restores feasibility and weighs the objective 0.
constexpr int kOptimalityPhase = 2;
// Entries of lws the Hessian takes: its numbers of rows and columns.
constexpr int kHessianShapeEntries = 2;
// A coordinate counts as changed when it moved by more than this.
constexpr double kPointResolution = 1e-16;

// What the callbacks reach, installed by every solve.
struct FilterSqpCallbackContext : SolverCallbackContext {
  // The lengths of ws and lws, which the Hessian must fit.
  int mxwk = 0;
  int mxiwk = 0;
  // The Jacobian entries in the order of a[n..]: entry k of the linear
  // rows (k < nnzLinear) or entry k - nnzLinear of the nonlinear ones, and
  // the linear rows' coefficients in the scaled variables.
  std::vector<int> entryOfPosition;
  std::vector<double> linearCoefficients;
};
FilterSqpCallbackContext filterSqpCallbackContext;

// The summary file, read from where the last relay stopped.
std::ifstream filterSqpSummaryStream;
std::streampos filterSqpSummaryPosition = 0;

void openFilterSqpSummary() {
  std::ofstream(kFilterSqpSummaryFile, std::ios::out | std::ios::trunc).close();
  if (filterSqpSummaryStream.is_open())
    filterSqpSummaryStream.close();
  filterSqpSummaryStream.clear();
  filterSqpSummaryStream.open(kFilterSqpSummaryFile);
  filterSqpSummaryPosition = 0;
}

void relayFilterSqpSummary(Logger& logger) {
  if (!filterSqpSummaryStream.is_open())
    return;
  filterSqpSummaryPosition = relaySummaryLines(filterSqpSummaryStream, logger);
  // The next relay starts at the read that met the end of the file (or an
  // unfinished line).
  filterSqpSummaryStream.clear();
  filterSqpSummaryStream.seekg(filterSqpSummaryPosition);
}

void closeFilterSqpSummary() {
  filterSqpSummaryStream.close();
  filterSqpSummaryStream.clear();
}

// Hands x to the problem unless it is within kPointResolution of the point
// handed over last (the solve starts with the point the problem holds).
void setPointIfChanged(OptimizationProblem& problem, const double* x, int n) {
  const std::vector<double>& last = filterSqpCallbackContext.lastPoint;
  const unsigned size = dimensionCount(n);
  bool changed = last.size() != size;
  for (unsigned k = 0; k < size && !changed; ++k)
    changed = std::fabs(x[k] - last[k]) > kPointResolution;
  if (changed)
    filterSqpCallbackContext.handPoint(problem, x, n);
}

// Runs one callback's evaluation after relaying the summary; a callback
// that could not finish (an exception, now or earlier in the solve) reports
// a failed evaluation.
template <class Evaluation>
void guardedCallback(int* flag, Evaluation&& evaluation) {
  const auto relay = [](const std::shared_ptr<Logger>& logger) { relayFilterSqpSummary(*logger); };
  if (!runGuarded(filterSqpCallbackContext, relay, evaluation))
    *flag = FILTER_SQP_FAILED;
}

bool succeeded(int status) {
  return status == OptimizationProblem::EVALUATION_SUCCEEDED;
}

void reportIntegrationFailure(Logger& logger, int* flag) {
  logger.print(0, 2, "integration failed\n");
  *flag = FILTER_SQP_FAILED;
}

std::shared_ptr<CsTripletMatrix> orEmpty(const std::shared_ptr<SortedCsTripletMatrix>& matrix,
                                         int rows, int columns) {
  if (matrix && matrix->matrix != nullptr)
    return matrix;
  return std::make_shared<SortedCsTripletMatrix>(rows, columns, 0, nullptr, nullptr, nullptr);
}

// The linear rows (in the scaled variables) with the nonlinear structure
// below them, transposed and compressed: each column one constraint, its
// variables in increasing order. The values are the entries' positions in
// the stacked matrix, linear ones first.
std::shared_ptr<CsCscMatrix> compressedConstraintColumns(OptimizationProblem& problem,
                                                        int& nnzLinear, int& nnzNonLinear) {
  const OptimizerDimensions& dimensions = problem.getDimensions();
  const int n = dimensions.numDecisionVariables;
  const std::shared_ptr<CsTripletMatrix> linear =
      orEmpty(problem.getScaledLinearConstraintJacobian(), dimensions.numLinearConstraints, n);
  const std::shared_ptr<CsTripletMatrix> nonLinear =
      orEmpty(dimensions.nonLinearJacobian, dimensions.numNonLinearConstraints, n);
  nnzLinear = linear->getNumNonZeroes();
  nnzNonLinear = nonLinear->getNumNonZeroes();
  std::vector<int> rows, columns;
  std::vector<double> positions;
  for (const auto& [matrix, rowOffset, first] :
       {std::make_tuple(linear, 0, 0), std::make_tuple(nonLinear, dimensions.numLinearConstraints,
                                                       nnzLinear)}) {
    const cs_di& m = *matrix->matrix;
    for (int k = 0; k < m.nz; ++k) {
      rows.push_back(m.i[k] + rowOffset);
      columns.push_back(m.p[k]);
      positions.push_back(first + k);
    }
  }
  // Row by row and, within a row, by increasing variable: the order the
  // compressed columns keep.
  const int m = dimensions.numLinearConstraints + dimensions.numNonLinearConstraints;
  SortedCsTripletMatrix stacked(m, n, static_cast<int>(rows.size()), rows.data(), columns.data(),
                                positions.data());
  stacked.transpose();
  return stacked.toCscMatrix();
}

}  // namespace

TevoOutput::ResultFlag resultFlagOfFilterSqpIfail(int ifail) {
  using Flag = TevoOutput::ResultFlag;
  switch (ifail) {
    case 0:
    case 1:
      return Flag::OK;
    case 2:
    case 3:
    case 4:
    case 9:
    case 10:
      return Flag::INFEASIBLE;
    case 5:
      return Flag::NOT_OPTIMAL;
    case 6:
      return Flag::TOO_MANY_ITERATIONS;
    case 7:
    case 8:
      return Flag::FAILED;
    default:
      return Flag::NOT_OPTIMAL;
  }
}

int parseFilterSqpInt(const std::string& name, const std::string& value) {
  const std::optional<long long> number = parseWholeInteger(value);
  if (!number || *number < INT_MIN || *number > INT_MAX)
    throw std::invalid_argument("Invalid integer value '" + visibleText(value) +
                                "' for FilterSQP option '" + name + "'");
  return static_cast<int>(*number);
}

double parseFilterSqpDouble(const std::string& name, const std::string& value) {
  // Unlike the other options' numbers, "inf" and "nan" are taken (fmin may
  // be -inf); only the blanks around the text are dropped first. The number
  // must end where the text ends, not at a NUL inside it ("0.5\0x").
  std::string text = value;
  trimWhitespace(text);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(begin, &end);
  if (end == begin || end != begin + text.size() || errno == ERANGE)
    throw std::invalid_argument("Invalid floating-point value '" + visibleText(value) +
                                "' for FilterSQP option '" + name + "'");
  return number;
}

// ------------------------------------------------------------ FilterSQPWrapper

namespace {

void requireNonNegative(const char* name, int value) {
  if (value < 0)
    throw std::invalid_argument(std::string("FilterSQP option '") + name +
                                "' must not be negative");
}

void requirePositive(const char* name, bool positive) {
  if (!positive)
    throw std::invalid_argument(std::string("FilterSQP option '") + name + "' must be positive");
}

FilterSqpSettings readFilterSqpSettings(const std::map<std::string, std::string>& options) {
  FilterSqpSettings settings;
  const std::pair<const char*, int*> integers[] = {
      {"kmax", &settings.kmax},     {"maxf", &settings.maxf},     {"mlp", &settings.mlp},
      {"mxwk", &settings.mxwk},     {"mxiwk", &settings.mxiwk},   {"iprint", &settings.iprint},
      {"nout", &settings.nout},     {"max_iter", &settings.max_iter}};
  const std::pair<const char*, double*> reals[] = {{"rho", &settings.rho},
                                                   {"fmin", &settings.fmin}};
  // Names are read without the blanks around them; two that are one option
  // then are refused, naming both as written.
  const OptionTexts texts = readOptionTexts(options);
  if (texts.clash) {
    throw std::invalid_argument("FilterSQP options '" + visibleText(texts.clash->first) +
                                "' and '" + visibleText(texts.clash->second) +
                                "' name the same option; give it once.");
  }
  for (const auto& [name, text] : texts.byKey) {
    bool known = false;
    for (const auto& [option, target] : integers)
      if (name == option) {
        *target = parseFilterSqpInt(text.writtenName, text.writtenValue);
        known = true;
      }
    for (const auto& [option, target] : reals)
      if (name == option) {
        *target = parseFilterSqpDouble(text.writtenName, text.writtenValue);
        known = true;
      }
    if (!known)
      throw std::invalid_argument("Unknown FilterSQP option '" + visibleText(text.writtenName) +
                                  "'");
  }
  requireNonNegative("kmax", settings.kmax);
  requirePositive("maxf", settings.maxf > 0);
  requirePositive("mlp", settings.mlp > 0);
  requirePositive("mxwk", settings.mxwk > 0);
  requirePositive("mxiwk", settings.mxiwk > 0);
  requireNonNegative("iprint", settings.iprint);
  requireNonNegative("max_iter", settings.max_iter);
  // Written so that a NaN is refused too.
  requirePositive("rho", settings.rho > 0.0);
  return settings;
}

}  // namespace

FilterSQPWrapper::FilterSQPWrapper(const std::shared_ptr<OptimizationProblem>& problem,
                                   const std::map<std::string, std::string>& options)
    : GenericOptimizerWithOptimizationProblem(problem), settings(readFilterSqpSettings(options)) {}

FilterSQPWrapper::~FilterSQPWrapper() = default;

void FilterSQPWrapper::getBounds(std::vector<double>& blo, std::vector<double>& bup) {
  getScaledBoundsLinearRowsFirst(*problem, blo, bup);
}

void FilterSQPWrapper::buildGradientStructure(std::vector<int>& variableIndex,
                                              std::vector<int>& constraintStart, int& nnzLinear,
                                              int& nnzNonLinear) {
  const std::shared_ptr<CsCscMatrix> columns =
      compressedConstraintColumns(*problem, nnzLinear, nnzNonLinear);
  const cs_di& c = *columns->matrix;
  const int nnz = columns->getNumNonZeroes();
  variableIndex.resize(dimensionCount(nnz));
  for (int k = 0; k < nnz; ++k)
    variableIndex[static_cast<std::size_t>(k)] = c.i[k] + 1;
  constraintStart.resize(dimensionCount(c.n + 1));
  for (int j = 0; j <= c.n; ++j)
    constraintStart[static_cast<std::size_t>(j)] = c.p[j] + 1;
}

TevoOutput::OptimizerOutput FilterSQPWrapper::solve() {
  // 1. Sizes; kmax 0 stands for n.
  TevoOutput::OptimizerOutput output;
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const int n = dimensions.numDecisionVariables;
  const int nclin = dimensions.numLinearConstraints;
  const int ncnln = dimensions.numNonLinearConstraints;
  const int m = nclin + ncnln;
  FilterSqpSettings passed = settings;
  if (passed.kmax == 0)
    passed.kmax = n;
  if (passed.kmax > n)
    throw std::invalid_argument(
        "FilterSQP option 'kmax' must not exceed the number of optimization variables");

  // 2. What the callbacks reach. The start point is the point the problem
  //    holds: a first call elsewhere reaches the problem.
  filterSqpCallbackContext = FilterSqpCallbackContext();
  filterSqpCallbackContext.problem = problem;
  filterSqpCallbackContext.logger = logger;
  filterSqpCallbackContext.mxwk = settings.mxwk;
  filterSqpCallbackContext.mxiwk = settings.mxiwk;

  // 3. The arrays: x, bounds, scale factors 1, the gradient structure.
  const unsigned total = dimensionCount(n + m);
  std::vector<double> x(dimensionCount(n), 0.0);
  utils::ArrayView view;
  problem->getScaledDecisionVariableValues(view.over(x.data(), x.size()));
  filterSqpCallbackContext.lastPoint = x;
  std::vector<double> c(std::max(dimensionCount(m), 1u), 0.0), blo, bup;
  getBounds(blo, bup);
  std::vector<double> s(std::max(total, 1u), 1.0);
  int nnzLinear = 0, nnzNonLinear = 0;
  const std::shared_ptr<CsCscMatrix> columns =
      compressedConstraintColumns(*problem, nnzLinear, nnzNonLinear);
  const int nnz = nnzLinear + nnzNonLinear;
  const int maxa = n + nnz;
  std::vector<int> la(dimensionCount(maxa + m + 3), 0);
  std::vector<int>& entryOfPosition = filterSqpCallbackContext.entryOfPosition;
  entryOfPosition.resize(dimensionCount(nnz));
  la[0] = maxa + 1;
  for (int j = 0; j < n; ++j)
    la[static_cast<std::size_t>(1 + j)] = j + 1;
  const cs_di& compressed = *columns->matrix;
  for (int k = 0; k < nnz; ++k) {
    la[static_cast<std::size_t>(n + 1 + k)] = compressed.i[k] + 1;
    entryOfPosition[static_cast<std::size_t>(k)] = static_cast<int>(compressed.x[k]);
  }
  // The column starts: the gradient's, each constraint's, the end.
  la[static_cast<std::size_t>(maxa + 1)] = 1;
  for (int k = 1; k <= m; ++k)
    la[static_cast<std::size_t>(maxa + 1 + k)] = n + compressed.p[k - 1] + 1;
  la[static_cast<std::size_t>(maxa + m + 2)] = maxa + 1;
  if (const std::shared_ptr<SortedCsTripletMatrix> linear =
          problem->getScaledLinearConstraintJacobian();
      linear && linear->matrix != nullptr && linear->matrix->x != nullptr)
    filterSqpCallbackContext.linearCoefficients.assign(linear->matrix->x,
                                                       linear->matrix->x + linear->matrix->nz);
  std::vector<double> a(std::max(dimensionCount(maxa), 1u), 0.0);
  std::vector<double> ws(dimensionCount(settings.mxwk), 0.0);
  std::vector<int> lws(dimensionCount(settings.mxiwk), 0);
  std::vector<double> lam(std::max(total, 1u), 0.0);
  std::vector<char> cstype(std::max(dimensionCount(m), 1u), ' ');
  std::fill(cstype.begin(), cstype.begin() + nclin, 'L');
  std::fill(cstype.begin() + nclin, cstype.begin() + m, 'N');
  double user = 0.0;
  int iuser[kUserInts] = {nclin, ncnln, nnzLinear, nnzNonLinear};
  std::vector<int> istat(kSolverStatistics, 1);
  std::vector<double> rstat(kRealStatistics, 0.0);
  const FilterSqpArrays arrays{x.data(), c.data(),  blo.data(),    bup.data(), s.data(),
                               a.data(), la.data(), ws.data(),     lws.data(), lam.data(),
                               cstype.data(), &user, iuser, istat.data(), rstat.data()};

  // 4. The solve, its summary relayed as it goes.
  openFilterSqpSummary();
  const int ifail = callFilterSqp(loader, n, m, maxa, passed, arrays, &filterSqpObjfun,
                                  &filterSqpConfun, &filterSqpGradient, &filterSqpHessian,
                                  &filterSqpGdotx);
  relayFilterSqpSummary(*logger);
  closeFilterSqpSummary();
  if (filterSqpCallbackContext.exception)
    std::rethrow_exception(filterSqpCallbackContext.exception);

  // 5. The final point, and the multipliers of the scaled problem with
  //    filterSQP's signs turned into Tevo's; the objective weighs 1 in the
  //    Lagrangian of the result.
  setPointIfChanged(*problem, x.data(), n);
  std::vector<double> negated(total);
  std::transform(lam.begin(), lam.begin() + total, negated.begin(), [](double l) { return -l; });
  utils::ArrayView nonLinear, linear, bounds;
  problem->setObjectiveFactor(1.0);
  problem->setScaledLagrangeMultipliers(
      nonLinear.over(negated.data() + dimensionCount(n + nclin), dimensionCount(ncnln)),
      linear.over(negated.data() + dimensionCount(n), dimensionCount(nclin)));
  problem->setScaledDecisionVariableMultipliers(bounds.over(negated.data(), dimensionCount(n)));

  // 6. The record.
  output.resultFlag = resultFlagOfFilterSqpIfail(ifail);
  reportSolverStatus("filterSQP", "ifail", ifail, "", output.resultFlag);
  fillOptimizerOutput(output);
  return output;
}

// ------------------------------------------------------------ callbacks

void filterSqpObjfun(double* x, int* n, double* f, double*, int*, int* flag) {
  guardedCallback(flag, [&](OptimizationProblem& problem, Logger&) {
    setPointIfChanged(problem, x, *n);
    *flag = succeeded(problem.getScaledObjectiveValue(*f)) ? FILTER_SQP_SUCCEEDED
                                                            : FILTER_SQP_FAILED;
  });
}

void filterSqpConfun(double* x, int* n, int*, double* c, double*, int*, double*, int* iuser,
                     int* flag) {
  guardedCallback(flag, [&](OptimizationProblem& problem, Logger& logger) {
    setPointIfChanged(problem, x, *n);
    const unsigned nclin = dimensionCount(iuser[NUM_LINEAR]);
    const unsigned ncnln = dimensionCount(iuser[NUM_NONLINEAR]);
    utils::ArrayView nonLinear(c + nclin, ncnln), linear(c, nclin);
    const int status = problem.getScaledNonLinearConstraintValues(nonLinear.get());
    problem.getScaledLinearConstraintValues(linear.get());
    *flag = FILTER_SQP_SUCCEEDED;
    if (!succeeded(status))
      reportIntegrationFailure(logger, flag);
  });
}

void filterSqpGradient(int* n, int*, int*, double* x, double* a, int*, int*, double*, int* iuser,
                       int* flag) {
  guardedCallback(flag, [&](OptimizationProblem& problem, Logger& logger) {
    setPointIfChanged(problem, x, *n);
    utils::ArrayView gradient(a, dimensionCount(*n));
    *flag = succeeded(problem.getScaledNonLinObjDerivative(gradient.get())) ? FILTER_SQP_SUCCEEDED
                                                                           : FILTER_SQP_FAILED;
    // The Jacobian's values in the order of la: linear coefficients, and
    // the nonlinear rows' values at x.
    const FilterSqpCallbackContext& context = filterSqpCallbackContext;
    const int nnzLinear = iuser[NNZ_LINEAR];
    std::vector<double> nonLinearValues(dimensionCount(iuser[NNZ_NONLINEAR]), 0.0);
    if (const std::shared_ptr<SortedCsTripletMatrix> jacobian =
            zeroValuedCopy(problem.getDimensions().nonLinearJacobian)) {
      if (!succeeded(problem.getScaledNonLinearConstraintJacobian(jacobian)))
        reportIntegrationFailure(logger, flag);
      std::copy(jacobian->matrix->x,
                jacobian->matrix->x + std::min<int>(jacobian->matrix->nz, iuser[NNZ_NONLINEAR]),
                nonLinearValues.begin());
    }
    double* values = a + *n;
    for (std::size_t k = 0; k < context.entryOfPosition.size(); ++k) {
      const int entry = context.entryOfPosition[k];
      values[k] = entry < nnzLinear
                      ? context.linearCoefficients.at(static_cast<std::size_t>(entry))
                      : nonLinearValues.at(static_cast<std::size_t>(entry - nnzLinear));
    }
  });
}

void filterSqpHessian(double* x, int* n, int*, int* phase, double* lam, double* ws, int* lws,
                      double*, int* iuser, int* l_hess, int* li_hess, int* flag) {
  guardedCallback(flag, [&](OptimizationProblem& problem, Logger& logger) {
    // 1. The weights of the Lagrangian: the objective's by the phase, the
    //    rows' and bounds' from lam with filterSQP's signs turned into
    //    Tevo's (the solver's lam is left as passed).
    problem.setObjectiveFactor(*phase == kOptimalityPhase ? 1.0 : 0.0);
    setPointIfChanged(problem, x, *n);
    const unsigned size = dimensionCount(*n);
    const unsigned nclin = dimensionCount(iuser[NUM_LINEAR]);
    const unsigned ncnln = dimensionCount(iuser[NUM_NONLINEAR]);
    std::vector<double> negated(size + nclin + ncnln);
    std::transform(lam, lam + negated.size(), negated.begin(), [](double l) { return -l; });
    utils::ArrayView nonLinear, linear, bounds;
    problem.setScaledLagrangeMultipliers(nonLinear.over(negated.data() + size + nclin, ncnln),
                                         linear.over(negated.data() + size, nclin));
    problem.setScaledDecisionVariableMultipliers(bounds.over(negated.data(), size));

    // 2. The Hessian of the scaled problem, dense, if it fits the
    //    workspaces.
    OptimizationProblem::Rows rows;
    if (!succeeded(problem.getScaledDecisionVariableHessian(rows))) {
      *flag = FILTER_SQP_FAILED;
      return;
    }
    const std::size_t numRows = rows.size();
    const std::size_t numColumns = rows.empty() ? 0 : rows.front().size();
    const FilterSqpCallbackContext& context = filterSqpCallbackContext;
    if (numRows * numColumns > dimensionCount(context.mxwk) ||
        context.mxiwk < kHessianShapeEntries) {
      logger.print(0, 3,
                   "FilterSQPWrapper: the Hessian needs " + std::to_string(numRows * numColumns) +
                       " entries of the real workspace and " +
                       std::to_string(kHessianShapeEntries) +
                       " of the integer workspace, but the options 'mxwk' and 'mxiwk' give " +
                       std::to_string(context.mxwk) + " and " + std::to_string(context.mxiwk) +
                       "; raise them.\n");
      *flag = FILTER_SQP_FAILED;
      return;
    }
    lws[0] = static_cast<int>(numRows);
    lws[1] = static_cast<int>(numColumns);
    for (std::size_t i = 0; i < numRows; ++i)
      for (std::size_t j = 0; j < numColumns; ++j)
        ws[i * numColumns + j] = j < rows[i].size() ? rows[i][j] : 0.0;
    *l_hess = static_cast<int>(numRows * numColumns);
    *li_hess = kHessianShapeEntries;
    *flag = FILTER_SQP_SUCCEEDED;
  });
}

void filterSqpGdotx(int*, double* x, double* ws, int* lws, double* v) {
  int flag = FILTER_SQP_SUCCEEDED;
  guardedCallback(&flag, [&](OptimizationProblem&, Logger&) {
    // The Hessian the last Hessian callback stored, rows x columns.
    const int numRows = lws[0], numColumns = lws[1];
    for (int i = 0; i < numRows; ++i) {
      double sum = 0.0;
      for (int j = 0; j < numColumns; ++j)
        sum += ws[static_cast<std::size_t>(i) * static_cast<std::size_t>(numColumns) +
                  static_cast<std::size_t>(j)] *
               x[j];
      v[i] = sum;
    }
  });
}
