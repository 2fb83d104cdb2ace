#include "optimizers/SlsqpWrapper.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/ArrayView.hpp"
#include "core/CsTripletMatrix.hpp"
#include "core/StringUtils.hpp"
#include "optimizers/LargestViolation.hpp"
#include "optimizers/OptimizationProblem.hpp"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Bounds of this magnitude or more stand for no bound.
constexpr double kNoBound = 1e300;
constexpr double kDefaultTolerance = 1e-8;
constexpr int kDefaultMaxEval = 500;
constexpr int kDefaultPrintLevel = 1;
constexpr int kMaxPrintLevel = 2;

bool isLowerBound(double l) {
  return std::isfinite(l) && l > -kNoBound;
}
bool isUpperBound(double u) {
  return std::isfinite(u) && u < kNoBound;
}

bool succeeded(int status) {
  return status == OptimizationProblem::EVALUATION_SUCCEEDED;
}

// A NUL character shows as \0: an exception's text is handed on as a C
// string, which would end there.
std::string quoted(const std::string& text) {
  return "'" + visibleText(text) + "'";
}

// Both log lines write numbers with the default stream formatting.
template <class... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream stream;
  (stream << ... << parts);
  return stream.str();
}

// The plain Jacobian of one kind into `dense`, row-major (rows x n); zeros
// without a matrix.
void denseRows(const std::shared_ptr<SortedCsTripletMatrix>& matrix, int rows, unsigned n,
               std::vector<double>& dense) {
  dense.assign(dimensionCount(rows) * n, 0.0);
  if (!matrix || matrix->matrix == nullptr || matrix->matrix->x == nullptr)
    return;
  const cs_di& m = *matrix->matrix;
  // Like CsTripletMatrix::getValue, the first entry of a position counts.
  for (int k = m.nz - 1; k >= 0; --k) {
    if (m.i[k] >= 0 && m.i[k] < rows && m.p[k] >= 0 && static_cast<unsigned>(m.p[k]) < n)
      dense[static_cast<std::size_t>(m.i[k]) * n + static_cast<unsigned>(m.p[k])] = m.x[k];
  }
}

void failComponents(unsigned m, double* result, unsigned n, double* grad) {
  std::fill(result, result + m, kInfinity);
  if (grad != nullptr)
    std::fill(grad, grad + static_cast<std::size_t>(m) * n, 0.0);
}

// Evaluates the components of one set at x; false when an evaluation
// failed (the outputs are then untouched).
bool evaluateComponents(const SlsqpConstraintSet& set, unsigned m, double* result, unsigned n,
                        const double* x, double* grad) {
  SlsqpContext& context = *set.context;
  OptimizationProblem& problem = *context.problem;
  context.setPointIfChanged(n, x);

  bool hasNonLinear = false, hasLinear = false;
  for (const SlsqpConstraintEntry& entry : set.entries) {
    hasNonLinear = hasNonLinear || entry.kind == SLSQP_NONLINEAR;
    hasLinear = hasLinear || entry.kind == SLSQP_LINEAR;
  }
  std::vector<double>& nonLinear = context.nonLinearValues;
  std::vector<double>& linear = context.linearValues;
  nonLinear.resize(dimensionCount(context.numNonLinearConstraints));
  linear.resize(dimensionCount(context.numLinearConstraints));
  utils::ArrayView view;
  if (hasNonLinear && !succeeded(problem.getNonLinearConstraintValues(
                          view.over(nonLinear.data(), nonLinear.size()))))
    return false;
  if (hasLinear &&
      !succeeded(problem.getLinearConstraintValues(view.over(linear.data(), linear.size()))))
    return false;
  const OptimizerDimensions& dimensions = problem.getDimensions();
  if (grad != nullptr && hasNonLinear &&
      !succeeded(problem.getNonLinearConstraintJacobian(dimensions.nonLinearJacobian)))
    return false;

  const std::vector<double>& nonLinearJacobian = context.nonLinearJacobian;
  const std::vector<double>& linearJacobian = context.linearJacobian;
  if (grad != nullptr) {
    denseRows(dimensions.nonLinearJacobian, context.numNonLinearConstraints, n,
              context.nonLinearJacobian);
    denseRows(dimensions.linearJacobian, context.numLinearConstraints, n, context.linearJacobian);
  }
  for (unsigned i = 0; i < m && i < set.entries.size(); ++i) {
    const SlsqpConstraintEntry& entry = set.entries[i];
    const bool isNonLinear = entry.kind == SLSQP_NONLINEAR;
    result[i] = entry.factor * (isNonLinear ? nonLinear : linear)[entry.index] + entry.offset;
    if (grad == nullptr)
      continue;
    const double* row = (isNonLinear ? nonLinearJacobian : linearJacobian).data() +
                        static_cast<std::size_t>(entry.index) * n;
    for (unsigned j = 0; j < n; ++j)
      grad[static_cast<std::size_t>(i) * n + j] = entry.factor * row[j];
  }

  return true;
}

