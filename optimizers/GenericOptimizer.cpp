#include "optimizers/GenericOptimizer.hpp"

#include <optional>
#include <utility>

#include "core/ArrayView.hpp"
#include "core/CsTripletMatrix.hpp"
#include "optimizers/LargestViolation.hpp"
#include "optimizers/OptimizationProblem.hpp"

namespace {

// y[column] += weight[row] * value for every stored entry of `jacobian`
// inside the sizes of `weights` and `y`.
void addWeightedColumns(const CsTripletMatrix* jacobian, const utils::Array<double>& weights,
                        utils::Array<double>& y) {
  if (jacobian == nullptr || jacobian->matrix == nullptr || jacobian->matrix->x == nullptr)
    return;
  const cs_di& m = *jacobian->matrix;
  for (int k = 0; k < m.nz; ++k) {
    const int row = m.i[k], column = m.p[k];
    if (row >= 0 && static_cast<unsigned>(row) < weights.size && column >= 0 &&
        static_cast<unsigned>(column) < y.size)
      y[static_cast<unsigned>(column)] += weights[static_cast<unsigned>(row)] * m.x[k];
  }
}

}  // namespace

void getScaledBoundsLinearRowsFirst(OptimizationProblem& problem, std::vector<double>& lower,
                                    std::vector<double>& upper) {
  const OptimizerDimensions& dimensions = problem.getDimensions();
  const unsigned n = dimensionCount(dimensions.numDecisionVariables);
  const unsigned nclin = dimensionCount(dimensions.numLinearConstraints);
  const unsigned ncnln = dimensionCount(dimensions.numNonLinearConstraints);
  lower.assign(n + nclin + ncnln, 0.0);
  upper.assign(n + nclin + ncnln, 0.0);
  utils::ArrayView l, u;
  problem.getScaledDecisionVariableBounds(l.over(lower.data(), n), u.over(upper.data(), n));
  problem.getScaledLinearConstraintBounds(l.over(lower.data() + n, nclin),
                                          u.over(upper.data() + n, nclin));
  problem.getScaledNonLinearConstraintBounds(l.over(lower.data() + n + nclin, ncnln),
                                             u.over(upper.data() + n + nclin, ncnln));
}

GenericOptimizerWithOptimizationProblem::GenericOptimizerWithOptimizationProblem(
    std::shared_ptr<OptimizationProblem> problem)
    : problem(std::move(problem)) {}

GenericOptimizerWithOptimizationProblem::GenericOptimizerWithOptimizationProblem(
    std::shared_ptr<OptimizationProblem> problem, FinalPoint finalPoint)
    : problem(std::move(problem)), finalPoint(finalPoint) {}

GenericOptimizerWithOptimizationProblem::~GenericOptimizerWithOptimizationProblem() = default;

std::vector<TevoOutput::StageOutput> GenericOptimizerWithOptimizationProblem::getStageOutputs() {
  return problem->getStageOutputs();
}

void GenericOptimizerWithOptimizationProblem::reportSolverStatus(const std::string& solver,
                                                                 const std::string& kind,
                                                                 int status,
                                                                 const std::string& meaning,
                                                                 TevoOutput::ResultFlag flag) {
  if (flag == TevoOutput::ResultFlag::OK)
    return;
  logger->print(0, 3,
                solver + " ended with " + kind + " " + std::to_string(status) +
                    (meaning.empty() ? "" : " (" + meaning + ")") + ".\n");
}

