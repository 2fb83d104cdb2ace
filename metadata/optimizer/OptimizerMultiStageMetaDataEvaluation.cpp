// What the multi-stage optimizer metadata reads from the last integration of
// the chain: the stages' blocks with running offsets, the rows across
// stages, the assembled Jacobians and gradient, multipliers and outputs.

#include <algorithm>

#include "core/ArrayView.hpp"
#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "metadata/optimizer/OptimizerMultiStageMetaData.hpp"
#include "metadata/optimizer/OptimizerScaling.hpp"

namespace {

// The block [offset, offset + length) of `array`, clipped to its size.
utils::Array<double>& blockOf(utils::ArrayView& view, utils::Array<double>& array, int offset,
                              int length) {
  // Negative offsets and lengths count as 0, and the block is cut to what the array holds. For
  // example, with array.size 10, offset 8 and length 5, first is 8 and size is min(5, 10 - 8) = 2.
  // The result comes from view, built from a pointer into array's data at first, so callers keep
  // one view per block that is passed in the same call (l and u, n and l).
  const unsigned first = std::min(static_cast<unsigned>(std::max(offset, 0)), array.size);
  const unsigned size = std::min(static_cast<unsigned>(std::max(length, 0)), array.size - first);
  return view.over(array.data + first, size);
}

// Serves read-only inputs with the same clipping by casting const away; callers hand the result
// only to const parameters of the stages.
const utils::Array<double>& blockOf(utils::ArrayView& view, const utils::Array<double>& array,
                                    int offset, int length) {
  return blockOf(view, const_cast<utils::Array<double>&>(array), offset, length);
}

}  // namespace

// ------------------------------------------------------------ decision variables

void OptimizerMultiStageMetaData::getDecisionVariableBounds(utils::Array<double>& lower,
                                                            utils::Array<double>& upper) {
  // Stage i fills its slice [decisionOffsets[i], decisionOffsets[i + 1]). With stages of 3 and 2
  // decision variables the offsets are {0, 3, 5}, so stage 1 writes entries 3 and 4.
  utils::ArrayView l, u;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const int n = decisionOffsets[i + 1] - decisionOffsets[i];
    stages[i]->getDecisionVariableBounds(blockOf(l, lower, decisionOffsets[i], n),
                                         blockOf(u, upper, decisionOffsets[i], n));
  }
}

void OptimizerMultiStageMetaData::getScaledDecisionVariableBounds(utils::Array<double>& lower,
                                                                  utils::Array<double>& upper) {
  // The plain bounds are assembled first and then scaled once, entry by entry, with the
  // concatenated per-stage scalings, whose order matches decisionOffsets.
  getDecisionVariableBounds(lower, upper);
  const std::vector<Scaling> scalings = getDecisionVariableScalings();
  scaleEntries(lower, scalings);
  scaleEntries(upper, scalings);
}

// Each stage writes its own values into its slice; an output array shorter than the total gets
// shorter or empty slices for the trailing stages.
void OptimizerMultiStageMetaData::getDecisionVariableValues(utils::Array<double>& values) {
  utils::ArrayView v;
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->getDecisionVariableValues(
        blockOf(v, values, decisionOffsets[i], decisionOffsets[i + 1] - decisionOffsets[i]));
}

void OptimizerMultiStageMetaData::getScaledDecisionVariableValues(utils::Array<double>& values) {
  getDecisionVariableValues(values);
  scaleEntries(values, getDecisionVariableScalings());
}

// Each stage gets its slice of the global vector; a short input is clipped, so the trailing stages
// may see a shorter or empty block.
void OptimizerMultiStageMetaData::setDecisionVariableValues(const utils::Array<double>& values) {
  utils::ArrayView v;
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->setDecisionVariableValues(
        blockOf(v, values, decisionOffsets[i], decisionOffsets[i + 1] - decisionOffsets[i]));
}

// Unlike the scaled getters, which scale after assembly, the scaled slices go straight to the
// stages, and each stage takes its slice as scaled.
void OptimizerMultiStageMetaData::setScaledDecisionVariableValues(
    const utils::Array<double>& values) {
  utils::ArrayView v;
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->setScaledDecisionVariableValues(
        blockOf(v, values, decisionOffsets[i], decisionOffsets[i + 1] - decisionOffsets[i]));
}

