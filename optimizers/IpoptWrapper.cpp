#include "optimizers/IpoptWrapper.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/ArrayView.hpp"
#include "core/CsTripletMatrix.hpp"
#include "core/StringUtils.hpp"
#include "optimizers/IpoptLoader.hpp"
#include "optimizers/IpoptOptions.hpp"
#include "optimizers/LargestViolation.hpp"
#include "optimizers/NonReentrantSolverLock.hpp"
#include "optimizers/OptimizationProblem.hpp"

namespace {

// Zero-based row and column indices.
constexpr int kCStyleIndices = 0;

int storedEntries(const std::shared_ptr<SortedCsTripletMatrix>& matrix) {
  return matrix && matrix->matrix != nullptr ? std::max(matrix->getNumNonZeroes(), 0) : 0;
}

// The dense lower triangle of n x n; saturated, so a huge n gives no
// overflow (such a Hessian could not be allocated anyway).
int lowerTriangleEntries(int n) {
  const long long entries = static_cast<long long>(n) * (static_cast<long long>(n) + 1) / 2;
  return static_cast<int>(std::min<long long>(std::max(entries, 0LL), INT_MAX));
}

// Writes the entries of one triplet structure into Ipopt's arrays from
// position `next` on, rows shifted by `rowOffset`; at most up to `limit`.
void appendStructure(const std::shared_ptr<SortedCsTripletMatrix>& matrix, int rowOffset, int limit,
                     int* rows, int* columns, int& next) {
  const int entries = storedEntries(matrix);
  for (int k = 0; k < entries && next < limit; ++k, ++next) {
    rows[next] = matrix->matrix->i[k] + rowOffset;
    columns[next] = matrix->matrix->p[k];
  }
}

void appendValues(const std::shared_ptr<SortedCsTripletMatrix>& matrix, int limit, double* values,
                  int& next) {
  const int entries = storedEntries(matrix);
  const double* x = entries > 0 ? matrix->matrix->x : nullptr;
  for (int k = 0; k < entries && next < limit; ++k, ++next)
    values[next] = x != nullptr ? x[k] : 0.0;
}

// Runs one evaluation of a callback; an exception is kept for the solve
// and reported to Ipopt as a failed evaluation.
template <class Evaluation>
bool guarded(TevoTNLP& nlp, Evaluation&& evaluation) {
  try {
    return evaluation();
  } catch (...) {
    nlp.captureException();
    return false;
  }
}

// The callbacks handed to the runtime, in its family's declarations. The
// sizes Ipopt passes are those the problem was created with; the TevoTNLP
// holds them.
template <class Bool>
Bool ipoptEvalF(int, double* x, Bool newX, double* objectiveValue, void* userData) {
  TevoTNLP& nlp = *static_cast<TevoTNLP*>(userData);
  return guarded(nlp, [&] { return nlp.evalF(x, newX != 0, objectiveValue); });
}

template <class Bool>
Bool ipoptEvalG(int, double* x, Bool newX, int, double* g, void* userData) {
  TevoTNLP& nlp = *static_cast<TevoTNLP*>(userData);
  return guarded(nlp, [&] { return nlp.evalG(x, newX != 0, g); });
}

template <class Bool>
Bool ipoptEvalGradF(int, double* x, Bool newX, double* gradient, void* userData) {
  TevoTNLP& nlp = *static_cast<TevoTNLP*>(userData);
  return guarded(nlp, [&] { return nlp.evalGradF(x, newX != 0, gradient); });
}

template <class Bool>
Bool ipoptEvalJacG(int, double* x, Bool newX, int, int, int* rowIndices, int* columnIndices,
                   double* values, void* userData) {
  TevoTNLP& nlp = *static_cast<TevoTNLP*>(userData);
  return guarded(nlp,
                 [&] { return nlp.evalJacG(x, newX != 0, rowIndices, columnIndices, values); });
}

template <class Bool>
Bool ipoptEvalH(int, double* x, Bool newX, double objectiveFactor, int, double* lambda, Bool, int,
                int* rowIndices, int* columnIndices, double* values, void* userData) {
  TevoTNLP& nlp = *static_cast<TevoTNLP*>(userData);
  return guarded(nlp, [&] {
    return nlp.evalH(x, newX != 0, objectiveFactor, lambda, rowIndices, columnIndices, values);
  });
}

}  // namespace

