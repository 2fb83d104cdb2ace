// What the single-stage optimizer metadata reads from the last integration:
// values, Jacobians, the objective and its gradient, in plain and scaled
// form; the multipliers and adjoint weights; the linear constraint; the
// stage output.

#include <algorithm>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "metadata/optimizer/OptimizerScaling.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"
#include "model/GenericEso.hpp"

namespace {

// Loop bound shared by the copy loops: the smaller of the metadata's own count and the caller's
// array length, so neither side is overrun. For example, 5 decision variables and an array of 3
// fill entries 0 to 2, and the rest of the variables are ignored.
unsigned countOf(std::size_t a, unsigned b) {
  return static_cast<unsigned>(std::min<std::size_t>(a, b));
}

}  // namespace

// ------------------------------------------------------------ decision variables

void OptimizerSingleStageMetaData::getDecisionVariableBounds(utils::Array<double>& lower,
                                                             utils::Array<double>& upper) {
  // Entry k comes from decision variable k in the order fixed by initialize; lower and upper are
  // clipped separately, so arrays of different lengths each get as many entries as they hold.
  for (unsigned k = 0; k < countOf(decisionVariables.size(), lower.size); ++k)
    lower[k] = decisionVariables[k]->getLowerBound();
  for (unsigned k = 0; k < countOf(decisionVariables.size(), upper.size); ++k)
    upper[k] = decisionVariables[k]->getUpperBound();
}

void OptimizerSingleStageMetaData::getScaledDecisionVariableBounds(utils::Array<double>& lower,
                                                                   utils::Array<double>& upper) {
  // The plain bounds are read first and then scaled in place; both arrays use the same list, with
  // entry k taking decision variable k's scaling.
  getDecisionVariableBounds(lower, upper);
  const std::vector<Scaling> scalings = getDecisionVariableScalings();
  scaleEntries(lower, scalings);
  scaleEntries(upper, scalings);
}

void OptimizerSingleStageMetaData::getDecisionVariableValues(utils::Array<double>& values) {
  for (unsigned k = 0; k < countOf(decisionVariables.size(), values.size); ++k)
    values[k] = decisionVariables[k]->getValue();
}

void OptimizerSingleStageMetaData::getScaledDecisionVariableValues(utils::Array<double>& values) {
  getDecisionVariableValues(values);
  scaleEntries(values, getDecisionVariableScalings());
}

// Values go into the parameters first; only then is the stage asked to update its duration, so
// free interval durations set here are seen by the next integration the caller runs.
void OptimizerSingleStageMetaData::setDecisionVariableValues(const utils::Array<double>& values) {
  for (unsigned k = 0; k < countOf(decisionVariables.size(), values.size); ++k)
    decisionVariables[k]->setValue(values[k]);
  stageMetaData->updateStageDuration();
}

void OptimizerSingleStageMetaData::setScaledDecisionVariableValues(
    const utils::Array<double>& values) {
  // Same as the plain setter, but each parameter takes the value through setScaledValue; the stage
  // duration is again updated after all values are in place.
  for (unsigned k = 0; k < countOf(decisionVariables.size(), values.size); ++k)
    decisionVariables[k]->setScaledValue(values[k]);
  stageMetaData->updateStageDuration();
}

std::vector<Scaling> OptimizerSingleStageMetaData::getDecisionVariableScalings() {
  // One Scaling per decision variable, in decision-variable order, built by makeScaling from the
  // parameter itself.
  std::vector<Scaling> scalings;
  scalings.reserve(decisionVariables.size());
  for (const auto& p : decisionVariables)
    scalings.push_back(makeScaling(*p));
  return scalings;
}

std::vector<Scaling> OptimizerSingleStageMetaData::sensitivityParameterScalings(
    const std::vector<int>& sensitivityIndices) {
  const std::vector<std::shared_ptr<Parameter>>& list =
      stageMetaData->getSensitivityParameterList();
  // Maps sensitivity indices to scalings position by position; a negative index or one past the
  // stage's list keeps the default Scaling. For example, indices {2, -1, 7} on a list of 5 give
  // parameter 2's scaling, then two defaults.
  std::vector<Scaling> scalings(sensitivityIndices.size());
  for (std::size_t c = 0; c < sensitivityIndices.size(); ++c) {
    const int s = sensitivityIndices[c];
    if (s >= 0 && static_cast<std::size_t>(s) < list.size())
      scalings[c] = makeScaling(*list[s]);
  }
  return scalings;
}

