#include "metadata/optimizer/MultipleShootingConstraint.hpp"

#include <algorithm>
#include <string>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"

namespace {

std::string boundaryText(int k) {
  return "the multiple-shooting constraint between stage " + std::to_string(k) + " and stage " +
         std::to_string(k + 1);
}

// The first global column of stage k's decision variables or constant
// parameters (`count` names which): the number of them in the stages before.
int firstColumnOf(const OptimizerStageList& stages, std::size_t k,
                  int OptimizerDimensions::*count) {
  int before = 0;
  for (std::size_t i = 0; i < k; ++i)
    before += stages[i]->getDimensions().*count;
  return before;
}

// The global columns of all of stage k's decision variables or constant
// parameters.
std::vector<int> columnsOfStage(const OptimizerStageList& stages, std::size_t k,
                                int OptimizerDimensions::*count) {
  const int first = firstColumnOf(stages, k, count);
  std::vector<int> columns(static_cast<std::size_t>(stages[k]->getDimensions().*count));
  for (std::size_t j = 0; j < columns.size(); ++j)
    columns[j] = first + static_cast<int>(j);
  return columns;
}

}  // namespace

std::vector<int> stackedColumnOffsets(const OptimizerStageList& stages) {
  std::vector<int> offsets(stages.size() + 1, 0);
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const OptimizerDimensions& d = stages[i]->getDimensions();
    offsets[i + 1] = offsets[i] + d.numDecisionVariables + d.numConstantParameters;
  }
  return offsets;
}

MultipleShootingConstraint::MultipleShootingConstraint() {
  setTime(1.0);
  setLowerBound(0.0);
  setUpperBound(0.0);
}

void MultipleShootingConstraint::setInitialValueParameter(
    std::shared_ptr<InitialValueParameter> parameter) {
  initialValueParameter = std::move(parameter);
}

void MultipleShootingConstraint::registerWithStages(const OptimizerStageList& stages,
                                                    unsigned index) {
  if (stageIndex < 0 || static_cast<std::size_t>(stageIndex) + 1 >= stages.size()) {
    throw MetaDataException(boundaryText(stageIndex) + " needs both stages, but the problem has " +
                            std::to_string(stages.size()) + ".");
  }
  OptimizerSingleStageMetaData& stage = *stages[static_cast<std::size_t>(stageIndex)];
  // The registration carries the adjoint weight of x(k, end), which enters
  // the constraint with the sign -1.
  StatePointConstraint registration(*this);
  registration.setLagrangeMultiplier(getAdjointWeight());
  setTimePointIndex(stage.registerConstraint(registration, index));
  stage.setForeignAdjointWeight(index, getAdjointWeight());
  derivativeIndex = index;
  columnOffset = stackedColumnOffsets(stages)[static_cast<std::size_t>(stageIndex) + 1];
}

const TimePointData& MultipleShootingConstraint::endRecord(const OptimizerStageList& stages,
                                                           unsigned& position) const {
  const std::map<unsigned, TimePointData>& records =
      stages[static_cast<std::size_t>(stageIndex)]->getTimePointDataView();
  const auto found = records.find(static_cast<unsigned>(getTimePointIndex()));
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
  return initialValueParameter->getValue() - record.values[q];
}

void MultipleShootingConstraint::getJacobianValues(const OptimizerStageList& stages,
                                                   const std::shared_ptr<CsTripletMatrix>& jacobian,
                                                   const std::vector<int>& columnIndices,
                                                   int row) {
  const std::size_t k = static_cast<std::size_t>(stageIndex);
  unsigned q = 0;
  const TimePointData& record = endRecord(stages, q);

  // Positions of the stacked columns of stages k and k + 1 among the listed
  // columns (first occurrence).
  const int first = stackedColumnOffsets(stages)[k];
  const int end = columnOffset + stages[k + 1]->getDimensions().numDecisionVariables +
                  stages[k + 1]->getDimensions().numConstantParameters;
  std::vector<int> positionOf(static_cast<std::size_t>(std::max(end - first, 0)), -1);
  for (std::size_t c = columnIndices.size(); c-- > 0;) {
    const int stacked = columnIndices[c];
    if (stacked >= first && stacked < end)
      positionOf[static_cast<std::size_t>(stacked - first)] = static_cast<int>(c);
  }
  const auto position = [&](int stacked) {
    return stacked >= first && stacked < end ? positionOf[static_cast<std::size_t>(stacked - first)]
                                             : -1;
  };

  // -dx(k, end)/dp for the parameters of stage k.
  const unsigned n = static_cast<unsigned>(std::max(record.numActiveParameters, 0));
  if (record.sensitivities.size < (q + 1) * n)
    throw MissingOutputException();
  for (unsigned i = 0; i < n && i < record.parameterIndices.size(); ++i) {
    const int c = position(first + record.parameterIndices[i]);
    if (c >= 0)
      jacobian->setValue(row, c, -record.sensitivities[q * n + i]);
  }
  // +1 for the initial value of stage k + 1.
  const int c = position(columnOffset + initialValueParameter->getSensitivityIndex());
  if (c >= 0)
    jacobian->setValue(row, c, 1.0);
}

std::vector<int> MultipleShootingConstraint::getDecisionVariableIndices(
    const OptimizerStageList& stages) {
  const std::size_t k = static_cast<std::size_t>(stageIndex);
  std::vector<int> columns = columnsOfStage(stages, k, &OptimizerDimensions::numDecisionVariables);
  if (!initialValueParameter)
    return columns;
  // The initial value's column among stage k + 1's decision variables.
  const int next = firstColumnOf(stages, k + 1, &OptimizerDimensions::numDecisionVariables);
  std::vector<int> sensitivityIndices;
  stages[k + 1]->getDecisionVariableIndices(sensitivityIndices);
  const auto found = std::find(sensitivityIndices.begin(), sensitivityIndices.end(),
                               initialValueParameter->getSensitivityIndex());
  if (found != sensitivityIndices.end())
    columns.push_back(next + static_cast<int>(found - sensitivityIndices.begin()));
  return columns;
}

std::vector<int> MultipleShootingConstraint::getConstantParameterIndices(
    const OptimizerStageList& stages) {
  return columnsOfStage(stages, static_cast<std::size_t>(stageIndex),
                        &OptimizerDimensions::numConstantParameters);
}