TevoOutput::ResultFlag resultFlagOfIpoptStatus(int status) {
  switch (status) {
    case IPOPT_SOLVE_SUCCEEDED:
      return TevoOutput::ResultFlag::OK;
    case IPOPT_SOLVED_TO_ACCEPTABLE_LEVEL:
    case IPOPT_FEASIBLE_POINT_FOUND:
      return TevoOutput::ResultFlag::NOT_OPTIMAL;
    case IPOPT_INFEASIBLE_PROBLEM_DETECTED:
      return TevoOutput::ResultFlag::INFEASIBLE;
    case IPOPT_MAXIMUM_ITERATIONS_EXCEEDED:
      return TevoOutput::ResultFlag::TOO_MANY_ITERATIONS;
    default:
      return TevoOutput::ResultFlag::FAILED;
  }
}

std::string ipoptStatusName(int status) {
  switch (status) {
    case 0:
      return "Solve_Succeeded";
    case 1:
      return "Solved_To_Acceptable_Level";
    case 2:
      return "Infeasible_Problem_Detected";
    case 3:
      return "Search_Direction_Becomes_Too_Small";
    case 4:
      return "Diverging_Iterates";
    case 5:
      return "User_Requested_Stop";
    case 6:
      return "Feasible_Point_Found";
    case -1:
      return "Maximum_Iterations_Exceeded";
    case -2:
      return "Restoration_Failed";
    case -3:
      return "Error_In_Step_Computation";
    case -4:
      return "Maximum_CpuTime_Exceeded";
    case -5:
      return "Maximum_WallTime_Exceeded";
    case -10:
      return "Not_Enough_Degrees_Of_Freedom";
    case -11:
      return "Invalid_Problem_Definition";
    case -12:
      return "Invalid_Option";
    case -13:
      return "Invalid_Number_Detected";
    case -100:
      return "Unrecoverable_Exception";
    case -101:
      return "NonIpopt_Exception_Thrown";
    case -102:
      return "Insufficient_Memory";
    case -199:
      return "Internal_Error";
    default:
      return "";
  }
}

// ------------------------------------------------------------ TevoTNLP

TevoTNLP::TevoTNLP(std::shared_ptr<OptimizationProblem> problem)
    : n(problem->getDimensions().numDecisionVariables),
      numNonLinear(problem->getDimensions().numNonLinearConstraints),
      numLinear(problem->getDimensions().numLinearConstraints),
      m(numNonLinear + numLinear),
      nnzJacobian(storedEntries(problem->getDimensions().nonLinearJacobian) +
                  storedEntries(problem->getDimensions().linearJacobian)),
      nnzHessian(lowerTriangleEntries(n)),
      ipoptRows(nnzJacobian > 0 ? m : 0),
      problem(problem),
      scaledLinearJacobian(problem->getScaledLinearConstraintJacobian()),
      withheldRowMultipliers(withholdsConstantRows() ? dimensionCount(m) : 0u, 0.0) {}

void TevoTNLP::getBounds(double* xLower, double* xUpper, double* gLower, double* gUpper) {
  utils::ArrayView lower(xLower, dimensionCount(n)), upper(xUpper, dimensionCount(n));
  problem->getScaledDecisionVariableBounds(lower.get(), upper.get());
  utils::ArrayView nonLinearLower(gLower, dimensionCount(numNonLinear));
  utils::ArrayView nonLinearUpper(gUpper, dimensionCount(numNonLinear));
  problem->getScaledNonLinearConstraintBounds(nonLinearLower.get(), nonLinearUpper.get());
  utils::ArrayView linearLower(gLower + dimensionCount(numNonLinear), dimensionCount(numLinear));
  utils::ArrayView linearUpper(gUpper + dimensionCount(numNonLinear), dimensionCount(numLinear));
  problem->getScaledLinearConstraintBounds(linearLower.get(), linearUpper.get());
}