// What the solve found at the point NLopt handed back and at SLSQP's last
// iterate.
struct PointJudgement {
  bool evaluated = true;   // the returned point could be evaluated
  double objective = 0.0;  // at the returned point
  double violation = 0.0;  // largest scaled violation at the returned point
  double lastObjective = 0.0;
  double lastViolation = 0.0;  // largest violation at the last iterate, as NLopt measures it
  bool isLastIterate = true;
  bool standsForLastIterate = true;
  bool isStart = false;  // the returned point is where the solve started
  int evaluations = 0;   // objective evaluations of the solve
};

// NLopt's objective tolerances, widened by this factor, decide whether a
// returned point agrees with the last iterate: SLSQP may stop a few
// iterates after the returned one, each within its tolerances of the one
// before.
constexpr double kAgreementFactor = 10.0;
// The relative tolerance applies to objectives of at least this magnitude,
// as the constraint tolerances to bounds of at least 1: near an optimum of
// 0 a purely relative test would take round-off for disagreement (ftol_abs
// is 0 unless the user sets it).
constexpr double kObjectiveScaleFloor = 1.0;

// Evaluates the returned point x (objective and every constraint set) and
// decides whether it stands for where SLSQP ended, the last iterate, where
// its stopping test held: it is that iterate; or its objective agrees with
// that iterate's; or that iterate met the tolerances and lies near x in
// objective. NLopt hands back the best point it evaluated, which is not
// where SLSQP converged when its steps led away from it and ended worse
// (from the start, say): such a point stands for nothing SLSQP found.
PointJudgement judgePoint(nlopt_opt opt, SlsqpContext& context,
                          const std::vector<const SlsqpConstraintSet*>& sets,
                          const std::vector<double>& x, const std::vector<double>& start,
                          double tolerance) {
  const std::vector<double> last = context.lastPoint;
  PointJudgement judgement;
  judgement.lastObjective = context.lastObjective;
  judgement.lastViolation = context.lastViolation;
  judgement.evaluations = context.evaluationCount;
  judgement.isStart = x == start;
  const unsigned n = static_cast<unsigned>(x.size());
  context.setPointIfChanged(n, x.data());
  if (!succeeded(context.problem->getObjectiveValue(judgement.objective))) {
    judgement.evaluated = false;
    return judgement;
  }
  std::vector<double> values;
  for (const SlsqpConstraintSet* set : sets) {
    const unsigned m = static_cast<unsigned>(set->entries.size());
    values.assign(m, 0.0);
    if (!evaluateComponents(*set, m, values.data(), n, x.data(), nullptr)) {
      judgement.evaluated = false;
      return judgement;
    }
    judgement.violation = std::max(judgement.violation, slsqpScaledViolation(*set, values.data()));
  }
  const double objectiveScale = std::max(
      {kObjectiveScaleFloor, std::fabs(judgement.objective), std::fabs(judgement.lastObjective)});
  const double agreement = kAgreementFactor * (nlopt_get_ftol_rel(opt) * objectiveScale +
                                               nlopt_get_ftol_abs(opt));
  // Near an optimum SLSQP's iterates move the objective up and down by
  // more than its tolerance (its merit function decreases, not the
  // objective), so the best point may lie a few iterates back; the stopping
  // test places the optimum to about the square root of ftol_rel, and a
  // feasible last iterate within that of the best point is the same optimum.
  const double near = std::sqrt(nlopt_get_ftol_rel(opt)) * objectiveScale +
                      kAgreementFactor * nlopt_get_ftol_abs(opt);
  const double difference = std::fabs(judgement.objective - judgement.lastObjective);
  judgement.isLastIterate = x == last;
  judgement.standsForLastIterate =
      judgement.isLastIterate || difference <= agreement ||
      (judgement.lastViolation <= tolerance && difference <= near);
  return judgement;
}

