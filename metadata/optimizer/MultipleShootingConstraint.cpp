/*
 * Implements the multiple-shooting continuity row x0(k + 1) - x(k, end) and the column bookkeeping
 * of a stage chain. stageColumnOffsets prefix-sums the stage dimensions; registerWithStages must
 * run first, because it registers x(k, end) with stage k, keeps the time point, derivative index
 * and boundary columns, and sets the column offset. getValue and both Jacobian writers then find
 * x(k, end) in stage k's record through endRecord, and the writers share writeJacobianRow,
 * differing only in how a stacked index is turned into a column.
 */
#include "metadata/optimizer/MultipleShootingConstraint.hpp"

#include <algorithm>
#include <string>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"

namespace {

// Names the boundary in the error messages below.
std::string boundaryText(int k) {
  return "the multiple-shooting constraint between stage " + std::to_string(k) + " and stage " +
         std::to_string(k + 1);
}

}  // namespace

StageColumnOffsets stageColumnOffsets(const OptimizerStageList& stages) {
  StageColumnOffsets offsets;
  offsets.decision.assign(stages.size() + 1, 0);
  offsets.constant.assign(stages.size() + 1, 0);
  offsets.stacked.assign(stages.size() + 1, 0);
  // Prefix sums, one entry per stage plus the totals: stages with (3 decision, 1 constant) and (2,
  // 0) give decision {0, 3, 5}, constant {0, 1, 1}, stacked {0, 4, 6}.
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const OptimizerDimensions& d = stages[i]->getDimensions();
    offsets.decision[i + 1] = offsets.decision[i] + d.numDecisionVariables;
    offsets.constant[i + 1] = offsets.constant[i] + d.numConstantParameters;
    offsets.stacked[i + 1] = offsets.stacked[i] + d.numDecisionVariables + d.numConstantParameters;
  }
  return offsets;
}

std::vector<int> stackedColumnOffsets(const OptimizerStageList& stages) {
  return stageColumnOffsets(stages).stacked;
}

MultipleShootingConstraint::MultipleShootingConstraint() {
  // Time 1.0 is the normalised stage end, where x(k, end) is read.
  setTime(1.0);
  setLowerBound(0.0);
  setUpperBound(0.0);
}

void MultipleShootingConstraint::setInitialValueParameter(
    std::shared_ptr<InitialValueParameter> parameter) {
  initialValueParameter = std::move(parameter);
}

MultipleShootingConstraint::BoundaryColumns MultipleShootingConstraint::boundaryColumns(
    const StageColumnOffsets& offsets, std::size_t k) {
  BoundaryColumns columns;
  columns.firstDecision = offsets.decision[k];
  columns.nextDecision = offsets.decision[k + 1];
  columns.firstConstant = offsets.constant[k];
  columns.firstStacked = offsets.stacked[k];
  columns.nextStacked = offsets.stacked[k + 1];
  // Reads entry k + 2, so offsets must cover stage k + 1; registerWithStages checks that before
  // calling this. With the offsets {0, 4, 6} and k = 0: firstStacked 0, nextStacked 4, endStacked
  // 6.
  columns.endStacked = offsets.stacked[k + 2];
  return columns;
}

MultipleShootingConstraint::BoundaryColumns MultipleShootingConstraint::boundaryColumns(
    const OptimizerStageList& stages) const {
  // After registration the kept columns are returned; before it they are recounted from the stages
  // on each call.
  if (registered)
    return registeredColumns;
  return boundaryColumns(stageColumnOffsets(stages), static_cast<std::size_t>(stageIndex));
}

void MultipleShootingConstraint::registerWithStages(const OptimizerStageList& stages,
                                                    unsigned index) {
  registerWithStages(stages, index, stageColumnOffsets(stages));
}