void TevoTNLP::getStartingPoint(double* x) {
  utils::ArrayView values(x, dimensionCount(n));
  problem->getScaledDecisionVariableValues(values.get());
}

void TevoTNLP::updateDecisionVariables(bool newX, const double* x) {
  if (!newX)
    return;
  // Ipopt may report a point as new that the problem has already; a NaN
  // compares unequal, so such a point is always passed on.
  if (lastX.size() == dimensionCount(n) && std::equal(lastX.begin(), lastX.end(), x))
    return;
  utils::ArrayView values;
  problem->setScaledDecisionVariableValues(values.over(x, dimensionCount(n)));
  lastX.assign(x, x + dimensionCount(n));
}

void TevoTNLP::finalizeSolution(const double* x, const double* constraintMultipliers,
                                const double* lowerBoundMultipliers,
                                const double* upperBoundMultipliers) {
  updateDecisionVariables(true, x);
  utils::ArrayView nonLinear, linear;
  problem->setObjectiveFactor(1.0);
  problem->setScaledLagrangeMultipliers(
      nonLinear.over(constraintMultipliers, dimensionCount(numNonLinear)),
      linear.over(constraintMultipliers + dimensionCount(numNonLinear), dimensionCount(numLinear)));
  utils::Array<double> bounds(dimensionCount(n));
  for (unsigned i = 0; i < dimensionCount(n); ++i)
    bounds[i] = lowerBoundMultipliers[i] - upperBoundMultipliers[i];
  problem->setScaledDecisionVariableMultipliers(bounds);
}

void TevoTNLP::captureException() {
  if (!capturedException)
    capturedException = std::current_exception();
}

void TevoTNLP::rethrowCapturedException() {
  if (capturedException)
    std::rethrow_exception(capturedException);
}

bool TevoTNLP::evalF(const double* x, bool newX, double* objectiveValue) {
  updateDecisionVariables(newX, x);
  // The scaled objective, as the gradient below: Ipopt's line search
  // compares values with the slope the gradient predicts.
  double value = 0.0;
  if (problem->getScaledObjectiveValue(value) != OptimizationProblem::EVALUATION_SUCCEEDED)
    return false;
  *objectiveValue = value;
  return true;
}

bool TevoTNLP::evalGradF(const double* x, bool newX, double* gradient) {
  updateDecisionVariables(newX, x);
  utils::ArrayView values(gradient, dimensionCount(n));
  return problem->getScaledNonLinObjDerivative(values.get()) ==
         OptimizationProblem::EVALUATION_SUCCEEDED;
}

bool TevoTNLP::evalG(const double* x, bool newX, double* g) {
  updateDecisionVariables(newX, x);
  utils::ArrayView nonLinear(g, dimensionCount(numNonLinear));
  utils::ArrayView linear(g + dimensionCount(numNonLinear), dimensionCount(numLinear));
  const int nonLinearStatus = problem->getScaledNonLinearConstraintValues(nonLinear.get());
  const int linearStatus = problem->getScaledLinearConstraintValues(linear.get());
  return nonLinearStatus == OptimizationProblem::EVALUATION_SUCCEEDED &&
         linearStatus == OptimizationProblem::EVALUATION_SUCCEEDED;
}

bool TevoTNLP::evalJacG(const double* x, bool newX, int* rowIndices, int* columnIndices,
                        double* values) {
  const OptimizerDimensions& dimensions = problem->getDimensions();
  int next = 0;
  if (values == nullptr) {
    // The nonlinear rows, then the linear ones below them.
    appendStructure(dimensions.nonLinearJacobian, 0, nnzJacobian, rowIndices, columnIndices, next);
    appendStructure(dimensions.linearJacobian, numNonLinear, nnzJacobian, rowIndices, columnIndices,
                    next);
    return true;
  }
  updateDecisionVariables(newX, x);
  const int status = problem->getScaledNonLinearConstraintJacobian(dimensions.nonLinearJacobian);
  appendValues(dimensions.nonLinearJacobian, nnzJacobian, values, next);
  appendValues(scaledLinearJacobian, nnzJacobian, values, next);
  return status == OptimizationProblem::EVALUATION_SUCCEEDED;
}

