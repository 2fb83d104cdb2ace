// Building the multi-stage optimizer metadata: offsets and numberings across
// the stages, the objective scaling, the three Jacobian structures, the
// multiple-shooting rows and the total-duration row. Evaluations and
// outputs: OptimizerMultiStageMetaDataEvaluation.cpp.

#include "metadata/optimizer/OptimizerMultiStageMetaData.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"

namespace {

// Entries of a structure under construction.
struct Entries {
  std::vector<int> rows, columns;
  std::vector<double> values;

  void add(int row, int column, double value = 0.0) {
    rows.push_back(row);
    columns.push_back(column);
    values.push_back(value);
  }
  // Every entry of `block` shifted by the offsets, with its value.
  void addShifted(const std::shared_ptr<SortedCsTripletMatrix>& block, int rowOffset,
                  int columnOffset, bool keepValues) {
    if (!block || block->matrix == nullptr)
      return;
    const cs_di& m = *block->matrix;
    for (int k = 0; k < m.nz; ++k)
      add(m.i[k] + rowOffset, m.p[k] + columnOffset,
          keepValues && m.x != nullptr ? m.x[k] : 0.0);
  }
  // Rows [firstRow, firstRow + numRows) times columns [0, numColumns).
  void addDense(int firstRow, int numRows, int numColumns) {
    for (int r = 0; r < numRows; ++r)
      for (int c = 0; c < numColumns; ++c)
        add(firstRow + r, c);
  }
  std::shared_ptr<SortedCsTripletMatrix> make(int numRows, int numColumns) const {
    return std::make_shared<SortedCsTripletMatrix>(numRows, numColumns,
                                                   static_cast<int>(values.size()), rows.data(),
                                                   columns.data(), values.data());
  }
};

bool hasUpperScaling(const Scaling& s) {
  return s.upperScaling.has_value();
}

// Optional doubles differ when one is set and the other is not, or when both
// are set to different values (a NaN differs from everything).
bool sameOptional(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value())
    return false;
  return !a.has_value() || *a == *b;
}

std::string describeScaling(const Scaling& s) {
  std::ostringstream text;
  text.precision(17);
  text << "upper scaling " << *s.upperScaling;
  if (s.lowerScaling)
    text << ", lower scaling " << *s.lowerScaling;
  return text.str();
}

}  // namespace