void GenericOptimizerWithOptimizationProblem::fillOptimizerOutput(
    TevoOutput::OptimizerOutput& output) {
  const OptimizerDimensions& dimensions = problem->getDimensions();

  // 1. Multipliers: the nonlinear constraints', then the linear ones'.
  utils::Array<double> nonLinear(dimensionCount(dimensions.numNonLinearConstraints));
  utils::Array<double> linear(dimensionCount(dimensions.numLinearConstraints));
  problem->getLagrangeMultipliers(nonLinear, linear);
  output.lagrangeMultipliers.assign(nonLinear.data, nonLinear.data + nonLinear.size);
  output.lagrangeMultipliers.insert(output.lagrangeMultipliers.end(), linear.data,
                                    linear.data + linear.size);

  // 2. The plain decision variables.
  utils::Array<double> values(dimensionCount(dimensions.numDecisionVariables));
  problem->getDecisionVariableValues(values);
  output.decisionVariableValues.assign(values.data, values.data + values.size);

  // 3. The objective; integrates and calls the output callback when the
  //    final point was not evaluated yet.
  problem->getObjectiveValue(output.objectiveValue);

  // A solve that did not end OK names the constraint its final point
  // violates most: whatever the flag (INFEASIBLE, or SLSQP's round-off
  // limit on a problem no point satisfies), the host learns which one. Under
  // another flag than INFEASIBLE a violation by round-off (an equality met
  // to 4e-16) says nothing the flag does not. An INFEASIBLE end at a point
  // that meets every constraint says so, and what the solver's verdict
  // rests on instead.
  using Flag = TevoOutput::ResultFlag;
  if (finalPoint == FinalPoint::kSolverAnswer && output.resultFlag != Flag::OK) {
    const std::optional<double> relative =
        output.resultFlag == Flag::INFEASIBLE ? largestRelativeViolation(*problem)
                                              : std::optional<double>();
    if (relative && *relative <= kRelativeViolationMet) {
      logger->print(0, 3,
                    metEveryConstraintMessage(*relative, infeasibleVerdictAtAFeasiblePoint()));
    } else if (const std::optional<ConstraintViolation> worst = largestViolation(*problem)) {
      if (output.resultFlag == Flag::INFEASIBLE || exceedsFeasibilityTolerance(*worst)) {
        logger->print(0, 3, violationMessage(*worst));
        // The overview's violation column shows the same amount, not the 0
        // of a check that a run without one never made.
        output.intermConstrVio = worst->amount;
      }
    }
  }

  // 4. Composite adjoints: per row the decision-variable part, then the
  //    constant-parameter part.
  std::vector<double> decisionAdjoints, constantAdjoints;
  OptimizationProblem::Rows decisionRows, constantRows;
  problem->getDecisionVariableCompositeAdjoints(decisionAdjoints, decisionRows);
  problem->getConstantParameterCompositeAdjoints(constantAdjoints, constantRows);
  output.compositeAdjoints.resize(constantRows.size());
  for (std::size_t i = 0; i < constantRows.size(); ++i) {
    std::vector<double>& row = output.compositeAdjoints[i];
    row = i < decisionRows.size() ? decisionRows[i] : std::vector<double>();
    row.insert(row.end(), constantRows[i].begin(), constantRows[i].end());
  }

  // 5. The Hessian blocks, as many rows as the decision-variable block has.
  OptimizationProblem::Rows hessian, constantHessian;
  problem->getDecisionVariableHessian(hessian);
  problem->getConstantParameterHessian(constantHessian);
  output.hessian.resize(hessian.size());
  output.constParamHessian.resize(hessian.size());
  for (std::size_t i = 0; i < hessian.size(); ++i) {
    output.hessian[i] = hessian[i];
    output.constParamHessian[i] =
        i < constantHessian.size() ? constantHessian[i] : std::vector<double>();
  }
}

std::string GenericOptimizerWithOptimizationProblem::infeasibleVerdictAtAFeasiblePoint() const {
  return "";
}

void GenericOptimizerWithOptimizationProblem::computeDecisionVariableMultipliers(
    utils::Array<double>& out, double tolerance) {
  const OptimizerDimensions& dimensions = problem->getDimensions();
  const unsigned n = dimensionCount(dimensions.numDecisionVariables);
  utils::Array<double> lower(n), upper(n), x(n), gradient(n);
  problem->getDecisionVariableBounds(lower, upper);
  problem->getDecisionVariableValues(x);
  if (dimensions.nonLinearJacobian)
    problem->getNonLinearConstraintJacobian(dimensions.nonLinearJacobian);
  problem->getNonLinObjDerivative(gradient);
  utils::Array<double> nonLinear(dimensionCount(dimensions.numNonLinearConstraints));
  utils::Array<double> linear(dimensionCount(dimensions.numLinearConstraints));
  problem->getLagrangeMultipliers(nonLinear, linear);

  // The gradient of Tevo's Lagrangian f + lambda^T c + mu^T A x, whose
  // multipliers the adapters store: g + J^T lambda + A^T mu, column by
  // column. At a solution it is what the bound of a variable holds against
  // the objective: negative at an upper bound, positive at a lower one.
  utils::Array<double> reduced = gradient;
  addWeightedColumns(dimensions.nonLinearJacobian.get(), nonLinear, reduced);
  addWeightedColumns(dimensions.linearJacobian.get(), linear, reduced);
  for (unsigned i = 0; i < n && i < out.size; ++i) {
    const bool inside = upper[i] > x[i] + tolerance && x[i] > tolerance + lower[i];
    out[i] = inside ? 0.0 : reduced[i];
  }
}