bool TevoTNLP::evalH(const double* x, bool newX, double objectiveFactor, const double* lambda,
                     int* rowIndices, int* columnIndices, double* values) {
  if (!problem->isSecondOrder())
    return false;
  if (values == nullptr) {
    int next = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++next) {
        rowIndices[next] = i;
        columnIndices[next] = j;
      }
    return true;
  }
  updateDecisionVariables(newX, x);
  problem->setObjectiveFactor(objectiveFactor);
  if (withholdsConstantRows())
    lambda = withheldRowMultipliers.data();
  utils::ArrayView nonLinear, linear;
  problem->setScaledLagrangeMultipliers(
      nonLinear.over(lambda, dimensionCount(numNonLinear)),
      linear.over(lambda + dimensionCount(numNonLinear), dimensionCount(numLinear)));
  OptimizationProblem::Rows hessian;
  if (problem->getScaledDecisionVariableHessian(hessian) !=
      OptimizationProblem::EVALUATION_SUCCEEDED)
    return false;
  int next = 0;
  for (int i = 0; i < n; ++i) {
    const std::vector<double>* row = static_cast<std::size_t>(i) < hessian.size()
                                         ? &hessian[static_cast<std::size_t>(i)]
                                         : nullptr;
    for (int j = 0; j <= i; ++j, ++next)
      values[next] = row != nullptr && static_cast<std::size_t>(j) < row->size()
                         ? (*row)[static_cast<std::size_t>(j)]
                         : 0.0;
  }
  return true;
}

// ------------------------------------------------------------ IpoptWrapper

namespace {

// Ipopt's own defaults of the options the advice after a first-order end
// names.
constexpr int kIpoptDefaultMaxIter = 3000;
constexpr int kIpoptDefaultHistory = 6;

// An integer option as IPOPT ran with it: the host's value where it is a
// whole number in the option's range (setIpoptOptions skips any other, so
// IPOPT keeps its default), otherwise `ipoptDefault`.
int integerOptionInEffect(const std::map<std::string, std::string>& options,
                          const std::string& name, int ipoptDefault) {
  const OptionTexts texts = readOptionTexts(options);
  const auto found = texts.byKey.find(name);
  if (found == texts.byKey.end())
    return ipoptDefault;
  const std::optional<long long> value = parseWholeInteger(found->second.value);
  return value && *value >= 0 && *value <= INT_MAX ? static_cast<int>(*value) : ipoptDefault;
}

}  // namespace

IpoptWrapper::IpoptWrapper(std::shared_ptr<OptimizationProblem> problem,
                           std::map<std::string, std::string> options,
                           std::string exactHessianObstacle)
    : GenericOptimizerWithOptimizationProblem(std::move(problem)),
      options(std::move(options)),
      exactHessianObstacle(std::move(exactHessianObstacle)) {}

std::string IpoptWrapper::exactHessianFirst() const {
  if (problem->isSecondOrder() || !exactHessianObstacle.empty())
    return "";
  return "the exact Hessian (integratorInput.order SECOND_REVERSE, with Lumo), ";
}

std::string IpoptWrapper::infeasibleVerdictAtAFeasiblePoint() const {
  // Ipopt turns to its restoration phase, which minimises the constraint
  // violation alone, where its line search finds no acceptable step; it
  // reports Infeasible_Problem_Detected where that phase stops at what it
  // takes for a local minimum of the violation. At a point that meets
  // every constraint the verdict therefore tells of failed steps, not of an
  // infeasible problem; inexact derivatives and bad scaling cause them.
  const std::string exactHessian = exactHessianFirst();
  return "IPOPT's verdict (Infeasible_Problem_Detected) comes from its restoration phase, not "
         "from this point: IPOPT enters that phase where its line search finds no acceptable "
         "step, and gives that verdict where the phase stops at what it takes for a local "
         "minimum of the constraint violation. Inexact derivatives and bad scaling make its "
         "steps fail. Try " +
         exactHessian +
         "derivatives accurate well below IPOPT's tol (tighter integrator tolerances; with "
         "forward sensitivities, integratorInput.lumoSensitivityStrategy "
         "ERROR_CONTROLLED_SENSITIVITIES or IDAS) and scaling (lowerScaling and upperScaling of "
         "the parameters and constraints) that brings the decision variables and the constraint "
         "values near 1.";
}