OptimizerMultiStageMetaData::OptimizerMultiStageMetaData(
    OptimizerStageList stageList, std::shared_ptr<IntegratorMultiStageMetaData> chain,
    std::vector<bool> flags)
    : stages(std::move(stageList)),
      integratorMetaData(std::move(chain)),
      treatObjective(std::move(flags)) {
  // 1. One flag per stage: a missing one would drop a stage's objective
  //    without a word.
  if (treatObjective.size() != stages.size()) {
    throw MetaDataException("the multi-stage problem has " + std::to_string(stages.size()) +
                            " stages but " + std::to_string(treatObjective.size()) +
                            " treatObjective flags; give one flag per stage.");
  }
  // An objective that does not count weighs nothing in the adjoint pass from
  // the start: a solver that evaluates before it ever sets an objective
  // factor would otherwise get the adjoints of the stage's own objective
  // added to every record of that stage and of the stages before it.
  for (std::size_t i = 0; i < stages.size(); ++i)
    if (!treatObjective[i])
      stages[i]->setObjectiveFactor(0.0);

  // 2. Offsets and numberings across the stages.
  const std::size_t n = stages.size();
  decisionOffsets.assign(n + 1, 0);
  constantOffsets.assign(n + 1, 0);
  rowOffsets.assign(n + 1, 0);
  linearRowOffsets.assign(n + 1, 0);
  stackedOffsets = stackedColumnOffsets(stages);
  std::vector<int> list;
  for (std::size_t i = 0; i < n; ++i) {
    const OptimizerDimensions& d = stages[i]->getDimensions();
    decisionOffsets[i + 1] = decisionOffsets[i] + d.numDecisionVariables;
    constantOffsets[i + 1] = constantOffsets[i] + d.numConstantParameters;
    rowOffsets[i + 1] = rowOffsets[i] + d.numNonLinearConstraints;
    linearRowOffsets[i + 1] = linearRowOffsets[i] + d.numLinearConstraints;
    stages[i]->getDecisionVariableIndices(list);
    for (int s : list)
      stackedDecisionIndices.push_back(stackedOffsets[i] + s);
    stages[i]->getConstantParameterIndices(list);
    for (int s : list)
      stackedConstantIndices.push_back(stackedOffsets[i] + s);
    stageGradients.emplace_back(static_cast<unsigned>(d.numDecisionVariables));
  }
  const auto columnOfStacked = [&](const std::vector<int>& stackedIndices) {
    std::vector<int> column(static_cast<std::size_t>(stackedOffsets.back()), -1);
    for (std::size_t g = stackedIndices.size(); g-- > 0;) {  // the first occurrence stays
      const int s = stackedIndices[g];
      if (s >= 0 && static_cast<std::size_t>(s) < column.size())
        column[static_cast<std::size_t>(s)] = static_cast<int>(g);
    }
    return column;
  };
  decisionOfStacked = columnOfStacked(stackedDecisionIndices);
  constantOfStacked = columnOfStacked(stackedConstantIndices);

  // Where the mappings carry states over, and so sensitivities.
  const std::vector<std::shared_ptr<Mapping>> mappings = integratorMetaData->getMappings();
  crossStage.assign(n, false);
  for (std::size_t i = 1; i < n; ++i)
    crossStage[i] = i - 1 < mappings.size() && mappings[i - 1] &&
                    !mappings[i - 1]->isEquationIndexMapEmpty();

  // 3. The sums.
  dimensions.numDecisionVariables = decisionOffsets.back();
  dimensions.numConstantParameters = constantOffsets.back();
  dimensions.numNonLinearConstraints = rowOffsets.back();
  dimensions.numLinearConstraints = linearRowOffsets.back();
  dimensions.objectiveEsoIndex = 0;

  // 4. One scaling for the summed objective. Scaling the stages' objectives
  //    apart would weigh them against each other and move the optimum.
  std::size_t scaledStage = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!treatObjective[i])
      continue;
    const Scaling s = stages[i]->getObjectiveScaling();
    if (!hasUpperScaling(s))
      continue;
    if (scaledStage == n) {
      objectiveScaling = s;
      scaledStage = i;
      continue;
    }
    if (!sameOptional(s.upperScaling, objectiveScaling.upperScaling) ||
        !sameOptional(s.lowerScaling, objectiveScaling.lowerScaling)) {
      throw MetaDataException(
          "the objectives of stage " + std::to_string(scaledStage) + " (" +
          describeScaling(objectiveScaling) + ") and stage " + std::to_string(i) + " (" +
          describeScaling(s) +
          ") both count towards the problem's objective but are scaled differently; the "
          "objective has one scaling: give the counted objectives the same scaling, or scale "
          "one of them only.");
    }
  }

  // 5. The structures.
  buildConstraintJacobianStructure(false);
  buildConstraintJacobianStructure(true);
  buildLinearJacobianStructure();
}

OptimizerMultiStageMetaData::~OptimizerMultiStageMetaData() = default;

// ------------------------------------------------------------ numberings

void OptimizerMultiStageMetaData::getDecisionVariableIndices(std::vector<int>& out,
                                                             unsigned numStages) {
  const std::size_t count = static_cast<std::size_t>(
      decisionOffsets[std::min<std::size_t>(numStages, stages.size())]);
  out.assign(stackedDecisionIndices.begin(),
             stackedDecisionIndices.begin() + static_cast<std::ptrdiff_t>(count));
}

void OptimizerMultiStageMetaData::getConstantParameterIndices(std::vector<int>& out,
                                                              unsigned numStages) {
  const std::size_t count = static_cast<std::size_t>(
      constantOffsets[std::min<std::size_t>(numStages, stages.size())]);
  out.assign(stackedConstantIndices.begin(),
             stackedConstantIndices.begin() + static_cast<std::ptrdiff_t>(count));
}

bool OptimizerMultiStageMetaData::hasCrossStageBlock(unsigned stage) const {
  return stage < crossStage.size() && crossStage[stage];
}

// ------------------------------------------------------------ structures