// Stage order, so entry g is the scaling of global decision variable g; the reserve is only a
// capacity hint.
std::vector<Scaling> OptimizerMultiStageMetaData::getDecisionVariableScalings() {
  std::vector<Scaling> scalings;
  scalings.reserve(static_cast<std::size_t>(dimensions.numDecisionVariables));
  for (const auto& stage : stages) {
    const std::vector<Scaling> own = stage->getDecisionVariableScalings();
    scalings.insert(scalings.end(), own.begin(), own.end());
  }
  return scalings;
}

// The bound multipliers are split by the same decision-variable offsets as the values.
void OptimizerMultiStageMetaData::setDecisionVariableMultipliers(
    const utils::Array<double>& multipliers) {
  utils::ArrayView v;
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->setDecisionVariableMultipliers(
        blockOf(v, multipliers, decisionOffsets[i], decisionOffsets[i + 1] - decisionOffsets[i]));
}

// ------------------------------------------------------------ nonlinear constraints

void OptimizerMultiStageMetaData::getNonLinearConstraintBounds(utils::Array<double>& lower,
                                                               utils::Array<double>& upper) {
  // Stage i's rows sit at [rowOffsets[i], rowOffsets[i + 1]); rowOffsets.back() is the total
  // number of stage rows.
  utils::ArrayView l, u;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const int n = rowOffsets[i + 1] - rowOffsets[i];
    stages[i]->getNonLinearConstraintBounds(blockOf(l, lower, rowOffsets[i], n),
                                            blockOf(u, upper, rowOffsets[i], n));
  }
  // Multiple-shooting row k comes after all stage rows, at rowOffsets.back() + k. With stage rows
  // 4 and 6, rowOffsets is {0, 4, 10} and constraint 1 lands on row 11. Rows past the output size
  // are skipped.
  for (std::size_t k = 0; k < multipleShootingConstraints.size(); ++k) {
    const unsigned row = static_cast<unsigned>(rowOffsets.back()) + static_cast<unsigned>(k);
    if (row < lower.size)
      lower[row] = multipleShootingConstraints[k]->getLowerBound();
    if (row < upper.size)
      upper[row] = multipleShootingConstraints[k]->getUpperBound();
  }
}

void OptimizerMultiStageMetaData::getScaledNonLinearConstraintBounds(utils::Array<double>& lower,
                                                                     utils::Array<double>& upper) {
  getNonLinearConstraintBounds(lower, upper);
  // The list holds one entry per stage row and one default entry per multiple-shooting row, so it
  // lines up with the bounds row by row.
  const std::vector<Scaling> scalings = getNonLinearConstraintScalings();
  scaleEntries(lower, scalings);
  scaleEntries(upper, scalings);
}

void OptimizerMultiStageMetaData::getNonLinearConstraintValues(utils::Array<double>& values) {
  utils::ArrayView v;
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->getNonLinearConstraintValues(
        blockOf(v, values, rowOffsets[i], rowOffsets[i + 1] - rowOffsets[i]));
  // Each multiple-shooting row's value is computed by the constraint from the stages, at the same
  // row as its bounds.
  for (std::size_t k = 0; k < multipleShootingConstraints.size(); ++k) {
    const unsigned row = static_cast<unsigned>(rowOffsets.back()) + static_cast<unsigned>(k);
    if (row < values.size)
      values[row] = multipleShootingConstraints[k]->getValue(stages);
  }
}

void OptimizerMultiStageMetaData::getScaledNonLinearConstraintValues(
    utils::Array<double>& values) {
  getNonLinearConstraintValues(values);
  scaleEntries(values, getNonLinearConstraintScalings());
}