std::string IpoptWrapper::firstOrderAdvice(int status) const {
  if (problem->isSecondOrder())
    return "";
  const int maxIter = integerOptionInEffect(options, "max_iter", kIpoptDefaultMaxIter);
  std::string end;
  if (status == IPOPT_MAXIMUM_ITERATIONS_EXCEEDED && maxIter > 0)
    end = "IPOPT stopped at its iteration limit (max_iter " + std::to_string(maxIter) + ")";
  else if (status == IPOPT_RESTORATION_FAILED)
    end = "IPOPT's restoration phase failed";
  if (end.empty())
    return "";
  const int history =
      integerOptionInEffect(options, "limited_memory_max_history", kIpoptDefaultHistory);
  const std::string n = std::to_string(problem->getDimensions().numDecisionVariables);
  // The order is what the measurements on a flowsheet's DAE support (README,
  // "When first-order Ipopt stops short"): the exact Hessian converged in a
  // dozen iterations; of the first-order runs only a history as long as the
  // decision variables are many, with derivatives accurate to 1e-9, reached
  // the optimum, after thousands.
  const std::string longerHistory =
      history < problem->getDimensions().numDecisionVariables
          ? "a history of at least " + n + " steps (limited_memory_max_history " + n +
                "; its iterations cost more, and many may be needed) with "
          : "";
  return end + " with first-order derivatives, which give it a limited-memory Hessian: the " +
         "last " + std::to_string(history) + " of its steps (IPOPT option " +
         "limited_memory_max_history) stand for the Hessian of " + n +
         " decision variables, and where they do not capture it IPOPT's steps approach an "
         "optimum slowly or stall before it. Try, most effective first" +
         (exactHessianObstacle.empty()
              ? ": the exact Hessian (integratorInput.order SECOND_REVERSE, with Lumo); otherwise "
              : " (the exact Hessian, integratorInput.order SECOND_REVERSE, does not run with " +
                    exactHessianObstacle + "): ") +
         longerHistory +
         "derivatives accurate well below IPOPT's tol (tighter integrator tolerances; from a "
         "start at rest, integratorInput.lumoSensitivityStrategy "
         "ERROR_CONTROLLED_SENSITIVITIES or IDAS).\n";
}

TevoOutput::OptimizerOutput IpoptWrapper::solve() {
  // Held from before the problem is created until it is freed: the linear
  // solver's state lives that long.
  const NonReentrantSolverLock lock;
  const IpoptLoader* loader = getIpoptLoader();
  requireCompatibleIpoptVersion(*loader);
  return loader->declaresBool() ? solveWith(loader->cInterface<bool>())
                                : solveWith(loader->cInterface<int>());
}

