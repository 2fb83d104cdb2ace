/*
 * Joins one integrator and one optimizer metadata into the problem that the solver adapters query.
 * Setting a point only raises flags through markNewPoint, and each request that needs values first
 * calls the virtual integrateIfNeeded, which records the outcome in integrationStatus through
 * takeIntegrationResult; the metadata is read only when that status is EVALUATION_SUCCEEDED. For a
 * maximisation, the objective, its gradient and the objective factor change sign on their way
 * through. The second-order subclass runs only the forward pass at a new point. It runs the
 * reverse pass lazily inside secondOrderBlock, then converts the metadata's sparse block to dense
 * rows with tripletToDenseRows.
 */
#include "optimizers/OptimizationProblem.hpp"

#include <algorithm>
#include <utility>

#include "core/CsTripletMatrix.hpp"
#include "integrators/GenericIntegratorReverse.hpp"

// ------------------------------------------------------------ first order

FirstOrderOptimizationProblem::FirstOrderOptimizationProblem(
    std::shared_ptr<GenericIntegrator> integrator,
    std::shared_ptr<OptimizerMetaData> optimizerMetaData, bool minimize)
    : minimize(minimize),
      integrator(std::move(integrator)),
      optimizerMetaData(std::move(optimizerMetaData)) {}

FirstOrderOptimizationProblem::~FirstOrderOptimizationProblem() = default;

const OptimizerDimensions& FirstOrderOptimizationProblem::getDimensions() {
  return optimizerMetaData->getDimensions();
}

void FirstOrderOptimizationProblem::getDecisionVariableBounds(utils::Array<double>& lower,
                                                              utils::Array<double>& upper) {
  optimizerMetaData->getDecisionVariableBounds(lower, upper);
}

void FirstOrderOptimizationProblem::getScaledDecisionVariableBounds(utils::Array<double>& lower,
                                                                    utils::Array<double>& upper) {
  optimizerMetaData->getScaledDecisionVariableBounds(lower, upper);
}

void FirstOrderOptimizationProblem::getDecisionVariableValues(utils::Array<double>& values) {
  optimizerMetaData->getDecisionVariableValues(values);
}

void FirstOrderOptimizationProblem::getScaledDecisionVariableValues(utils::Array<double>& values) {
  optimizerMetaData->getScaledDecisionVariableValues(values);
}

// All three flags are raised even when the new values equal the old ones, so setting the same
// point again repeats the integration, the callback and the adjoint pass.
void FirstOrderOptimizationProblem::markNewPoint() {
  needsIntegration = true;
  newPointForCallback = true;
  secondOrderStale = true;
}

void FirstOrderOptimizationProblem::setDecisionVariableValues(const utils::Array<double>& values) {
  // The flags are raised before the metadata takes the values, so a point whose assignment throws
  // is still integrated afresh on the next request.
  markNewPoint();
  optimizerMetaData->setDecisionVariableValues(values);
}

void FirstOrderOptimizationProblem::setScaledDecisionVariableValues(
    const utils::Array<double>& values) {
  markNewPoint();
  optimizerMetaData->setScaledDecisionVariableValues(values);
}

void FirstOrderOptimizationProblem::getNonLinearConstraintBounds(utils::Array<double>& lower,
                                                                 utils::Array<double>& upper) {
  optimizerMetaData->getNonLinearConstraintBounds(lower, upper);
}

void FirstOrderOptimizationProblem::getScaledNonLinearConstraintBounds(
    utils::Array<double>& lower, utils::Array<double>& upper) {
  optimizerMetaData->getScaledNonLinearConstraintBounds(lower, upper);
}