std::vector<Scaling> OptimizerMultiStageMetaData::getNonLinearConstraintScalings() {
  std::vector<Scaling> scalings;
  scalings.reserve(static_cast<std::size_t>(dimensions.numNonLinearConstraints));
  for (const auto& stage : stages) {
    const std::vector<Scaling> own = stage->getNonLinearConstraintScalings();
    scalings.insert(scalings.end(), own.begin(), own.end());
  }
  // resize appends value-initialized Scaling entries, one per multiple-shooting row, so the list
  // is as long as the nonlinear rows.
  scalings.resize(scalings.size() + multipleShootingConstraints.size());
  return scalings;
}

// ------------------------------------------------------------ Jacobians

void OptimizerMultiStageMetaData::addStageJacobianBlock(
    const std::shared_ptr<CsTripletMatrix>& jacobian, unsigned stage, bool constantParameters) {
  // The stage's own Jacobian structure is reused: the stage writes its values into it, and then it
  // is copied into the global matrix.
  OptimizerSingleStageMetaData& s = *stages[stage];
  const OptimizerDimensions& d = s.getDimensions();
  // The stage's own structure serves as the block's value container.
  std::shared_ptr<CsTripletMatrix> block =
      constantParameters ? d.constantParameterJacobian : d.nonLinearJacobian;
  // A stage without a structure, without a matrix or without nonzeroes adds nothing.
  if (!block || block->matrix == nullptr || block->getNumNonZeroes() == 0)
    return;
  if (constantParameters)
    s.getConstantParameterJacobian(block);
  else
    s.getNonLinearConstraintJacobian(block);
  // Rows start at the stage's first global row; columns start at its first decision variable or
  // constant parameter.
  jacobian->addBlock(block, rowOffsets[stage],
                     constantParameters ? constantOffsets[stage] : decisionOffsets[stage]);
}

void OptimizerMultiStageMetaData::addCrossStageJacobianBlock(
    const std::shared_ptr<CsTripletMatrix>& jacobian, unsigned stage, bool constantParameters) {
  // The block is null for stages whose incoming mapping carries no states, and then nothing is
  // added.
  const std::shared_ptr<SortedCsTripletMatrix>& block =
      constantParameters ? crossStageConstantBlocks[stage] : crossStageBlocks[stage];
  if (!block)
    return;
  // The stacked indices of the earlier stages' columns; the chain's records
  // of stage j hold the sensitivities with respect to them.
  std::vector<int> columns;
  // The stacked indices of the first `stage` stages; since global numbering runs stage by stage,
  // these are global columns 0 .. offset of stage j - 1.
  if (constantParameters)
    getConstantParameterIndices(columns, stage);
  else
    getDecisionVariableIndices(columns, stage);
  // The values come from the chain's records for stage j, picked out by those stacked columns.
  fillConstraintJacobianBlock(block, columns, integratorMetaData->getTimePointDataView()[stage]);
  // Column offset 0 because the earlier stages' columns open the global numbering.
  jacobian->addBlock(block, rowOffsets[stage], 0);
}

void OptimizerMultiStageMetaData::assembleJacobian(const std::shared_ptr<CsTripletMatrix>& jacobian,
                                                   bool constantParameters) {
  // 1.
  cs_di* m = jacobian->matrix;
  // Throws when the target has no matrix; the values are then zeroed so that entries not written
  // in this pass, such as those of skipped blocks, hold no values from an earlier call.
  if (m == nullptr)
    throw MatrixNotInitializedException();
  if (m->x != nullptr)
    std::fill(m->x, m->x + m->nz, 0.0);
  // 2. Stage rows.
  for (unsigned j = 0; j < stages.size(); ++j) {
    // The cross-stage block covers columns [0, offset of stage j) and the own block starts at the
    // offset of stage j, so the two never share a column.
    addCrossStageJacobianBlock(jacobian, j, constantParameters);
    addStageJacobianBlock(jacobian, j, constantParameters);
  }
  // 3. Multiple-shooting rows, over the columns of the stacked indices of
  //    all stages' decision variables (constant parameters).
  const std::vector<int>& columnOfStacked =
      constantParameters ? constantOfStacked : decisionOfStacked;
  // Constraint k fills row rowOffsets.back() + k, the same row as its bounds and value.
  for (std::size_t k = 0; k < multipleShootingConstraints.size(); ++k)
    multipleShootingConstraints[k]->getJacobianValuesByStackedColumn(
        stages, jacobian, columnOfStacked, rowOffsets.back() + static_cast<int>(k));
}

