// Variable names, constraint times, and the constraint records.

#include <set>
#include <string>
#include <vector>

#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "model/GenericEso.hpp"

namespace {

// Constraint times are normalised stage times: within [0, 1], both ends
// included. Written so that a NaN fails (it would otherwise pass and later
// break the ordering of the stage grid).
void requireNormalisedTime(double time) {
  if (!(time >= 0.0 && time <= 1.0))
    throw TimePointNotAllowedException();
}

}  // namespace

void InputConverter::getVariableNames(std::vector<std::string>& names,
                                      const std::shared_ptr<GenericEso>& model) {
  names.resize(static_cast<std::size_t>(model->getNumVariables()));
  model->getVariableNames(names);
}

int InputConverter::getVariableIndex(const std::vector<std::string>& names,
                                     const std::string& name) {
  if (name.empty())
    throw MissingVariableNameException();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return static_cast<int>(i);
  }
  throw VariableNotFoundException(name);
}

std::vector<double> InputConverter::getPointConstraintTimes(
    const std::vector<UserInput::ConstraintInput>& constraints) {
  std::set<double> times;
  for (const UserInput::ConstraintInput& constraint : constraints) {
    if (constraint.type != UserInput::ConstraintInput::POINT)
      continue;
    requireNormalisedTime(constraint.timePoint);
    times.insert(constraint.timePoint);
  }
  return std::vector<double>(times.begin(), times.end());
}

std::vector<FactoryInput::ConstraintInput> InputConverter::expandPathConstraint(
    FactoryInput::ConstraintInput constraint, const std::vector<double>& gridPoints) {
  std::vector<FactoryInput::ConstraintInput> expanded;
  if (gridPoints.empty())
    return expanded;
  expanded.reserve(gridPoints.size() - 1);
  for (std::size_t k = 1; k < gridPoints.size(); ++k) {
    constraint.timePoint = gridPoints[k];
    expanded.push_back(constraint);
  }
  return expanded;
}

FactoryInput::ConstraintInput InputConverter::createConstraintInput(
    const UserInput::ConstraintInput& constraint,
    const FactoryInput::IntegratorMetaDataInput& stage, const std::shared_ptr<GenericEso>& model) {
  // 1.-2. The variable.
  FactoryInput::ConstraintInput converted;
  std::vector<std::string> names;
  getVariableNames(names, model);
  converted.esoIndex = getVariableIndex(names, constraint.name);
  // 3.-5. Bounds, scalings, time and multiplier.
  converted.lowerBound = constraint.lowerBound;
  converted.upperBound = constraint.upperBound;
  converted.lowerScaling = constraint.lowerScaling;
  converted.upperScaling = constraint.upperScaling;
  converted.timePoint = constraint.timePoint;
  requireNormalisedTime(constraint.timePoint);
  converted.lagrangeMultiplier = constraint.lagrangeMultiplier;
  // 6.-7. The type, and the per-point multipliers it allows: a PATH
  // constraint one per stage-grid interval (the first point takes none), a
  // POINT or ENDPOINT constraint none, a MULTIPLE_SHOOTING record any.
  converted.type = convertConstraintType(constraint.type);
  if (!constraint.lagrangeMultiplierVector.empty()) {
    switch (converted.type) {
      case FactoryInput::PATH:
        if (getStageGridPoints(stage).size() != constraint.lagrangeMultiplierVector.size() + 1)
          throw WrongNumberOfLagrangeMultipliersException();
        break;
      case FactoryInput::POINT:
      case FactoryInput::ENDPOINT:
        throw LagrangeMultiplierVectorForNonPathConstraintDefinedException();
      default:
        break;
    }
  }
  converted.lagrangeMultiplierVector = constraint.lagrangeMultiplierVector;
  converted.excludeZero = constraint.excludeZero;
  return converted;
}

std::vector<FactoryInput::ConstraintInput> InputConverter::createConstraintInputs(
    const std::vector<UserInput::ConstraintInput>& constraints,
    const FactoryInput::IntegratorMetaDataInput& stage, const std::shared_ptr<GenericEso>& model) {
  std::vector<FactoryInput::ConstraintInput> converted;
  converted.reserve(constraints.size());
  for (const UserInput::ConstraintInput& constraint : constraints) {
    converted.push_back(createConstraintInput(constraint, stage, model));
    // A bound that is no number would drop the constraint without a word.
    input_checks::checkConstraintBounds(constraint);
  }
  return converted;
}

void InputConverter::mergeDuplicateConstraints(
    std::vector<FactoryInput::ConstraintInput>& constraints) {
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    FactoryInput::ConstraintInput& kept = constraints[i];
    std::size_t j = i + 1;
    while (j < constraints.size()) {
      const FactoryInput::ConstraintInput& later = constraints[j];
      // Exact time comparison: a NaN time matches nothing.
      if (later.esoIndex != kept.esoIndex || !(later.timePoint == kept.timePoint)) {
        ++j;
        continue;
      }
      if (later.lowerBound > kept.lowerBound)
        kept.lowerBound = later.lowerBound;
      if (later.upperBound < kept.upperBound)
        kept.upperBound = later.upperBound;
      constraints.erase(constraints.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
}