// The options keyed by their normalised names; two spellings of one option
// are refused, naming both: taking either would drop the other unseen.
OptionTexts slsqpOptionTexts(const std::map<std::string, std::string>& options) {
  OptionTexts texts = readOptionTexts(options, &normalizeSlsqpOptionName);
  if (texts.clash) {
    throw std::invalid_argument("SLSQP options " + quoted(texts.clash->first) + " and " +
                                quoted(texts.clash->second) +
                                " name the same option; give it once.");
  }
  return texts;
}

// Unknown names and invalid values raise: a misspelt option must not go
// unnoticed. `key` is the normalised name, `name` and `value` are as the
// user wrote them.
void applyOption(nlopt_opt opt, const std::string& key, const std::string& name,
                 const std::string& value) {
  if (key == "constrainttol" || key == "printlevel")
    return;
  if (key == "maxeval") {
    checkNloptResult(nlopt_set_maxeval(opt, parseSlsqpInt(name, value)), name);
    return;
  }
  const double x = parseSlsqpDouble(name, value);
  nlopt_result rc;
  if (key == "stopval") {
    rc = nlopt_set_stopval(opt, x);
  } else if (key == "ftolrel") {
    requireNonNegative(name, x);
    rc = nlopt_set_ftol_rel(opt, x);
  } else if (key == "ftolabs") {
    requireNonNegative(name, x);
    rc = nlopt_set_ftol_abs(opt, x);
  } else if (key == "xtolrel") {
    requireNonNegative(name, x);
    rc = nlopt_set_xtol_rel(opt, x);
  } else if (key == "xtolabs") {
    requireNonNegative(name, x);
    rc = nlopt_set_xtol_abs1(opt, x);
  } else if (key == "maxtime") {
    requireNonNegative(name, x);
    rc = nlopt_set_maxtime(opt, x);
  } else if (key == "initialstep") {
    if (!(x > 0.0))
      throw std::invalid_argument("SLSQP option " + quoted(name) + " must be positive");
    rc = nlopt_set_initial_step1(opt, x);
  } else {
    throw std::invalid_argument("Unknown SLSQP option " + quoted(name));
  }
  checkNloptResult(rc, name);
}

int readPrintLevel(const std::map<std::string, std::string>& options) {
  const OptionTexts texts = slsqpOptionTexts(options);
  const auto found = texts.byKey.find("printlevel");
  const int level = found == texts.byKey.end()
                        ? kDefaultPrintLevel
                        : parseSlsqpInt(found->second.writtenName, found->second.writtenValue);
  if (level > kMaxPrintLevel)
    throw std::invalid_argument("SLSQP option 'print_level' must be 0, 1, or 2");
  return level;
}

using NloptHandle = std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)>;