void OptimizerMultiStageMetaData::getNonLinearConstraintJacobian(
    std::shared_ptr<CsTripletMatrix>& jacobian) {
  // Shares one assembly with the scaled form; only the constant-parameter Jacobian has no scaled
  // variant here.
  assembleJacobian(jacobian, false);
}

void OptimizerMultiStageMetaData::getScaledNonLinearConstraintJacobian(
    std::shared_ptr<CsTripletMatrix>& jacobian) {
  // The plain matrix is scaled once afterwards, rows by the constraint scalings and columns by the
  // decision-variable scalings.
  assembleJacobian(jacobian, false);
  scaleJacobianEntries(*jacobian, getNonLinearConstraintScalings(), getDecisionVariableScalings());
}

void OptimizerMultiStageMetaData::getConstantParameterJacobian(
    std::shared_ptr<CsTripletMatrix>& jacobian) {
  assembleJacobian(jacobian, true);
}

// ------------------------------------------------------------ objective

double OptimizerMultiStageMetaData::getObjectiveValue() {
  // Only stages flagged in treatObjective add; with no flagged stage the objective is 0.
  double sum = 0.0;
  for (std::size_t i = 0; i < stages.size(); ++i)
    if (treatObjective[i])
      sum += stages[i]->getObjectiveValue();
  return sum;
}

double OptimizerMultiStageMetaData::getScaledObjectiveValue() {
  // One scaling for the whole sum, chosen by the constructor from the counted stages.
  return scaleValue(objectiveScaling, getObjectiveValue());
}

Scaling OptimizerMultiStageMetaData::getObjectiveScaling() {
  return objectiveScaling;
}

void OptimizerMultiStageMetaData::addCrossStageObjectiveGradient(unsigned stage,
                                                                 utils::Array<double>& gradient) {
  // The objective's entry in the chain's record of stage j at the
  // objective's time point holds its derivatives with respect to the
  // earlier stages' parameters (stacked indices).
  OptimizerSingleStageMetaData& s = *stages[stage];
  // The objective's entry is looked up in the chain's record of this stage at the objective's time
  // point; a negative time point or a missing record adds nothing.
  const int timePoint = s.getObjective().getTimePointIndex();
  const std::map<unsigned, TimePointData>& records =
      integratorMetaData->getTimePointDataView()[stage];
  const auto found = records.find(static_cast<unsigned>(timePoint));
  if (timePoint < 0 || found == records.end())
    return;
  const TimePointData& record = found->second;
  // k is the position of the objective's derivative index in the record; if it is absent, nothing
  // is added.
  const int k = findDerivativeIndex(record, s.getObjectiveDerivativeIndex());
  const unsigned n = static_cast<unsigned>(std::max(record.numActiveParameters, 0));
  if (k < 0)
    return;
  // Row k of the sensitivities spans entries k*n .. k*n + n - 1. For n = 5 and k = 2 the record
  // needs at least 15 entries, otherwise it throws.
  if (record.sensitivities.size < (static_cast<unsigned>(k) + 1) * n)
    throw MissingOutputException();
  // With a custom objective the stage's original objective factor weights these derivatives;
  // otherwise they are taken as they are.
  const double factor = s.hasCustomObjective() ? s.getOriginalObjectiveFactor() : 1.0;
  for (unsigned i = 0; i < n && i < record.parameterIndices.size(); ++i) {
    const int stacked = record.parameterIndices[i];
    // Only the parameters of earlier stages, whose stacked indices lie below
    // stackedOffsets[stage], are added; the stage's own columns come from its own gradient in
    // getNonLinObjDerivative.
    if (stacked < 0 || stacked >= stackedOffsets[stage])
      continue;
    // Constant parameters map to -1 and are skipped, as are columns beyond the gradient.
    const int column = decisionOfStacked[static_cast<std::size_t>(stacked)];
    if (column >= 0 && static_cast<unsigned>(column) < gradient.size)
      gradient[static_cast<unsigned>(column)] +=
          factor * record.sensitivities[static_cast<unsigned>(k) * n + i];
  }
}