void MultipleShootingConstraint::registerWithStages(const OptimizerStageList& stages,
                                                    unsigned index,
                                                    const StageColumnOffsets& offsets) {
  // Boundary k needs stage k and stage k + 1; a chain of one stage, or k at the last stage, is
  // rejected.
  if (stageIndex < 0 || static_cast<std::size_t>(stageIndex) + 1 >= stages.size()) {
    throw MetaDataException(boundaryText(stageIndex) + " needs both stages, but the problem has " +
                            std::to_string(stages.size()) + ".");
  }
  OptimizerSingleStageMetaData& stage = *stages[static_cast<std::size_t>(stageIndex)];
  // The registration carries the adjoint weight of x(k, end), which enters
  // the constraint with the sign -1.
  StatePointConstraint registration(*this);
  registration.setLagrangeMultiplier(getAdjointWeight());
  // The time point index the stage returns is what endRecord later looks up in its records.
  setTimePointIndex(stage.registerConstraint(registration, index));
  // The same weight is handed to the stage under the derivative index as well.
  stage.setForeignAdjointWeight(index, getAdjointWeight());
  derivativeIndex = index;
  registeredColumns = boundaryColumns(offsets, static_cast<std::size_t>(stageIndex));
  registered = true;
  // Stage k + 1's first stacked column, so columnOffset plus the initial value's sensitivity index
  // is that parameter's stacked column.
  columnOffset = registeredColumns.nextStacked;
}

const TimePointData& MultipleShootingConstraint::endRecord(const OptimizerStageList& stages,
                                                           unsigned& position) const {
  const std::map<unsigned, TimePointData>& records =
      stages[static_cast<std::size_t>(stageIndex)]->getTimePointDataView();
  const auto found = records.find(static_cast<unsigned>(getTimePointIndex()));
  // Both a record at the kept time point and the variable under the kept derivative index must
  // exist; -1 covers either being absent.
  const int q = found == records.end() ? -1 : findDerivativeIndex(found->second, derivativeIndex);
  if (q < 0 || !initialValueParameter) {
    throw MetaDataException(boundaryText(stageIndex) +
                            " was not registered with its stages before it was evaluated.");
  }
  position = static_cast<unsigned>(q);
  return found->second;
}

double MultipleShootingConstraint::getValue(const OptimizerStageList& stages) {
  unsigned q = 0;
  const TimePointData& record = endRecord(stages, q);
  // c = x0(k + 1) - x(k, end); zero when the stages join continuously.
  return initialValueParameter->getValue() - record.values[q];
}

template <class Position>
void MultipleShootingConstraint::writeJacobianRow(const TimePointData& record, unsigned q,
                                                  int firstStacked, CsTripletMatrix& jacobian,
                                                  int row, const Position& position) {
  // -dx(k, end)/dp for the parameters of stage k.
  const unsigned n = static_cast<unsigned>(std::max(record.numActiveParameters, 0));
  // Variable q's block is q * n .. q * n + n - 1: with n = 4 and q = 2 that is 8 .. 11, so at
  // least 12 values are needed.
  if (record.sensitivities.size < (q + 1) * n)
    throw MissingOutputException();
  for (unsigned i = 0; i < n && i < record.parameterIndices.size(); ++i) {
    // A stage's sensitivity index is offset by stage k's first stacked column to give its stacked
    // index.
    const int c = position(firstStacked + record.parameterIndices[i]);
    if (c >= 0)
      jacobian.setValue(row, c, -record.sensitivities[q * n + i]);
  }
  // +1 for the initial value of stage k + 1.
  const int c = position(columnOffset + initialValueParameter->getSensitivityIndex());
  if (c >= 0)
    jacobian.setValue(row, c, 1.0);
}