// SLSQP's first step is the negative gradient (its Hessian estimate starts
// as the identity). Where that step is this many times the decision
// variables, the bounds and linearised constraints around them are
// round-off beside it, and its least-squares subproblem finds them
// incompatible.
constexpr double kBadlyScaledStep = 1e6;

// Where the objective's gradient at the last point SLSQP evaluated dwarfs
// the decision variables: what that does to SLSQP, and what to do; empty
// otherwise.
std::string scaleAdvice(const SlsqpContext& context) {
  const double size = context.gradientPointSize;
  const double gradient = context.gradientSize;
  if (!(gradient > kBadlyScaledStep * std::max(size, std::numeric_limits<double>::min())))
    return "";
  return text("The objective's gradient (largest entry ", gradient,
              ") is far larger than the decision variables (largest ", size,
              "), and SLSQP's first step is the negative gradient: give the decision variables "
              "and the objective a scale of about 1 (other units in the model, such as hours "
              "instead of seconds for rate constants of 1e-5 1/s; SLSQP does not apply "
              "upperScaling), or use IPOPT with upperScaling on the parameters.\n");
}

// What channel 0 says when NLopt ends with NLOPT_FAILURE: SLSQP's
// subproblem found no step (NLopt's own message, which names a bug, is
// quoted as it stands).
std::string noStepFound(const SlsqpContext& context, const char* nloptMessage) {
  std::string message =
      text("SLSQP found no step after evaluation ", context.evaluationCount, " (objective ",
           context.lastObjective,
           "): the quadratic subproblem of its next step, with the bounds and the linearised "
           "constraints, has no solution");
  if (nloptMessage != nullptr && *nloptMessage != '\0')
    message += text(" (NLopt: \"", nloptMessage, "\")");
  const std::string advice = scaleAdvice(context);
  if (!advice.empty())
    return message + ". " + advice;
  return message +
         ". The linearised constraints may contradict each other or the bounds there: check "
         "that they can be met together, start elsewhere, or use IPOPT.\n";
}

// The flag of the solve once the returned point is judged: OK only survives
// for a feasible point that is (or stands for) the last iterate. What takes
// it away, or would have, goes to channel 0.
TevoOutput::ResultFlag judgeResultFlag(TevoOutput::ResultFlag flag, const PointJudgement& judgement,
                                       double tolerance, const std::shared_ptr<Logger>& logger) {
  using Flag = TevoOutput::ResultFlag;
  const auto log = [&logger](const std::string& message, int level = 2) {
    if (logger)
      logger->print(0, level, message);
  };
  if (!judgement.evaluated) {
    log("SLSQP's result could not be evaluated again at the point NLopt handed back.\n");
    return Flag::FAILED;
  }
  if (!judgement.isLastIterate && judgement.standsForLastIterate) {
    log(text("SLSQP's result is an earlier iterate (objective ", judgement.objective,
             ") that stands for its last one (objective ", judgement.lastObjective, ").\n"),
        1);
  }
  if (!judgement.standsForLastIterate) {
    const char* const returned = judgement.isStart ? "its start point" : "an earlier point";
    if (judgement.lastViolation > tolerance) {
      log(text("SLSQP's result is not its last iterate: NLopt handed back ", returned,
               " (objective ", judgement.objective, ") instead of the last iterate (objective ",
               judgement.lastObjective, "), whose largest constraint violation ",
               judgement.lastViolation, " exceeds the tolerance ", tolerance,
               ". A larger constraint_tol, or tighter integration tolerances, let the iterates "
               "count as feasible.\n"));
    } else {
      log(text("SLSQP's result is not its last iterate: NLopt handed back ", returned,
               " (objective ", judgement.objective,
               "), the best point SLSQP evaluated, but SLSQP's stopping test held at its last "
               "iterate (objective ",
               judgement.lastObjective, ", evaluation ", judgement.evaluations,
               "): its steps led away and did not come back, so neither point is an optimum. "
               "Give the decision variables a scale of about 1 (upperScaling, or other units in "
               "the model), start nearer the optimum, or use IPOPT.\n"));
    }
  }
  if (judgement.violation > tolerance) {
    log(text("SLSQP's result violates its constraints: largest scaled violation ",
             judgement.violation, " against the tolerance ", tolerance, ".\n"));
  }
  if (flag != Flag::OK)
    return flag;
  if (judgement.violation > tolerance)
    return Flag::INFEASIBLE;
  if (!judgement.standsForLastIterate)
    return Flag::NOT_OPTIMAL;
  return flag;
}

}  // namespace

