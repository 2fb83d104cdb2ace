#include "metadata/optimizer/ConstraintFactory.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/StringUtils.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/OptimizerScaling.hpp"
#include "model/GenericEso.hpp"

namespace {

// Two records name the same time when they are closer than this.
constexpr double coincidenceTolerance = 1e-12;

// One record per point of the stage grid, with the start multiplier of that
// point; without the first point when the record excludes it.
void expandPathRecord(const FactoryInput::ConstraintInput& record,
                      const std::vector<double>& stageGrid,
                      std::vector<FactoryInput::ConstraintInput>& out) {
  const std::size_t n = stageGrid.size();
  std::vector<double> multipliers = record.lagrangeMultiplierVector;
  // A vector for the points after the first one lines up with the grid once
  // the first point gets a 0.
  if (record.excludeZero && multipliers.size() < n)
    multipliers.insert(multipliers.begin(), 0.0);
  const bool perPoint = !record.lagrangeMultiplierVector.empty();
  for (std::size_t i = record.excludeZero ? 1 : 0; i < n; ++i) {
    FactoryInput::ConstraintInput copy = record;
    copy.timePoint = stageGrid[i];
    // A vector one entry short (InputConverter::createConstraintInput lets
    // through one per stage-grid interval) leaves the last point without a
    // start multiplier: it starts from 0.
    if (perPoint)
      copy.lagrangeMultiplier = i < multipliers.size() ? multipliers[i] : 0.0;
    out.push_back(std::move(copy));
  }
}

// The model's name of a variable, or "" for an index the model does not have.
std::string variableName(GenericEso& model, int esoIndex) {
  return esoIndex >= 0 && esoIndex < model.getNumVariables() ? model.getVariableName(esoIndex)
                                                             : std::string();
}

}  // namespace

StatePointConstraint ConstraintFactory::createStatePointConstraint(
    const FactoryInput::ConstraintInput& record) {
  StatePointConstraint constraint;
  constraint.setEsoIndex(record.esoIndex);
  constraint.setLowerBound(record.lowerBound);
  constraint.setUpperBound(record.upperBound);
  constraint.setLowerScaling(record.lowerScaling);
  constraint.setUpperScaling(record.upperScaling);
  constraint.setTime(record.type == FactoryInput::ENDPOINT ? 1.0 : record.timePoint);
  constraint.setLagrangeMultiplier(record.lagrangeMultiplier);
  std::ostringstream what;
  what << "the constraint on model variable " << record.esoIndex << " at normalised stage time "
       << constraint.getTime();
  requireUsableScaling(constraint.getScaling(), what.str());
  constraint.setLogger(logger);
  return constraint;
}

std::vector<StatePointConstraint> ConstraintFactory::createConstraints(
    const std::vector<FactoryInput::ConstraintInput>& records,
    const std::vector<double>& stageGrid) {
  // 1. Working list: path records expanded, end points moved to the end.
  std::vector<FactoryInput::ConstraintInput> working;
  working.reserve(records.size());
  for (const FactoryInput::ConstraintInput& record : records) {
    if (record.type == FactoryInput::PATH) {
      expandPathRecord(record, stageGrid, working);
      continue;
    }
    working.push_back(record);
    if (record.type == FactoryInput::ENDPOINT)
      working.back().timePoint = 1.0;
  }
  // 2. One record per variable and time.
  mergeCoincidentConstraints(working);
  // 3. By time; a stable sort keeps the record order among equal times.
  std::stable_sort(
      working.begin(), working.end(),
      [](const FactoryInput::ConstraintInput& a, const FactoryInput::ConstraintInput& b) {
        return a.timePoint < b.timePoint;
      });
  // 4.
  std::vector<StatePointConstraint> constraints;
  constraints.reserve(working.size());
  for (const FactoryInput::ConstraintInput& record : working)
    constraints.push_back(createStatePointConstraint(record));
  return constraints;
}

