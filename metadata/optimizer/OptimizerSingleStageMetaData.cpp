// Building the single-stage optimizer metadata: registration of the
// constraints and the objective with the stage, the dimensions and the three
// Jacobian structures, the column lists and the custom-objective terms.
// Evaluations and outputs: OptimizerSingleStageMetaDataEvaluation.cpp.

#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"

#include <algorithm>
#include <string>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "metadata/optimizer/OptimizerScaling.hpp"
#include "model/GenericEso.hpp"

namespace {

// "decision variable 3 (control 'u')" and the like, for messages.
std::string describeDecisionVariable(std::size_t k, const Parameter& p, GenericEso& model) {
  std::string text = "decision variable " + std::to_string(k);
  const int esoIndex = p.getEsoIndex();
  // An index inside the model's variables is named after that variable, and -2 is reported as a
  // duration; any other index adds nothing.
  if (esoIndex >= 0 && esoIndex < model.getNumVariables())
    return text + " (model variable '" + model.getVariableName(esoIndex) + "')";
  if (esoIndex == -2)
    return text + " (a duration)";
  return text;
}

}  // namespace

OptimizerSingleStageMetaData::OptimizerSingleStageMetaData(
    std::shared_ptr<IntegratorSingleStageMetaData> stage)
    : stageMetaData(std::move(stage)) {}

OptimizerSingleStageMetaData::~OptimizerSingleStageMetaData() = default;

const std::map<unsigned, TimePointData>& OptimizerSingleStageMetaData::records() const {
  // A single stage, so only the first map of the stage's time-point data is read.
  return stageMetaData->getTimePointDataView().front();
}

// ------------------------------------------------------------ registration

void OptimizerSingleStageMetaData::setConstraints(
    const std::vector<StatePointConstraint>& newConstraints) {
  // The stored copies are the ones registered, so the time-point indices set on them are kept.
  constraints = newConstraints;
  for (std::size_t i = 0; i < constraints.size(); ++i)
    registerConstraint(constraints[i], static_cast<unsigned>(i));
}

void OptimizerSingleStageMetaData::setObjective(const StatePointConstraint& newObjective) {
  objective = newObjective;
  // The row is the constraint count at call time, so setConstraints must come first for the
  // objective row to follow every constraint row.
  objectiveRow = static_cast<unsigned>(constraints.size());
  const unsigned index =
      stageMetaData->addTimePointVariable(objective.getEsoIndex(), static_cast<int>(objectiveRow),
                                          1.0, objective.getLagrangeMultiplier());
  objective.setTimePointIndex(static_cast<int>(index));
}

int OptimizerSingleStageMetaData::registerConstraint(StatePointConstraint& c, unsigned index) {
  const unsigned timePoint = stageMetaData->addTimePointVariable(
      c.getEsoIndex(), static_cast<int>(index), c.getTime(), c.getLagrangeMultiplier());
  // Storing the stage's index lets later evaluations find this constraint's record.
  c.setTimePointIndex(static_cast<int>(timePoint));
  return static_cast<int>(timePoint);
}

// ------------------------------------------------------------ initialisation

void OptimizerSingleStageMetaData::initialize() {
  // 1.-4. Counts.
  dimensions.numLinearConstraints = 0;
  dimensions.numDecisionVariables = stageMetaData->getNumDecisionVariables();
  // Every sensitivity parameter that is not a decision variable counts as a constant parameter.
  dimensions.numConstantParameters =
      stageMetaData->getNumSensitivityParameters() - dimensions.numDecisionVariables;
  dimensions.numNonLinearConstraints = static_cast<int>(constraints.size());
  dimensions.objectiveEsoIndex = objective.getEsoIndex();

  // 5. The stage's dry run sizes every record and fills its parameter lists.
  stageMetaData->initializeTimePointData();

  // The column lists, and no decision variable whose scaled value would
  // divide by zero.
  stageMetaData->getDecisionVariables(decisionVariables);
  // Both lists hold sensitivity indices in the stage's order and serve as rows and columns of the
  // second-order blocks.
  getDecisionVariableIndices(decisionVariableIndices);
  getConstantParameterIndices(constantParameterIndices);
  GenericEso& model = *stageMetaData->getGenericEso();
  // The first decision variable whose scaling range is 0 or not finite stops initialisation with a
  // MetaDataException naming it.
  for (std::size_t k = 0; k < decisionVariables.size(); ++k)
    requireUsableScaling(makeScaling(*decisionVariables[k]),
                         describeDecisionVariable(k, *decisionVariables[k], model));

  // 6. The structures.
  buildNonLinearJacobianStructure(records());
  buildConstantParameterJacobianStructure();
  // This sets numLinearConstraints, so the count reset above and the sizing of linearMultipliers
  // after it depend on it running here.
  buildLinearJacobianStructure();

  // 7.
  linearMultipliers.assign(static_cast<std::size_t>(dimensions.numLinearConstraints), 0.0);
}