void OptimizerMultiStageMetaData::buildConstraintJacobianStructure(bool constantParameters) {
  // Over the decision variables or, the same way, over the constant
  // parameters.
  const std::vector<int>& columnOffsets = constantParameters ? constantOffsets : decisionOffsets;
  std::vector<std::shared_ptr<SortedCsTripletMatrix>>& crossBlocks =
      constantParameters ? crossStageConstantBlocks : crossStageBlocks;
  Entries entries;
  crossBlocks.assign(stages.size(), nullptr);
  for (unsigned i = 0; i < stages.size(); ++i) {
    const OptimizerDimensions& d = stages[i]->getDimensions();
    const int rows = d.numNonLinearConstraints;
    // 1. Stage i's own block on the diagonal.
    entries.addShifted(constantParameters ? d.constantParameterJacobian : d.nonLinearJacobian,
                       rowOffsets[i], columnOffsets[i], false);
    // 2. Stage i's rows over every column of the stages before it.
    if (hasCrossStageBlock(i) && rows > 0 && columnOffsets[i] > 0) {
      entries.addDense(rowOffsets[i], rows, columnOffsets[i]);
      crossBlocks[i] = makeDenseStructure(rows, columnOffsets[i]);
    }
  }
  // 3. The multiple-shooting rows.
  for (std::size_t k = 0; k < multipleShootingConstraints.size(); ++k) {
    MultipleShootingConstraint& c = *multipleShootingConstraints[k];
    for (int column : constantParameters ? c.getConstantParameterIndices(stages)
                                         : c.getDecisionVariableIndices(stages))
      entries.add(rowOffsets.back() + static_cast<int>(k), column);
  }
  (constantParameters ? dimensions.constantParameterJacobian : dimensions.nonLinearJacobian) =
      entries.make(dimensions.numNonLinearConstraints,
                   constantParameters ? dimensions.numConstantParameters
                                      : dimensions.numDecisionVariables);
}

void OptimizerMultiStageMetaData::buildLinearJacobianStructure() {
  // 1. The stages' rows on the diagonal, with their coefficients.
  Entries entries;
  for (unsigned i = 0; i < stages.size(); ++i)
    entries.addShifted(stages[i]->getDimensions().linearJacobian, linearRowOffsets[i],
                       decisionOffsets[i], true);
  // 2. The total-duration row sums every free duration that a stage row
  //    holds.
  if (hasTotalDurationConstraint) {
    const std::set<int> columns(entries.columns.begin(), entries.columns.end());
    for (int c : columns)
      entries.add(linearRowOffsets.back(), c, 1.0);
  }
  dimensions.linearJacobian =
      entries.make(dimensions.numLinearConstraints, dimensions.numDecisionVariables);
}

// ------------------------------------------------------------ rows across stages

void OptimizerMultiStageMetaData::setMultipleShootingConstraints(
    std::vector<std::shared_ptr<MultipleShootingConstraint>> constraints) {
  if (constraints.empty())
    return;
  // A registration with the stages cannot be taken back.
  if (!multipleShootingConstraints.empty())
    throw MetaDataException("the multiple-shooting constraints of the problem are set already.");
  multipleShootingConstraints = std::move(constraints);
  // Each stage numbers its constraints and its objective; these follow all.
  const unsigned base = static_cast<unsigned>(rowOffsets.back()) +
                        static_cast<unsigned>(stages.size());
  StageColumnOffsets offsets;
  offsets.decision = decisionOffsets;
  offsets.constant = constantOffsets;
  offsets.stacked = stackedOffsets;
  for (std::size_t i = 0; i < multipleShootingConstraints.size(); ++i)
    multipleShootingConstraints[i]->registerWithStages(stages, base + static_cast<unsigned>(i),
                                                       offsets);
  dimensions.numNonLinearConstraints =
      rowOffsets.back() + static_cast<int>(multipleShootingConstraints.size());
  buildConstraintJacobianStructure(false);
  buildConstraintJacobianStructure(true);
}

void OptimizerMultiStageMetaData::setTotalDurationConstraint(double lower, double upper,
                                                             double offset) {
  if (hasTotalDurationConstraint)
    throw MetaDataException("the total-duration constraint of the problem is set already.");
  totalDurationLowerBound = lower;
  totalDurationUpperBound = upper;
  totalDurationOffset = offset;
  hasTotalDurationConstraint = true;
  dimensions.numLinearConstraints += 1;
  additionalLinearMultipliers.push_back(0.0);
  buildLinearJacobianStructure();
}