void ConstraintFactory::mergeCoincidentConstraints(
    std::vector<FactoryInput::ConstraintInput>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::size_t j = i + 1;
    while (j < records.size()) {
      FactoryInput::ConstraintInput& a = records[i];
      FactoryInput::ConstraintInput& b = records[j];
      if (a.esoIndex != b.esoIndex ||
          !(std::fabs(a.timePoint - b.timePoint) < coincidenceTolerance)) {
        ++j;
        continue;
      }
      // The PATH record survives with its type, flag and multiplier vector.
      if (b.type == FactoryInput::PATH)
        std::swap(a, b);
      a.lowerBound = std::max(a.lowerBound, b.lowerBound);
      a.upperBound = std::min(a.upperBound, b.upperBound);
      if (std::fabs(b.lagrangeMultiplier) > std::fabs(a.lagrangeMultiplier))
        a.lagrangeMultiplier = b.lagrangeMultiplier;
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
}

std::vector<std::shared_ptr<MultipleShootingConstraint>>
ConstraintFactory::createMultipleShootingConstraints(
    const std::vector<FactoryInput::ConstraintInput>& records,
    const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stageMetaData,
    const std::vector<FactoryInput::BoundaryJoin>& boundaryJoins,
    const std::vector<FactoryInput::UnjoinedRecord>& unjoinedRecords) {
  std::vector<std::shared_ptr<MultipleShootingConstraint>> constraints;
  const std::size_t boundaries = stageMetaData.empty() ? 0 : stageMetaData.size() - 1;
  // One join per start value: where a boundary join starts a state (the
  // value the mapping hands onto it), the join by name onto that state at
  // that boundary gives way to it.
  std::set<std::pair<std::size_t, int>> joinedStarts;
  for (const FactoryInput::BoundaryJoin& join : boundaryJoins)
    joinedStarts.emplace(join.boundary, join.startEsoIndex);
  // A record that joins nothing at a boundary is passed over there before
  // its variable is looked up in the stages' models, which may lack it.
  std::set<std::pair<std::size_t, int>> unjoined;
  for (const FactoryInput::UnjoinedRecord& record : unjoinedRecords)
    unjoined.emplace(record.boundary, record.esoIndex);
  for (const FactoryInput::ConstraintInput& record : records) {
    if (record.type != FactoryInput::MULTIPLE_SHOOTING || boundaries == 0)
      continue;
    const std::vector<double>& multipliers = record.lagrangeMultiplierVector;
    if (!multipliers.empty() && multipliers.size() != boundaries) {
      GenericEso& model = *stageMetaData.front()->getGenericEso();
      throw MetaDataException(
          "The multiple-shooting constraint on esoIndex " + std::to_string(record.esoIndex) +
          " (\"" + variableName(model, record.esoIndex) + "\") has " +
          std::to_string(multipliers.size()) + " start multipliers for " +
          std::to_string(boundaries) + " stage boundaries; give one per boundary or none.");
    }
    // The record names a variable of the first stage's model. A later
    // stage's model may list the same state under another index: each stage
    // is joined on the variable of that name in its own model.
    const std::string joined = variableName(*stageMetaData.front()->getGenericEso(),
                                            record.esoIndex);
    const auto indexInStage = [&](std::size_t stage) {
      if (stage == 0 || joined.empty())
        return record.esoIndex;
      GenericEso& model = *stageMetaData[stage]->getGenericEso();
      // Where the name stands at the same index (the same model), that
      // index, also when the model has the name twice.
      if (variableName(model, record.esoIndex) == joined)
        return record.esoIndex;
      const int index = model.getVariableIndex(joined);
      if (index < 0) {
        throw MetaDataException(
            "The multiple-shooting constraint on \"" + joined +
            "\" joins the stages by the variable names of the first stage's model, but the "
            "model of " + stageLabel(stage) + " has no variable of that name.");
      }
      return index;
    };
    for (std::size_t k = 0; k < boundaries; ++k) {
      if (unjoined.count({k, record.esoIndex}) != 0)
        continue;
      const int start = indexInStage(k + 1);
      if (joinedStarts.count({k, start}) != 0)
        continue;
      constraints.push_back(joinAtBoundary(stageMetaData, k, indexInStage(k), start,
                                           multipliers.empty() ? 0.0 : multipliers[k]));
    }
  }
  for (const FactoryInput::BoundaryJoin& join : boundaryJoins) {
    if (join.boundary >= boundaries) {
      throw MetaDataException("A multiple-shooting join at the end of " +
                              stageLabel(join.boundary) +
                              " needs the stage after it, but the problem has " +
                              std::to_string(stageMetaData.size()) + " stages.");
    }
    constraints.push_back(joinAtBoundary(stageMetaData, join.boundary, join.endEsoIndex,
                                         join.startEsoIndex, join.lagrangeMultiplier));
  }
  return constraints;
}

std::shared_ptr<MultipleShootingConstraint> ConstraintFactory::joinAtBoundary(
    const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stageMetaData, std::size_t k,
    int endIndex, int startIndex, double multiplier) {
  // 1. The end of stage k, in stage k's model.
  auto constraint = std::make_shared<MultipleShootingConstraint>();
  constraint->setEsoIndex(endIndex);
  constraint->setLagrangeMultiplier(multiplier);
  constraint->setLogger(logger);
  // 2. The initial value the constraint joins to the end of stage k, in
  // stage k + 1's model.
  IntegratorSingleStageMetaData& next = *stageMetaData[k + 1];
  std::vector<std::shared_ptr<InitialValueParameter>> initialValues;
  next.getInitialValueParameters(initialValues);
  const auto found = std::find_if(initialValues.begin(), initialValues.end(),
                                  [&](const std::shared_ptr<InitialValueParameter>& p) {
                                    return p->getEsoIndex() == startIndex;
                                  });
  const std::string name = variableName(*next.getGenericEso(), startIndex);
  if (found == initialValues.end()) {
    throw MetaDataException(
        "The multiple-shooting constraint on esoIndex " + std::to_string(startIndex) + " (\"" +
        name + "\") between " + stageLabel(k) + " and " + stageLabel(k + 1) +
        " has no initial value of that variable in stage " + std::to_string(k + 2) +
        " to join: give the stage an initial value with sensType=full for it, or leave the "
        "variable out of the multiple-shooting constraints.");
  }
  if (!(*found)->getIsDecisionVariable()) {
    throw MetaDataException(
        "Initial value with esoIndex " + std::to_string((*found)->getEsoIndex()) +
        " and variableName \"" + name + "\" is not a decision variable of " +
        stageLabel(k + 1) +
        ", but part of a multiple shooting constraint. Note: for all differential states, "
        "multiple shooting constraints and initial values with sensType=full are usually "
        "added automatically. Possibly, an overriding initial value with sensType=no was "
        "defined manually.");
  }
  constraint->setInitialValueParameter(*found);
  // 3.
  constraint->setStageIndex(static_cast<int>(k));
  return constraint;
}