// ------------------------------------------------------------ nonlinear constraints

void OptimizerSingleStageMetaData::getNonLinearConstraintBounds(utils::Array<double>& lower,
                                                                utils::Array<double>& upper) {
  // Row i is constraint i, the same index it was registered under.
  for (unsigned i = 0; i < countOf(constraints.size(), lower.size); ++i)
    lower[i] = constraints[i].getLowerBound();
  for (unsigned i = 0; i < countOf(constraints.size(), upper.size); ++i)
    upper[i] = constraints[i].getUpperBound();
}

void OptimizerSingleStageMetaData::getScaledNonLinearConstraintBounds(utils::Array<double>& lower,
                                                                      utils::Array<double>& upper) {
  getNonLinearConstraintBounds(lower, upper);
  const std::vector<Scaling> scalings = getNonLinearConstraintScalings();
  scaleEntries(lower, scalings);
  scaleEntries(upper, scalings);
}

void OptimizerSingleStageMetaData::getNonLinearConstraintValues(utils::Array<double>& values) {
  // Only the constraint rows: the objective and what others registered on
  // the stage under higher derivative indices stay out, whatever the length
  // of the caller's array.
  const unsigned rows =
      countOf(static_cast<std::size_t>(dimensions.numNonLinearConstraints), values.size);
  // Each record holds the entries recorded at one time point, keyed by derivative index, and
  // derivative index r is constraint row r. For example, with 3 rows and a record whose
  // derivativeIndices are {1, 3}, values[1] is written and index 3 (the objective) is skipped.
  // Rows that no record holds keep whatever the caller's array already contained.
  for (const auto& entry : records()) {
    const TimePointData& record = entry.second;
    for (std::size_t k = 0; k < record.derivativeIndices.size(); ++k) {
      const unsigned r = record.derivativeIndices[k];
      if (r < rows)
        values[r] = record.values[static_cast<unsigned>(k)];
    }
  }
}

void OptimizerSingleStageMetaData::getScaledNonLinearConstraintValues(
    utils::Array<double>& values) {
  getNonLinearConstraintValues(values);
  scaleEntries(values, getNonLinearConstraintScalings());
}

std::vector<Scaling> OptimizerSingleStageMetaData::getNonLinearConstraintScalings() {
  // Constraint i's Scaling comes from its own lower and upper scalings, so row i of the values,
  // bounds and Jacobian all use the same factor.
  std::vector<Scaling> scalings;
  scalings.reserve(constraints.size());
  for (const StatePointConstraint& c : constraints)
    scalings.push_back(c.getScaling());
  return scalings;
}

void OptimizerSingleStageMetaData::getNonLinearConstraintJacobian(
    std::shared_ptr<CsTripletMatrix>& jacobian) {
  // Columns are the sensitivity indices of the decision variables, so column k of the block is
  // decision variable k.
  fillConstraintJacobianBlock(jacobian, decisionVariableIndices, records());
}

void OptimizerSingleStageMetaData::getScaledNonLinearConstraintJacobian(
    std::shared_ptr<CsTripletMatrix>& jacobian) {
  fillScaledConstraintJacobianBlock(jacobian, decisionVariableIndices);
}

void OptimizerSingleStageMetaData::fillScaledConstraintJacobianBlock(
    const std::shared_ptr<CsTripletMatrix>& jacobian, const std::vector<int>& columns) {
  // The entries are filled from this stage's records, then rows are scaled by constraint i's
  // scaling and columns by the scaling of the parameter behind each listed sensitivity index.
  fillConstraintJacobianBlock(jacobian, columns, records());
  scaleJacobianEntries(*jacobian, getNonLinearConstraintScalings(),
                       sensitivityParameterScalings(columns));
}