void OptimizerMultiStageMetaData::getNonLinObjDerivative(utils::Array<double>& gradient) {
  // 1.
  const unsigned size =
      std::min(static_cast<unsigned>(dimensions.numDecisionVariables), gradient.size);
  std::fill(gradient.data, gradient.data + size, 0.0);
  // 2. Every stage whose objective counts: its own block, then the
  //    derivatives with respect to the stages before it.
  for (unsigned j = 0; j < stages.size(); ++j) {
    if (!treatObjective[j])
      continue;
    // A per-stage buffer is reused on every call; its size decides how many entries the stage
    // contributes.
    utils::Array<double>& own = stageGradients[j];
    stages[j]->getNonLinObjDerivative(own);
    for (unsigned k = 0; k < own.size; ++k) {
      // Stage-local entry k goes to global column decisionOffsets[j] + k; with an offset of 3 and
      // two entries these are columns 3 and 4.
      const unsigned column = static_cast<unsigned>(decisionOffsets[j]) + k;
      if (column < size)
        gradient[column] += own[k];
    }
    // Only stages whose incoming mapping carries states have derivatives with respect to earlier
    // stages.
    if (hasCrossStageBlock(j))
      addCrossStageObjectiveGradient(j, gradient);
  }
}

void OptimizerMultiStageMetaData::getScaledNonLinObjDerivative(utils::Array<double>& gradient) {
  getNonLinObjDerivative(gradient);
  // The plain gradient is scaled per column with the decision-variable scalings and, as a whole,
  // with the objective scaling.
  scaleGradientEntries(gradient, getDecisionVariableScalings(), objectiveScaling);
}

// ------------------------------------------------------------ multipliers

void OptimizerMultiStageMetaData::passMultipleShootingWeights() {
  // Each constraint's adjoint weight goes to the stage named by its stage index, under the
  // constraint's derivative index.
  for (const auto& c : multipleShootingConstraints)
    stages[static_cast<std::size_t>(c->getStageIndex())]->setForeignAdjointWeight(
        c->getDerivativeIndex(), c->getAdjointWeight());
}

void OptimizerMultiStageMetaData::setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                                         const utils::Array<double>& linear) {
  // 1. The rows across stages: stored, and the multiple-shooting weights to
  //    their stages before the stages hand their weights on.
  for (std::size_t k = 0; k < multipleShootingConstraints.size(); ++k) {
    const unsigned row = static_cast<unsigned>(rowOffsets.back()) + static_cast<unsigned>(k);
    if (row < nonLinear.size)
      multipleShootingConstraints[k]->setLagrangeMultiplier(nonLinear[row]);
  }
  passMultipleShootingWeights();
  // The rows past the stages' linear rows (the total-duration row) are stored in order; the stored
  // list's length decides how many are read.
  for (std::size_t k = 0; k < additionalLinearMultipliers.size(); ++k) {
    const unsigned row = static_cast<unsigned>(linearRowOffsets.back()) + static_cast<unsigned>(k);
    if (row < linear.size)
      additionalLinearMultipliers[k] = linear[row];
  }
  // 2. The stages' blocks.
  utils::ArrayView n, l;
  // Each stage gets its own nonlinear and linear slices, split by the same offsets as the values.
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->setLagrangeMultipliers(
        blockOf(n, nonLinear, rowOffsets[i], rowOffsets[i + 1] - rowOffsets[i]),
        blockOf(l, linear, linearRowOffsets[i], linearRowOffsets[i + 1] - linearRowOffsets[i]));
}