// ------------------------------------------------------------ options

std::string normalizeSlsqpOptionName(const std::string& name) {
  std::string normalized;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z')
      normalized.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      normalized.push_back(static_cast<char>(c));
  }
  return normalized;
}

double parseSlsqpDouble(const std::string& name, const std::string& value) {
  const std::optional<double> x = parseFiniteNumber(value);
  if (!x)
    throw std::invalid_argument("Invalid floating-point value " + quoted(value) +
                                " for SLSQP option " + quoted(name));
  return *x;
}

int parseSlsqpInt(const std::string& name, const std::string& value) {
  const std::optional<long long> x = parseWholeInteger(value);
  if (!x || *x < 0 || *x > INT_MAX)
    throw std::invalid_argument("Invalid integer value " + quoted(value) + " for SLSQP option " +
                                quoted(name));
  return static_cast<int>(*x);
}

void requireNonNegative(const std::string& name, double x) {
  if (x < 0.0)
    throw std::invalid_argument("SLSQP option " + quoted(name) + " must not be negative");
}

void checkNloptResult(int rc, const std::string& name) {
  if (rc < 0)
    throw std::invalid_argument("NLopt rejected SLSQP " + name);
}

double readConstraintTolerance(const std::map<std::string, std::string>& options) {
  const OptionTexts texts = slsqpOptionTexts(options);
  const auto found = texts.byKey.find("constrainttol");
  if (found == texts.byKey.end())
    return kDefaultTolerance;
  const OptionText& option = found->second;
  const double tolerance = parseSlsqpDouble(option.writtenName, option.writtenValue);
  requireNonNegative(option.writtenName, tolerance);
  return tolerance;
}

void applySlsqpOptions(nlopt_opt opt, const std::map<std::string, std::string>& options) {
  const OptionTexts texts = slsqpOptionTexts(options);
  checkNloptResult(nlopt_set_ftol_rel(opt, kDefaultTolerance), "ftol_rel default");
  checkNloptResult(nlopt_set_xtol_rel(opt, kDefaultTolerance), "xtol_rel default");
  checkNloptResult(nlopt_set_maxeval(opt, kDefaultMaxEval), "maxeval default");
  for (const auto& [key, option] : texts.byKey)
    applyOption(opt, key, option.writtenName, option.writtenValue);
}

// ------------------------------------------------------------ constraints

void toSlsqpConstraints(int kind, const utils::Array<double>& lower,
                        const utils::Array<double>& upper,
                        std::vector<SlsqpConstraintEntry>& equalities,
                        std::vector<SlsqpConstraintEntry>& inequalities) {
  for (unsigned i = 0; i < lower.size && i < upper.size; ++i) {
    const double l = lower[i], u = upper[i];
    const bool hasLower = isLowerBound(l), hasUpper = isUpperBound(u);
    if (hasLower && hasUpper) {
      if (l > u)
        throw std::invalid_argument("Tevo constraint lower bound exceeds upper bound");
      if (l == u) {
        equalities.push_back({kind, i, 1.0, -l});
        continue;
      }
    }
    if (hasUpper)
      inequalities.push_back({kind, i, 1.0, -u});  // g - u <= 0
    if (hasLower)
      inequalities.push_back({kind, i, -1.0, l});  // l - g <= 0
  }
}

double slsqpComponentScale(const SlsqpConstraintEntry& entry) {
  // The offset is minus the bound (g - b) or the bound itself (b - g).
  return std::max(1.0, std::fabs(entry.offset));
}