void OptimizerSingleStageMetaData::buildNonLinearJacobianStructure(
    const std::map<unsigned, TimePointData>& timePoints) {
  // A parameter that becomes active only after a constraint's time point has
  // no entry in that constraint's row.
  const unsigned rows = static_cast<unsigned>(dimensions.numNonLinearConstraints);
  std::vector<int> rowIndices, colIndices;
  for (const auto& entry : timePoints) {
    const TimePointData& record = entry.second;
    // A negative active count reads as 0, and the count is capped at the list's length. Example: 3
    // constraint rows, derivativeIndices {0, 2, 3}, 2 active and indices {4, -1, 7} give the
    // entries (0, 4) and (2, 4).
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(record.numActiveParameters, 0)),
                              record.decisionVariableIndices.size());
    for (unsigned r : record.derivativeIndices) {
      // Rows at or beyond the constraint count get no entries.
      if (r >= rows)
        continue;  // the objective or a block of another owner
      for (std::size_t i = 0; i < n; ++i) {
        const int column = record.decisionVariableIndices[i];
        if (column < 0)
          continue;
        rowIndices.push_back(static_cast<int>(r));
        colIndices.push_back(column);
      }
    }
  }
  // Only the pattern matters here; the values are zero placeholders.
  const std::vector<double> zeros(rowIndices.size(), 0.0);
  dimensions.nonLinearJacobian = std::make_shared<SortedCsTripletMatrix>(
      dimensions.numNonLinearConstraints, dimensions.numDecisionVariables,
      static_cast<int>(zeros.size()), rowIndices.data(), colIndices.data(), zeros.data());
}

void OptimizerSingleStageMetaData::buildConstantParameterJacobianStructure() {
  // Every constraint row gets an entry for every constant parameter, whatever its time point.
  dimensions.constantParameterJacobian =
      makeDenseStructure(dimensions.numNonLinearConstraints, dimensions.numConstantParameters);
}

void OptimizerSingleStageMetaData::buildLinearJacobianStructure() {
  // One entry 1.0 per free interval duration: the row sums the free
  // durations, whose bounds keep the stage duration within its own.
  std::vector<std::shared_ptr<DurationParameter>> durations;
  stageMetaData->getIntervalDurationParameters(durations);
  std::vector<int> rowIndices, colIndices;
  // Example: three durations of which two are free, with decision indices 5 and 6, give entries
  // (0, 5) and (0, 6), each 1.0.
  for (const auto& d : durations) {
    if (!d->getIsDecisionVariable())
      continue;
    rowIndices.push_back(0);
    colIndices.push_back(d->getDecisionVariableIndex());
  }
  // There is at most one linear row, and none when no duration is free.
  dimensions.numLinearConstraints = rowIndices.empty() ? 0 : 1;
  const std::vector<double> ones(rowIndices.size(), 1.0);
  dimensions.linearJacobian = std::make_shared<SortedCsTripletMatrix>(
      dimensions.numLinearConstraints, dimensions.numDecisionVariables,
      static_cast<int>(ones.size()), rowIndices.data(), colIndices.data(), ones.data());
}

// ------------------------------------------------------------ column lists