void OptimizerSingleStageMetaData::getConstantParameterJacobian(
    std::shared_ptr<CsTripletMatrix>& jacobian) {
  // Same rows as the nonlinear Jacobian, but the columns are the parameters that are not decision
  // variables; no scaling is applied.
  fillConstraintJacobianBlock(jacobian, constantParameterIndices, records());
}

// ------------------------------------------------------------ objective

double OptimizerSingleStageMetaData::getObjectiveValue() {
  double value = 0.0;
  // An unregistered objective has time-point index -1, and the cast turns it into a large key; the
  // lookup result is only used after the index is checked to be non-negative. A missing record or
  // entry leaves the raw value at 0 before the custom objective combines it.
  const auto found = records().find(static_cast<unsigned>(objective.getTimePointIndex()));
  if (objective.getTimePointIndex() >= 0 && found != records().end()) {
    const int k = findDerivativeIndex(found->second, objectiveRow);
    if (k >= 0)
      value = found->second.values[static_cast<unsigned>(k)];
  }
  return customObjective.evaluate(value, *stageMetaData);
}

double OptimizerSingleStageMetaData::getScaledObjectiveValue() {
  // The objective's scaling comes from the lower and upper scalings of the objective's own
  // constraint object.
  return scaleValue(getObjectiveScaling(), getObjectiveValue());
}

Scaling OptimizerSingleStageMetaData::getObjectiveScaling() {
  return objective.getScaling();
}

void OptimizerSingleStageMetaData::getNonLinObjDerivative(utils::Array<double>& gradient) {
  // 1. dJ/dp of every active parameter of the objective's record, written at
  //    the parameter's decision-variable index; parameters that are no
  //    decision variables have no entry.
  const unsigned size =
      countOf(static_cast<std::size_t>(dimensions.numDecisionVariables), gradient.size);
  // Zeroed first, so decision variables that are not active in the objective's record end with
  // gradient 0.
  std::fill(gradient.data, gradient.data + size, 0.0);
  const auto found = records().find(static_cast<unsigned>(objective.getTimePointIndex()));
  if (objective.getTimePointIndex() >= 0 && found != records().end()) {
    const TimePointData& record = found->second;
    const int k = findDerivativeIndex(record, objectiveRow);
    // Sensitivities are stored row by row, with n values per recorded entry, so entry k's row
    // starts at k * n. For example, with n = 4 and k = 2 the row is sensitivities[8..11]. The size
    // check skips records too short to hold that row.
    const unsigned n = static_cast<unsigned>(std::max(record.numActiveParameters, 0));
    if (k >= 0 && record.sensitivities.size >= (static_cast<unsigned>(k) + 1) * n) {
      for (unsigned j = 0; j < n && j < record.decisionVariableIndices.size(); ++j) {
        const int column = record.decisionVariableIndices[j];
        if (column >= 0 && static_cast<unsigned>(column) < size)
          gradient[static_cast<unsigned>(column)] =
              record.sensitivities[static_cast<unsigned>(k) * n + j];
      }
    }
  }
  // 2. The custom-objective terms (once the structures exist).
  if (!hasCustomObjective() || !dimensions.nonLinearJacobian)
    return;
  // The original objective factor is applied before the penalty terms are added, so it scales only
  // the integrated objective's gradient.
  customObjective.applyOriginalObjectiveFactor(gradient);
  // The state-penalty term receives the constraint count, the Jacobian structure and a callback
  // that fills the Jacobian from this stage's records.
  customObjective.addStatePenaltyGradient(
      gradient, *stageMetaData, dimensions.numNonLinearConstraints, *dimensions.nonLinearJacobian,
      [this](std::shared_ptr<CsTripletMatrix>& J) { getNonLinearConstraintJacobian(J); });
  customObjective.addGradient(gradient, *stageMetaData);
}

void OptimizerSingleStageMetaData::getScaledNonLinObjDerivative(utils::Array<double>& gradient) {
  getNonLinObjDerivative(gradient);
  // Columns take the decision variables' scalings, and the whole gradient takes the objective's
  // scaling.
  scaleGradientEntries(gradient, getDecisionVariableScalings(), getObjectiveScaling());
}

// ------------------------------------------------------------ multipliers