namespace {

double largestViolation(const SlsqpConstraintSet& set, const double* values, bool scaled) {
  double violation = 0.0;
  for (std::size_t i = 0; i < set.entries.size(); ++i) {
    const double v = set.isEquality ? std::fabs(values[i]) : std::max(values[i], 0.0);
    violation = std::max(violation, scaled ? v / slsqpComponentScale(set.entries[i]) : v);
  }
  return violation;
}

}  // namespace

double slsqpScaledViolation(const SlsqpConstraintSet& set, const double* values) {
  return largestViolation(set, values, true);
}

double slsqpViolation(const SlsqpConstraintSet& set, const double* values) {
  return largestViolation(set, values, false);
}

TevoOutput::ResultFlag resultFlagOfNloptResult(int result, bool evaluationFailed) {
  using Flag = TevoOutput::ResultFlag;
  if (evaluationFailed)
    return Flag::FAILED;
  switch (result) {
    case NLOPT_SUCCESS:
    case NLOPT_STOPVAL_REACHED:
    case NLOPT_FTOL_REACHED:
    case NLOPT_XTOL_REACHED:
      return Flag::OK;
    case NLOPT_MAXEVAL_REACHED:
    case NLOPT_MAXTIME_REACHED:
      return Flag::TOO_MANY_ITERATIONS;
    case NLOPT_ROUNDOFF_LIMITED:
      return Flag::NOT_OPTIMAL;
    default:
      return Flag::FAILED;
  }
}

// ------------------------------------------------------------ context

void SlsqpContext::setPointIfChanged(unsigned count, const double* x) {
  if (hasPoint && lastPoint.size() == count && std::equal(lastPoint.begin(), lastPoint.end(), x))
    return;
  utils::ArrayView view;
  problem->setDecisionVariableValues(view.over(x, count));
  lastPoint.assign(x, x + count);
  hasPoint = true;
  lastObjective = kInfinity;
  lastViolation = 0.0;
}

void SlsqpContext::recordFailure(std::exception_ptr e) {
  failed = true;
  if (e)
    exception = std::move(e);
  if (opt != nullptr)
    nlopt_force_stop(opt);
}

// ------------------------------------------------------------ callbacks

double slsqpObjective(unsigned n, const double* x, double* grad, void* data) {
  SlsqpContext& context = *static_cast<SlsqpContext*>(data);
  try {
    context.setPointIfChanged(n, x);
    double f = kInfinity;
    if (!succeeded(context.problem->getObjectiveValue(f))) {
      context.recordFailure(nullptr);
      return kInfinity;
    }
    if (grad != nullptr) {
      utils::ArrayView gradient(grad, n);
      if (!succeeded(context.problem->getNonLinObjDerivative(gradient.get()))) {
        context.recordFailure(nullptr);
        return kInfinity;
      }
    }
    ++context.evaluationCount;
    context.lastObjective = f;
    if (grad != nullptr) {
      context.gradientSize = context.gradientPointSize = 0.0;
      for (unsigned j = 0; j < n; ++j) {
        context.gradientSize = std::max(context.gradientSize, std::fabs(grad[j]));
        context.gradientPointSize = std::max(context.gradientPointSize, std::fabs(x[j]));
      }
    }
    if (context.printLevel > 0 && context.logger)
      context.logger->print(
          2, 2, text("SLSQP evaluation ", context.evaluationCount, ": objective = ", f, "\n"));
    return f;
  } catch (...) {
    context.recordFailure(std::current_exception());
    return kInfinity;
  }
}