void MultipleShootingConstraint::getJacobianValues(const OptimizerStageList& stages,
                                                   const std::shared_ptr<CsTripletMatrix>& jacobian,
                                                   const std::vector<int>& columnIndices,
                                                   int row) {
  unsigned q = 0;
  const TimePointData& record = endRecord(stages, q);

  // Positions of the stacked columns of stages k and k + 1 among the listed
  // columns (first occurrence).
  const BoundaryColumns columns = boundaryColumns(stages);
  const int first = columns.firstStacked;
  const int end = columns.endStacked;
  // Only stacked indices of stages k and k + 1 can appear in the row, so a window of that width is
  // enough.
  std::vector<int> positionOf(static_cast<std::size_t>(std::max(end - first, 0)), -1);
  // Walking backwards keeps the first position of a repeated index; indices outside the window are
  // ignored.
  for (std::size_t c = columnIndices.size(); c-- > 0;) {
    const int stacked = columnIndices[c];
    if (stacked >= first && stacked < end)
      positionOf[static_cast<std::size_t>(stacked - first)] = static_cast<int>(c);
  }
  writeJacobianRow(record, q, first, *jacobian, row, [&](int stacked) {
    return stacked >= first && stacked < end ? positionOf[static_cast<std::size_t>(stacked - first)]
                                             : -1;
  });
}

void MultipleShootingConstraint::getJacobianValuesByStackedColumn(
    const OptimizerStageList& stages, const std::shared_ptr<CsTripletMatrix>& jacobian,
    const std::vector<int>& columnOfStacked, int row) {
  unsigned q = 0;
  const TimePointData& record = endRecord(stages, q);
  // Only the columns of stages k and k + 1 are written, as with a list.
  const BoundaryColumns columns = boundaryColumns(stages);
  writeJacobianRow(record, q, columns.firstStacked, *jacobian, row, [&](int stacked) {
    // The window check keeps the row limited to stages k and k + 1 even when columnOfStacked lists
    // other stages; the size check leaves out indices past its end.
    return stacked >= columns.firstStacked && stacked < columns.endStacked &&
                   static_cast<std::size_t>(stacked) < columnOfStacked.size()
               ? columnOfStacked[static_cast<std::size_t>(stacked)]
               : -1;
  });
}

std::vector<int> MultipleShootingConstraint::getDecisionVariableIndices(
    const OptimizerStageList& stages) {
  const std::size_t k = static_cast<std::size_t>(stageIndex);
  const BoundaryColumns boundary = boundaryColumns(stages);
  // Stage k's decision variables are contiguous in the global numbering, starting at
  // firstDecision.
  std::vector<int> columns(static_cast<std::size_t>(stages[k]->getDimensions().numDecisionVariables));
  for (std::size_t j = 0; j < columns.size(); ++j)
    columns[j] = boundary.firstDecision + static_cast<int>(j);
  // Without an initial-value parameter only stage k's columns are returned.
  if (!initialValueParameter)
    return columns;
  // The initial value's column among stage k + 1's decision variables.
  std::vector<int> sensitivityIndices;
  stages[k + 1]->getDecisionVariableIndices(sensitivityIndices);
  // The initial value's column is its position among stage k + 1's decision-variable sensitivity
  // indices, offset by nextDecision; when it is not a decision variable nothing is appended.
  const auto found = std::find(sensitivityIndices.begin(), sensitivityIndices.end(),
                               initialValueParameter->getSensitivityIndex());
  if (found != sensitivityIndices.end())
    columns.push_back(boundary.nextDecision + static_cast<int>(found - sensitivityIndices.begin()));
  return columns;
}

std::vector<int> MultipleShootingConstraint::getConstantParameterIndices(
    const OptimizerStageList& stages) {
  const std::size_t k = static_cast<std::size_t>(stageIndex);
  const BoundaryColumns boundary = boundaryColumns(stages);
  // Stage k's constant parameters are contiguous from firstConstant; stage k + 1 contributes none,
  // since its initial value is matched only among its decision variables.
  std::vector<int> columns(static_cast<std::size_t>(stages[k]->getDimensions().numConstantParameters));
  for (std::size_t j = 0; j < columns.size(); ++j)
    columns[j] = boundary.firstConstant + static_cast<int>(j);
  return columns;
}