void OptimizerSingleStageMetaData::passAdjointWeights() {
  // The array is sized to hold every weight. For example, 3 constraints, objectiveRow 3 and a
  // foreign weight at index 5 give n = 6, and index 4 gets no assignment here.
  std::size_t n = std::max<std::size_t>(constraints.size(), objectiveRow) + 1;
  if (!foreignAdjointWeights.empty())
    n = std::max<std::size_t>(n, foreignAdjointWeights.rbegin()->first + std::size_t{1});
  utils::Array<double> weights(static_cast<unsigned>(n));
  for (unsigned i = 0; i < constraints.size(); ++i)
    weights[i] = constraints[i].getLagrangeMultiplier();
  // An objective that was never registered has no weight to pass.
  if (objective.getTimePointIndex() >= 0)
    weights[objectiveRow] = objective.getLagrangeMultiplier();
  // Foreign weights are written last, so they win over any own row at the same index.
  for (const auto& entry : foreignAdjointWeights)
    weights[entry.first] = entry.second;
  stageMetaData->setTimePointAdjointContributions(weights);
}

void OptimizerSingleStageMetaData::setForeignAdjointWeight(unsigned derivativeIndex,
                                                           double weight) {
  // Only stored; it reaches the stage at the next setLagrangeMultipliers or setObjectiveFactor,
  // both of which call passAdjointWeights.
  foreignAdjointWeights[derivativeIndex] = weight;
}

void OptimizerSingleStageMetaData::setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                                          const utils::Array<double>& linear) {
  // Nonlinear multipliers become the constraints' adjoint weights; linear multipliers are only
  // stored, since the linear constraint is not integrated.
  for (unsigned i = 0; i < countOf(constraints.size(), nonLinear.size); ++i)
    constraints[i].setLagrangeMultiplier(nonLinear[i]);
  for (unsigned i = 0; i < countOf(linearMultipliers.size(), linear.size); ++i)
    linearMultipliers[i] = linear[i];
  passAdjointWeights();
}

void OptimizerSingleStageMetaData::getLagrangeMultipliers(utils::Array<double>& nonLinear,
                                                          utils::Array<double>& linear) {
  for (unsigned i = 0; i < countOf(constraints.size(), nonLinear.size); ++i)
    nonLinear[i] = constraints[i].getLagrangeMultiplier();
  for (unsigned i = 0; i < countOf(linearMultipliers.size(), linear.size); ++i)
    linear[i] = linearMultipliers[i];
}

void OptimizerSingleStageMetaData::setDecisionVariableMultipliers(
    const utils::Array<double>& multipliers) {
  // Stored on the parameters only; these multipliers are not passed to the stage as adjoint
  // weights.
  for (unsigned k = 0; k < countOf(decisionVariables.size(), multipliers.size); ++k)
    decisionVariables[k]->setLagrangeMultiplier(multipliers[k]);
}

void OptimizerSingleStageMetaData::setObjectiveFactor(double factor) {
  // The objective factor is the objective's multiplier, so passing the weights makes the next
  // reverse sweep weight the objective by it.
  objective.setLagrangeMultiplier(factor);
  passAdjointWeights();
}

// ------------------------------------------------------------ linear constraint

double OptimizerSingleStageMetaData::fixedDurationSum() {
  std::vector<std::shared_ptr<DurationParameter>> durations;
  stageMetaData->getIntervalDurationParameters(durations);
  // Only durations that are not decision variables count; the free ones are the variables of the
  // linear constraint.
  double sum = 0.0;
  for (const auto& d : durations)
    if (!d->getIsDecisionVariable())
      sum += d->getValue();
  return sum;
}

void OptimizerSingleStageMetaData::getLinearConstraintBounds(utils::Array<double>& lower,
                                                             utils::Array<double>& upper) {
  if (dimensions.numLinearConstraints == 0)
    return;
  // The stage-duration bounds are shifted by F, so they bound the sum of the free durations. For
  // example, bounds [10, 20] with fixed durations 3 and 4 give F = 7 and bounds [3, 13]. Nothing
  // is written when the stage has no linear constraint.
  const double fixed = fixedDurationSum();
  const std::shared_ptr<DurationParameter> stageDuration =
      stageMetaData->getStageDurationParameter();
  if (lower.size > 0)
    lower[0] = stageDuration->getLowerBound() - fixed;
  if (upper.size > 0)
    upper[0] = stageDuration->getUpperBound() - fixed;
}