void slsqpConstraints(unsigned m, double* result, unsigned n, const double* x, double* grad,
                      void* data) {
  const SlsqpConstraintSet& set = *static_cast<const SlsqpConstraintSet*>(data);
  SlsqpContext& context = *set.context;
  try {
    if (evaluateComponents(set, m, result, n, x, grad)) {
      context.lastViolation = std::max(context.lastViolation, slsqpViolation(set, result));
      if (context.printLevel >= 2 && context.logger) {
        double residual = 0.0;
        for (unsigned i = 0; i < m; ++i)
          residual = std::max(residual, set.isEquality ? std::fabs(result[i]) : result[i]);
        context.logger->print(
            2, 2,
            text("SLSQP constraint evaluation after objective ", context.evaluationCount,
                 ": maximum residual = ", residual, "\n"));
      }
      return;
    }
    context.recordFailure(nullptr);
  } catch (...) {
    context.recordFailure(context.exception ? nullptr : std::current_exception());
  }
  failComponents(m, result, n, grad);
}

// ------------------------------------------------------------ SlsqpWrapper

SlsqpWrapper::SlsqpWrapper(std::shared_ptr<OptimizationProblem> problem,
                           const std::map<std::string, std::string>& options)
    : GenericOptimizerWithOptimizationProblem(std::move(problem)), options(options) {}