void OptimizerSingleStageMetaData::getDecisionVariableIndices(std::vector<int>& out) {
  std::vector<std::shared_ptr<Parameter>> list;
  stageMetaData->getDecisionVariables(list);
  out.resize(list.size());
  // out[k] is the gradient position of the k-th decision variable.
  for (std::size_t k = 0; k < list.size(); ++k)
    out[k] = list[k]->getSensitivityIndex();
}

void OptimizerSingleStageMetaData::getDecisionVariableControlIndices(std::vector<int>& out) {
  std::vector<std::shared_ptr<Parameter>> list;
  stageMetaData->getDecisionVariables(list);
  out.resize(list.size());
  for (std::size_t k = 0; k < list.size(); ++k)
    out[k] = list[k]->getEsoIndex();
}

void OptimizerSingleStageMetaData::getConstantParameterIndices(std::vector<int>& out) {
  // Cleared first, then filled in the order of the stage's sensitivity parameter list.
  out.clear();
  for (const auto& p : stageMetaData->getSensitivityParameterList())
    if (!p->getIsDecisionVariable())
      out.push_back(p->getSensitivityIndex());
}

StatePointConstraint OptimizerSingleStageMetaData::getObjective() {
  return objective;
}

std::vector<std::map<unsigned, TimePointData>> OptimizerSingleStageMetaData::getTimePointData() {
  return stageMetaData->getTimePointData();
}

// ------------------------------------------------------------ custom objective

void OptimizerSingleStageMetaData::checkStatePenaltyRequests(
    const std::vector<StatePenaltyRequest>& requests) {
  // The rows are described from the current records, the model and the constraint count.
  CustomObjective::checkStatePenaltyRows(
      requests, CustomObjective::describeConstraintRows(records(), *stageMetaData->getGenericEso(),
                                                        static_cast<int>(constraints.size())));
}

void OptimizerSingleStageMetaData::setSurrogatePenaltyFunction(
    double originalObjectiveFactor, double penaltyFactor,
    const std::vector<PenaltyRequest>& requests, PenaltyFunction function) {
  // On the second-order subclass this virtual setter is overridden by one that throws.
  customObjective.setSurrogatePenaltyFunction(originalObjectiveFactor, penaltyFactor, requests,
                                              std::move(function));
}

void OptimizerSingleStageMetaData::setSurrogateStatePenaltyFunction(
    double originalObjectiveFactor, double statePenaltyFactor,
    const std::vector<StatePenaltyRequest>& requests, StatePenaltyFunction function) {
  // The check runs before anything is installed.
  checkStatePenaltyRequests(requests);
  customObjective.setSurrogateStatePenaltyFunction(originalObjectiveFactor, statePenaltyFactor,
                                                   requests, std::move(function));
}

void OptimizerSingleStageMetaData::setPenaltyFactor(double factor) {
  customObjective.setPenaltyFactor(factor);
}

void OptimizerSingleStageMetaData::setOriginalObjectiveFactor(double factor) {
  customObjective.setOriginalObjectiveFactor(factor);
}

void OptimizerSingleStageMetaData::setPenaltyFunctionInputs(
    const std::vector<PenaltyRequest>& requests) {
  customObjective.setPenaltyFunctionInputs(requests);
}

void OptimizerSingleStageMetaData::setPenaltyFunctions(
    const std::vector<SurrogatePenaltyRecord>& records) {
  customObjective.setPenaltyFunctions(records);
}

void OptimizerSingleStageMetaData::setStatePenaltyFunctions(
    const std::vector<SurrogateStatePenaltyRecord>& surrogates) {
  // Every record is checked before any is installed.
  for (const SurrogateStatePenaltyRecord& record : surrogates)
    checkStatePenaltyRequests(record.requests);
  customObjective.setStatePenaltyFunctions(surrogates);
}

bool OptimizerSingleStageMetaData::hasCustomObjective() const {
  // Either kind of penalty counts as a custom objective.
  return customObjective.hasPenalty() || customObjective.hasStatePenalty();
}

double OptimizerSingleStageMetaData::getOriginalObjectiveFactor() const {
  return customObjective.getOriginalObjectiveFactor();
}