int FirstOrderOptimizationProblem::getNonLinearConstraintValues(utils::Array<double>& values) {
  integrateIfNeeded();
  // When the point was already integrated successfully, no integration runs and the stored status
  // is returned. After a failure, `values` keeps whatever the caller passed in.
  if (integrationStatus == EVALUATION_SUCCEEDED)
    optimizerMetaData->getNonLinearConstraintValues(values);
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getScaledNonLinearConstraintValues(
    utils::Array<double>& values) {
  integrateIfNeeded();
  if (integrationStatus == EVALUATION_SUCCEEDED)
    optimizerMetaData->getScaledNonLinearConstraintValues(values);
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getNonLinearConstraintJacobian(
    std::shared_ptr<CsTripletMatrix> jacobian) {
  integrateIfNeeded();
  if (integrationStatus == EVALUATION_SUCCEEDED)
    optimizerMetaData->getNonLinearConstraintJacobian(jacobian);
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getScaledNonLinearConstraintJacobian(
    std::shared_ptr<CsTripletMatrix> jacobian) {
  integrateIfNeeded();
  if (integrationStatus == EVALUATION_SUCCEEDED)
    optimizerMetaData->getScaledNonLinearConstraintJacobian(jacobian);
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getConstantParameterJacobian(
    std::shared_ptr<CsTripletMatrix> jacobian) {
  integrateIfNeeded();
  if (integrationStatus == EVALUATION_SUCCEEDED)
    optimizerMetaData->getConstantParameterJacobian(jacobian);
  return integrationStatus;
}

int FirstOrderOptimizationProblem::objectiveValue(double& value, bool scaled) {
  integrateIfNeeded();
  if (integrationStatus != EVALUATION_SUCCEEDED)
    return integrationStatus;
  // A maximisation with a metadata objective of 5 yields value = -5, whether scaled or not.
  const double objective = scaled ? optimizerMetaData->getScaledObjectiveValue()
                                  : optimizerMetaData->getObjectiveValue();
  value = minimize ? objective : -objective;
  // The callback always receives the plain, unnegated objective (5 in the example above), even for
  // a scaled request.
  if (newPointForCallback && outputCallback) {
    const std::vector<TevoOutput::StageOutput> stages = getStageOutputs();
    outputCallback(optimizerMetaData->getObjectiveValue(), stages);
    // Only after the callback returned: a callback that threw is called
    // again at the next objective request of this point.
    newPointForCallback = false;
  }
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getObjectiveValue(double& value) {
  return objectiveValue(value, false);
}

int FirstOrderOptimizationProblem::getScaledObjectiveValue(double& value) {
  return objectiveValue(value, true);
}

int FirstOrderOptimizationProblem::objectiveDerivative(utils::Array<double>& gradient,
                                                       bool scaled) {
  integrateIfNeeded();
  if (integrationStatus != EVALUATION_SUCCEEDED)
    return integrationStatus;
  if (scaled)
    optimizerMetaData->getScaledNonLinObjDerivative(gradient);
  else
    optimizerMetaData->getNonLinObjDerivative(gradient);
  // Each gradient entry is negated in place for a maximisation, for example [2, -1] becomes [-2,
  // 1], to match the sign of the value.
  if (!minimize)
    std::for_each(gradient.data, gradient.data + gradient.size, [](double& g) { g = -g; });
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getNonLinObjDerivative(utils::Array<double>& gradient) {
  return objectiveDerivative(gradient, false);
}

int FirstOrderOptimizationProblem::getScaledNonLinObjDerivative(utils::Array<double>& gradient) {
  return objectiveDerivative(gradient, true);
}

void FirstOrderOptimizationProblem::setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                                           const utils::Array<double>& linear) {
  // Changing the multipliers forces a new adjoint pass at the next second-order request. The
  // decision-variable multiplier setters leave secondOrderStale alone.
  secondOrderStale = true;
  optimizerMetaData->setLagrangeMultipliers(nonLinear, linear);
}

void FirstOrderOptimizationProblem::getLagrangeMultipliers(utils::Array<double>& nonLinear,
                                                           utils::Array<double>& linear) {
  optimizerMetaData->getLagrangeMultipliers(nonLinear, linear);
}

void FirstOrderOptimizationProblem::setDecisionVariableMultipliers(
    const utils::Array<double>& multipliers) {
  optimizerMetaData->setDecisionVariableMultipliers(multipliers);
}

void FirstOrderOptimizationProblem::setScaledLagrangeMultipliers(
    const utils::Array<double>& nonLinear, const utils::Array<double>& linear) {
  secondOrderStale = true;
  optimizerMetaData->setScaledLagrangeMultipliers(nonLinear, linear);
}

void FirstOrderOptimizationProblem::setScaledDecisionVariableMultipliers(
    const utils::Array<double>& multipliers) {
  optimizerMetaData->setScaledDecisionVariableMultipliers(multipliers);
}

void FirstOrderOptimizationProblem::setObjectiveFactor(double factor) {
  secondOrderStale = true;
  // In a maximisation, a factor of 1 reaches the metadata as -1, matching the negated objective.
  optimizerMetaData->setObjectiveFactor(minimize ? factor : -factor);
}

int FirstOrderOptimizationProblem::getLinearConstraintValues(utils::Array<double>& values) {
  integrateIfNeeded();
  if (integrationStatus == EVALUATION_SUCCEEDED)
    optimizerMetaData->getLinearConstraintValues(values);
  return integrationStatus;
}

void FirstOrderOptimizationProblem::getLinearConstraintBounds(utils::Array<double>& lower,
                                                              utils::Array<double>& upper) {
  optimizerMetaData->getLinearConstraintBounds(lower, upper);
}

int FirstOrderOptimizationProblem::getScaledLinearConstraintValues(utils::Array<double>& values) {
  integrateIfNeeded();
  if (integrationStatus == EVALUATION_SUCCEEDED)
    optimizerMetaData->getScaledLinearConstraintValues(values);
  return integrationStatus;
}

void FirstOrderOptimizationProblem::getScaledLinearConstraintBounds(utils::Array<double>& lower,
                                                                    utils::Array<double>& upper) {
  optimizerMetaData->getScaledLinearConstraintBounds(lower, upper);
}

std::shared_ptr<SortedCsTripletMatrix>
FirstOrderOptimizationProblem::getScaledLinearConstraintJacobian() {
  return optimizerMetaData->getScaledLinearConstraintJacobian();
}

std::vector<TevoOutput::StageOutput> FirstOrderOptimizationProblem::getStageOutputs() {
  // Before any successful integration, the metadata is not consulted and the result is empty.
  if (!integratedOnce)
    return {};
  return optimizerMetaData->getStageOutputs();
}

std::optional<JoinRow> OptimizationProblem::getJoinRow(unsigned) {
  return std::nullopt;
}

std::optional<JoinRow> FirstOrderOptimizationProblem::getJoinRow(unsigned row) {
  return optimizerMetaData->getJoinRow(row);
}

// First-order stubs never integrate: they return the status left by the last integration. That is
// EVALUATION_FAILED before any integration, and the rows stay as given.
int FirstOrderOptimizationProblem::getDecisionVariableHessian(Rows&) {
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getScaledDecisionVariableHessian(Rows&) {
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getHessianVectorProduct(const utils::Array<double>& v,
                                                           utils::Array<double>& out) {
  // getDecisionVariableHessian is virtual, so a second-order problem fills real rows here. A
  // first-order problem leaves them empty, which gives numRows = 0 and an untouched `out` even
  // when the status is a success.
  Rows rows;
  const int status = getDecisionVariableHessian(rows);
  if (status != EVALUATION_SUCCEEDED)
    return status;
  // Sizes are clipped rather than checked: with a 3x3 Hessian, out.size = 2 and v.size = 2, only
  // out[0] and out[1] are written, each from the first two columns.
  const std::size_t numRows = std::min<std::size_t>(rows.size(), out.size);
  for (std::size_t i = 0; i < numRows; ++i) {
    const std::vector<double>& row = rows[i];
    const std::size_t numColumns = std::min<std::size_t>(row.size(), v.size);
    double sum = 0.0;
    for (std::size_t j = 0; j < numColumns; ++j)
      sum += v[static_cast<unsigned>(j)] * row[j];
    out[static_cast<unsigned>(i)] = sum;
  }
  return status;
}

int FirstOrderOptimizationProblem::getConstantParameterHessian(Rows&) {
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getDecisionVariableCompositeAdjoints(std::vector<double>&,
                                                                        Rows&) {
  return integrationStatus;
}

int FirstOrderOptimizationProblem::getConstantParameterCompositeAdjoints(std::vector<double>&,
                                                                         Rows&) {
  return integrationStatus;
}

int FirstOrderOptimizationProblem::integrate() {
  integrateIfNeeded();
  return integrationStatus;
}

void FirstOrderOptimizationProblem::takeIntegrationResult(int result) {
  // Results other than INTEGRATION_FAILED and INTEGRATION_SUCCEEDED change nothing. A failure
  // leaves needsIntegration set, so the next request integrates the same point again.
  if (result == GenericIntegrator::INTEGRATION_FAILED) {
    integrationStatus = EVALUATION_FAILED;
  } else if (result == GenericIntegrator::INTEGRATION_SUCCEEDED) {
    integrationStatus = EVALUATION_SUCCEEDED;
    needsIntegration = false;
    integratedOnce = true;
  }
}

// Every base-class request reaches integration through this virtual call, so a second-order
// problem substitutes its forward pass everywhere.
void FirstOrderOptimizationProblem::integrateIfNeeded() {
  if (needsIntegration)
    takeIntegrationResult(integrator->solve());
}

// ------------------------------------------------------------ second order

SecondOrderOptimizationProblem::SecondOrderOptimizationProblem(
    const std::shared_ptr<GenericIntegratorReverse>& integrator,
    const std::shared_ptr<OptimizerMetaData2ndOrder>& optimizerMetaData, bool minimize)
    : FirstOrderOptimizationProblem(std::shared_ptr<GenericIntegrator>(integrator),
                                    std::shared_ptr<OptimizerMetaData>(optimizerMetaData),
                                    minimize),
      optimizerMetaData2ndOrder(optimizerMetaData),
      secondOrderIntegrator(integrator) {}

SecondOrderOptimizationProblem::~SecondOrderOptimizationProblem() = default;

// Only the forward pass runs here; secondOrderBlock adds the reverse pass on demand.
void SecondOrderOptimizationProblem::integrateIfNeeded() {
  if (needsIntegration)
    takeIntegrationResult(secondOrderIntegrator->solveForward());
}

int SecondOrderOptimizationProblem::secondOrderBlock(
    const std::function<void(std::shared_ptr<SortedCsTripletMatrix>&)>& fetch, Rows& rows) {
  integrateIfNeeded();
  // Non-stale blocks skip both the status check and the reverse pass and are fetched directly, so
  // repeated Hessian requests at one point and weight set cost a single adjoint pass.
  if (secondOrderStale) {
    // A failed forward pass returns before the reverse pass, and the flag stays set, so a later
    // request retries both passes.
    if (integrationStatus != EVALUATION_SUCCEEDED)
      return integrationStatus;
    // Every adjoint pass starts from the end of the forward pass of this
    // point, however many passes ran before it.
    secondOrderIntegrator->solveReverse();
    // Cleared only after solveReverse returns: if it throws, the blocks stay stale and the next
    // request runs the pass again.
    secondOrderStale = false;
  }
  if (integrationStatus == EVALUATION_SUCCEEDED) {
    std::shared_ptr<SortedCsTripletMatrix> block;
    fetch(block);
    // A fetch that yields no matrix leaves `rows` exactly as the caller passed them.
    if (block)
      tripletToDenseRows(*block, rows);
  }
  return integrationStatus;
}

int SecondOrderOptimizationProblem::getDecisionVariableHessian(Rows& rows) {
  return secondOrderBlock(
      [this](std::shared_ptr<SortedCsTripletMatrix>& block) {
        optimizerMetaData2ndOrder->getDecisionVariableHessian(block);
      },
      rows);
}

int SecondOrderOptimizationProblem::getScaledDecisionVariableHessian(Rows& rows) {
  return secondOrderBlock(
      [this](std::shared_ptr<SortedCsTripletMatrix>& block) {
        optimizerMetaData2ndOrder->getScaledDecisionVariableHessian(block);
      },
      rows);
}

int SecondOrderOptimizationProblem::getConstantParameterHessian(Rows& rows) {
  return secondOrderBlock(
      [this](std::shared_ptr<SortedCsTripletMatrix>& block) {
        optimizerMetaData2ndOrder->getConstantParameterHessian(block);
      },
      rows);
}

int SecondOrderOptimizationProblem::getDecisionVariableCompositeAdjoints(
    std::vector<double>& adjoints, Rows& rows) {
  return secondOrderBlock(
      [this, &adjoints](std::shared_ptr<SortedCsTripletMatrix>& block) {
        optimizerMetaData2ndOrder->getDecisionVariableCompositeAdjoints(adjoints, block);
      },
      rows);
}

int SecondOrderOptimizationProblem::getConstantParameterCompositeAdjoints(
    std::vector<double>& adjoints, Rows& rows) {
  return secondOrderBlock(
      [this, &adjoints](std::shared_ptr<SortedCsTripletMatrix>& block) {
        optimizerMetaData2ndOrder->getConstantParameterCompositeAdjoints(adjoints, block);
      },
      rows);
}

// ------------------------------------------------------------ dense rows

void tripletToDenseRows(const CsTripletMatrix& matrix, OptimizationProblem::Rows& rows) {
  // A matrix without a structure has no rows.
  const cs_di* m = matrix.matrix;
  // Negative dimensions clamp to 0, and a missing structure gives no rows at all.
  const int numRows = m != nullptr ? std::max(m->m, 0) : 0;
  const int numColumns = m != nullptr ? std::max(m->n, 0) : 0;
  rows.resize(static_cast<std::size_t>(numRows));
  for (std::vector<double>& row : rows)
    row.resize(static_cast<std::size_t>(numColumns), 0.0);
  // A structure without values yields zero-filled rows of the full size.
  if (m == nullptr || m->x == nullptr)
    return;
  for (int k = 0; k < m->nz; ++k) {
    // In the triplet form, p holds each entry's column index rather than column pointers, so entry
    // k sits at row i[k], column p[k]; for example i = 1, p = 2 in a 2x3 matrix writes rows[1][2],
    // and out-of-range pairs are skipped.
    const int i = m->i[k], j = m->p[k];
    if (i >= 0 && i < numRows && j >= 0 && j < numColumns)
      rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = m->x[k];
  }
}