template <class Bool>
TevoOutput::OptimizerOutput IpoptWrapper::solveWith(const IpoptCInterface<Bool>& runtime) {
  // 1. The problem as the callbacks see it, and its scaled bounds.
  TevoTNLP nlp(problem);
  nlp.setLogger(logger);
  std::vector<double> xLower(dimensionCount(nlp.n)), xUpper(dimensionCount(nlp.n));
  std::vector<double> gLower(dimensionCount(nlp.m)), gUpper(dimensionCount(nlp.m));
  nlp.getBounds(xLower.data(), xUpper.data(), gLower.data(), gUpper.data());
  // Ipopt creates no problem without variables; SLSQP says the same.
  if (nlp.n < 1)
    throw std::runtime_error("IPOPT requires at least one decision variable");
  if (nlp.withholdsConstantRows())
    logger->print(0, 1,
                  "No decision variable moves any constraint (the constraint Jacobian has no "
                  "entry): IPOPT, which takes no such rows, optimizes within the bounds of the "
                  "decision variables, and the constraints are judged at its final point.\n");

  // 2. The Ipopt problem, freed on every way out of this function.
  void* created =
      runtime.create(nlp.n, xLower.data(), xUpper.data(), nlp.ipoptRows, gLower.data(),
                     gUpper.data(), nlp.withholdsConstantRows() ? 0 : nlp.nnzJacobian,
                     nlp.nnzHessian, kCStyleIndices, &ipoptEvalF<Bool>, &ipoptEvalG<Bool>,
                     &ipoptEvalGradF<Bool>, &ipoptEvalJacG<Bool>, &ipoptEvalH<Bool>);
  if (created == nullptr)
    throw std::runtime_error("IPOPT could not create the optimization problem");
  const std::unique_ptr<void, typename IpoptCInterface<Bool>::Free> ipoptProblem(created,
                                                                                 runtime.free);
  TevoOutput::OptimizerOutput output;

  // 3. Options: the limited-memory Hessian of a first-order problem first,
  //    so that the user's options can replace it.
  const auto addString = [&](const std::string& name, const std::string& value) {
    std::string keyword = name, text = value;
    return runtime.addStrOption(created, keyword.data(), text.data()) != 0;
  };
  if (!problem->isSecondOrder() && !addString("hessian_approximation", "limited-memory"))
    throw std::runtime_error("IPOPT rejected the required limited-memory Hessian option");
  IpoptOptionSink sink;
  sink.addString = addString;
  sink.addInteger = [&](const std::string& name, int value) {
    std::string keyword = name;
    return runtime.addIntOption(created, keyword.data(), value) != 0;
  };
  sink.addNumber = [&](const std::string& name, double value) {
    std::string keyword = name;
    return runtime.addNumOption(created, keyword.data(), value) != 0;
  };
  setIpoptOptions(sink, options, *logger);

  // 4. The solve, from the problem's current point.
  std::vector<double> x(dimensionCount(nlp.n)), g(dimensionCount(nlp.m)),
      constraintMultipliers(dimensionCount(nlp.m));
  std::vector<double> lowerBoundMultipliers(dimensionCount(nlp.n)),
      upperBoundMultipliers(dimensionCount(nlp.n));
  double objectiveValue = 0.0;
  nlp.getStartingPoint(x.data());
  const int status =
      runtime.solve(created, x.data(), g.data(), &objectiveValue, constraintMultipliers.data(),
                    lowerBoundMultipliers.data(), upperBoundMultipliers.data(), &nlp);

  // 5. An exception a callback kept ends the solve now that Ipopt returned.
  nlp.rethrowCapturedException();

  // 6. The final point and multipliers into the problem, then the record.
  nlp.finalizeSolution(x.data(), constraintMultipliers.data(), lowerBoundMultipliers.data(),
                       upperBoundMultipliers.data());
  output.resultFlag = resultFlagOfIpoptStatus(status);
  reportSolverStatus("IPOPT", "status", status, ipoptStatusName(status), output.resultFlag);
  const std::string advice = firstOrderAdvice(status);
  if (!advice.empty())
    logger->print(0, 3, advice);
  // 7. Rows withheld from Ipopt are judged here: one outside its bounds
  //    cannot be met by any point, whatever Ipopt found within the bounds.
  if (nlp.withholdsConstantRows() && output.resultFlag == TevoOutput::ResultFlag::OK) {
    const std::optional<ConstraintViolation> worst = largestViolation(*problem);
    if (worst && exceedsFeasibilityTolerance(*worst)) {
      output.resultFlag = TevoOutput::ResultFlag::INFEASIBLE;
      logger->print(0, 3,
                    "IPOPT solved the problem within the bounds of the decision variables, but "
                    "a constraint that no decision variable moves lies outside its bounds: the "
                    "result is INFEASIBLE.\n");
    }
  }
  fillOptimizerOutput(output);
  return output;
}