void OptimizerSingleStageMetaData::getLinearConstraintValues(utils::Array<double>& values) {
  if (dimensions.numLinearConstraints == 0 || values.size == 0)
    return;
  // Stage duration minus F; for example, a duration of 12 with F = 7 gives 5.
  values[0] = stageMetaData->getStageDuration() - fixedDurationSum();
}

// ------------------------------------------------------------ outputs

TevoOutput::OptimizerStageOutput OptimizerSingleStageMetaData::getStageOutput() {
  // 1.-2.
  TevoOutput::OptimizerStageOutput output;
  const std::shared_ptr<GenericEso> model = stageMetaData->getGenericEso();
  const std::vector<double> grid = stageMetaData->getNormalizedStageGrid();

  // 3. Each constraint at the stage-grid point its registration matched.
  output.nonlinearConstraints.reserve(constraints.size());
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const StatePointConstraint& c = constraints[i];
    TevoOutput::ConstraintOutput entry = c.getOutput(model);
    // The output time is the stage-grid point at the registered time-point index, not the
    // constraint's stored time. For example, grid {0, 0.5, 1} and index 1 give 0.5.
    const int t = c.getTimePointIndex();
    if (t >= 0 && static_cast<std::size_t>(t) < grid.size())
      entry.time = grid[t];
    const auto found = records().find(static_cast<unsigned>(t));
    if (t >= 0 && found != records().end()) {
      // The entry is found by derivative index i, the constraint's row; if it is not recorded, the
      // value from getOutput stays.
      const int k = findDerivativeIndex(found->second, static_cast<unsigned>(i));
      if (k >= 0)
        entry.value = found->second.values[static_cast<unsigned>(k)];
    }
    output.nonlinearConstraints.push_back(std::move(entry));
  }

  // 4. The objective keeps its stored time.
  output.objective = objective.getOutput(model);
  // The objective's value includes the custom-objective terms, because getObjectiveValue combines
  // them.
  output.objective.value = getObjectiveValue();

  // 5. One record per surrogate penalty function (once the structures
  //    exist).
  if (!dimensions.nonLinearJacobian)
    return output;
  // Needs the Jacobian structure, which exists only after initialize; before that the output has
  // no custom-objective entries.
  const std::vector<CustomObjectiveTerm> terms = customObjective.getOutputs(
      *stageMetaData, dimensions.numNonLinearConstraints, *dimensions.nonLinearJacobian,
      decisionVariableIndices,
      [this](std::shared_ptr<CsTripletMatrix>& J) { getNonLinearConstraintJacobian(J); });
  std::vector<int> parameterIndices;
  // Column k of each term's sensitivity maps to the k-th parameter index of the last record, the
  // one with the highest time-point index.
  if (!records().empty())
    parameterIndices = records().rbegin()->second.parameterIndices;
  for (const CustomObjectiveTerm& term : terms) {
    TevoOutput::CustomObjectiveOutput entry;
    entry.name = term.name;
    entry.value = term.value;
    for (std::size_t k = 0; k < parameterIndices.size(); ++k)
      entry.firstSensitivity.mapParamsCols[static_cast<int>(k)] = parameterIndices[k];
    // Each term is a single row named after the term, holding its gradient.
    entry.firstSensitivity.mapConstrRows[term.name] = 0;
    entry.firstSensitivity.values.push_back(term.gradient);
    output.customObjectives.push_back(std::move(entry));
  }
  // 6. A single stage has no linear-constraint output.
  return output;
}

std::vector<TevoOutput::StageOutput> OptimizerSingleStageMetaData::getStageOutputs() {
  std::vector<TevoOutput::StageOutput> stageOutputs = stageMetaData->getStageOutputs();
  TevoOutput::StageOutput output;
  // The integrator's first stage output is reused when present, otherwise a default one; the
  // optimizer part is attached, and a single-element vector is returned.
  if (!stageOutputs.empty())
    output = std::move(stageOutputs.front());
  output.optimizer = getStageOutput();
  return {output};
}