void OptimizerMultiStageMetaData::getLagrangeMultipliers(utils::Array<double>& nonLinear,
                                                         utils::Array<double>& linear) {
  utils::ArrayView n, l;
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->getLagrangeMultipliers(
        blockOf(n, nonLinear, rowOffsets[i], rowOffsets[i + 1] - rowOffsets[i]),
        blockOf(l, linear, linearRowOffsets[i], linearRowOffsets[i + 1] - linearRowOffsets[i]));
  // The rows across stages come from the same stores that setLagrangeMultipliers fills, at the
  // same rows.
  for (std::size_t k = 0; k < multipleShootingConstraints.size(); ++k) {
    const unsigned row = static_cast<unsigned>(rowOffsets.back()) + static_cast<unsigned>(k);
    if (row < nonLinear.size)
      nonLinear[row] = multipleShootingConstraints[k]->getLagrangeMultiplier();
  }
  for (std::size_t k = 0; k < additionalLinearMultipliers.size(); ++k) {
    const unsigned row = static_cast<unsigned>(linearRowOffsets.back()) + static_cast<unsigned>(k);
    if (row < linear.size)
      linear[row] = additionalLinearMultipliers[k];
  }
}

// Stages that don't count get 0, in line with the flags that getObjectiveValue and
// getNonLinObjDerivative use.
void OptimizerMultiStageMetaData::setObjectiveFactor(double factor) {
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->setObjectiveFactor(treatObjective[i] ? factor : 0.0);
}

// ------------------------------------------------------------ linear constraints

void OptimizerMultiStageMetaData::getLinearConstraintValues(utils::Array<double>& values) {
  utils::ArrayView v;
  for (std::size_t i = 0; i < stages.size(); ++i)
    stages[i]->getLinearConstraintValues(blockOf(
        v, values, linearRowOffsets[i], linearRowOffsets[i + 1] - linearRowOffsets[i]));
  // The total-duration row comes after all stage rows. Offset is taken from both value and bounds:
  // total 100, offset 30 and bounds [90, 120] give value 70 against [60, 90].
  const unsigned row = static_cast<unsigned>(linearRowOffsets.back());
  if (hasTotalDurationConstraint && row < values.size)
    values[row] = integratorMetaData->getTotalDuration() - totalDurationOffset;
}

void OptimizerMultiStageMetaData::getLinearConstraintBounds(utils::Array<double>& lower,
                                                            utils::Array<double>& upper) {
  utils::ArrayView l, u;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const int n = linearRowOffsets[i + 1] - linearRowOffsets[i];
    stages[i]->getLinearConstraintBounds(blockOf(l, lower, linearRowOffsets[i], n),
                                         blockOf(u, upper, linearRowOffsets[i], n));
  }
  // Without the total-duration constraint only the stages' rows are written.
  if (!hasTotalDurationConstraint)
    return;
  const unsigned row = static_cast<unsigned>(linearRowOffsets.back());
  if (row < lower.size)
    lower[row] = totalDurationLowerBound - totalDurationOffset;
  if (row < upper.size)
    upper[row] = totalDurationUpperBound - totalDurationOffset;
}

// ------------------------------------------------------------ outputs

std::optional<JoinRow> OptimizerMultiStageMetaData::getJoinRow(unsigned row) {
  // Rows below rowOffsets.back() belong to stages and have no join. With 10 stage rows and two
  // constraints, rows 10 and 11 give joins and row 12 gives none.
  if (rowOffsets.empty() || row < static_cast<unsigned>(rowOffsets.back()))
    return std::nullopt;
  const std::size_t k = row - static_cast<unsigned>(rowOffsets.back());
  if (k >= multipleShootingConstraints.size())
    return std::nullopt;
  const MultipleShootingConstraint& join = *multipleShootingConstraints[k];
  JoinRow joined;
  // A negative stage index is taken as boundary 0.
  joined.boundary = static_cast<std::size_t>(std::max(join.getStageIndex(), 0));
  joined.endEsoIndex = join.getEsoIndex();
  // The start index is set only when the constraint has an initial-value parameter.
  if (join.getInitialValueParameter())
    joined.startEsoIndex = join.getInitialValueParameter()->getEsoIndex();
  return joined;
}

std::vector<TevoOutput::StageOutput> OptimizerMultiStageMetaData::getStageOutputs() {
  // The integrator's per-stage outputs come first; the optimizer part is filled in for as many
  // entries as both lists share.
  std::vector<TevoOutput::StageOutput> outputs = integratorMetaData->getStageOutputs();
  for (std::size_t i = 0; i < outputs.size() && i < stages.size(); ++i)
    outputs[i].optimizer = stages[i]->getStageOutput();
  return outputs;
}