TevoOutput::OptimizerOutput SlsqpWrapper::solve() {
  // 1. Sizes and the NLopt handle, freed on every way out.
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const unsigned n = dimensionCount(dimensions.numDecisionVariables);
  if (n == 0)
    throw std::invalid_argument("SLSQP requires at least one decision variable");
  NloptHandle opt(nlopt_create(NLOPT_LD_SLSQP, n), &nlopt_destroy);
  if (!opt)
    throw std::runtime_error("Failed to create NLopt SLSQP optimizer");

  SlsqpContext context;
  context.problem = problem;
  context.logger = logger;
  context.opt = opt.get();
  context.n = static_cast<int>(n);
  context.numNonLinearConstraints = dimensions.numNonLinearConstraints;
  context.numLinearConstraints = dimensions.numLinearConstraints;
  if (!options.empty())
    context.printLevel = readPrintLevel(options);

  // 2. Plain bounds (1e300 and beyond: none) and the start point inside
  //    them.
  utils::Array<double> lower(n), upper(n), x(n);
  problem->getDecisionVariableBounds(lower, upper);
  problem->getDecisionVariableValues(x);
  for (unsigned i = 0; i < n; ++i) {
    if (!isLowerBound(lower[i]))
      lower[i] = -kInfinity;
    if (!isUpperBound(upper[i]))
      upper[i] = kInfinity;
    if (lower[i] > upper[i])
      throw std::invalid_argument("Tevo decision-variable lower bound exceeds upper bound");
    x[i] = std::min(std::max(x[i], lower[i]), upper[i]);
  }
  checkNloptResult(nlopt_set_lower_bounds(opt.get(), lower.data), "lower bounds");
  checkNloptResult(nlopt_set_upper_bounds(opt.get(), upper.data), "upper bounds");
  checkNloptResult(nlopt_set_min_objective(opt.get(), &slsqpObjective, &context), "objective");

  // 3. Constraint components: nonlinear, then linear.
  const unsigned numNonLinear = dimensionCount(dimensions.numNonLinearConstraints);
  const unsigned numLinear = dimensionCount(dimensions.numLinearConstraints);
  utils::Array<double> nonLinearLower(numNonLinear), nonLinearUpper(numNonLinear);
  utils::Array<double> linearLower(numLinear), linearUpper(numLinear);
  problem->getNonLinearConstraintBounds(nonLinearLower, nonLinearUpper);
  problem->getLinearConstraintBounds(linearLower, linearUpper);
  SlsqpConstraintSet equalities{&context, true, {}};
  SlsqpConstraintSet inequalities{&context, false, {}};
  toSlsqpConstraints(SLSQP_NONLINEAR, nonLinearLower, nonLinearUpper, equalities.entries,
                     inequalities.entries);
  toSlsqpConstraints(SLSQP_LINEAR, linearLower, linearUpper, equalities.entries,
                     inequalities.entries);
  // NLopt takes a component as met when it is within the user's tolerance.
  const double tolerance = readConstraintTolerance(options);
  if (!equalities.entries.empty()) {
    const std::vector<double> tolerances(equalities.entries.size(), tolerance);
    checkNloptResult(
        nlopt_add_equality_mconstraint(opt.get(), static_cast<unsigned>(equalities.entries.size()),
                                       &slsqpConstraints, &equalities, tolerances.data()),
        "equality constraints");
  }
  if (!inequalities.entries.empty()) {
    const std::vector<double> tolerances(inequalities.entries.size(), tolerance);
    checkNloptResult(nlopt_add_inequality_mconstraint(
                         opt.get(), static_cast<unsigned>(inequalities.entries.size()),
                         &slsqpConstraints, &inequalities, tolerances.data()),
                     "inequality constraints");
  }
  applySlsqpOptions(opt.get(), options);

  // 4. The solve; NLopt leaves its final point in x. An exception an
  //    evaluation kept ends the solve now that NLopt returned.
  const std::vector<double> start(x.data, x.data + n);
  double reported = 0.0;
  const nlopt_result result = nlopt_optimize(opt.get(), x.data, &reported);
  if (context.exception)
    std::rethrow_exception(context.exception);
  if (result == NLOPT_FAILURE && !context.failed && logger)
    logger->print(0, 2, noStepFound(context, nlopt_get_errmsg(opt.get())));
  // An evaluation that failed right after the first, at SLSQP's first step,
  // is most often that step gone far out of a badly scaled problem.
  if (context.failed && context.evaluationCount == 1 && logger) {
    const std::string advice = scaleAdvice(context);
    if (!advice.empty())
      logger->print(0, 2, "SLSQP's first step could not be evaluated. " + advice);
  }

  // 5. The flag NLopt's code stands for, and the judgement of the point it
  //    handed back, set in the problem (it integrates only when the point
  //    was not the last one evaluated).
  TevoOutput::ResultFlag flag = resultFlagOfNloptResult(result, context.failed);
  if (context.failed || !context.hasPoint) {
    context.setPointIfChanged(n, x.data);
  } else {
    const PointJudgement judgement = judgePoint(opt.get(), context, {&equalities, &inequalities},
                                                std::vector<double>(x.data, x.data + n), start,
                                                tolerance);
    flag = judgeResultFlag(flag, judgement, tolerance, logger);
    // A row that no decision variable moves, outside its bounds, makes the
    // problem infeasible, however SLSQP ended: from a start at the optimum
    // over the bounds its subproblem finds no step (round-off limited),
    // from elsewhere it stops where its steps become small. The verdict
    // rests on the problem, so it is the same from any start.
    if (flag != TevoOutput::ResultFlag::FAILED && flag != TevoOutput::ResultFlag::INFEASIBLE &&
        constantRowOutsideItsBounds(*problem)) {
      if (logger)
        logger->print(0, 2,
                      "A constraint that no decision variable moves lies outside its bounds: no "
                      "point meets it, and the result is INFEASIBLE.\n");
      flag = TevoOutput::ResultFlag::INFEASIBLE;
    }
  }

  // 6. Zero multipliers.
  utils::Array<double> zeroNonLinear(numNonLinear), zeroLinear(numLinear), zeroBounds(n);
  problem->setLagrangeMultipliers(zeroNonLinear, zeroLinear);
  problem->setDecisionVariableMultipliers(zeroBounds);
  problem->setObjectiveFactor(1.0);

  TevoOutput::OptimizerOutput output;
  output.resultFlag = flag;
  const char* resultName = nlopt_result_to_string(result);
  reportSolverStatus("SLSQP", "NLopt result", result, resultName ? resultName : "", flag);
  fillOptimizerOutput(output);
  output.decisionVariableMultipliers.assign(n, 0.0);
  return output;
}
