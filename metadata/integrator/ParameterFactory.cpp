/*
 * Turns input records into duration and initial-value parameters: each one gets its value, bounds
 * and sensitivity flags, and the factory's logger is set last. createInitialValueParameters calls
 * createInitialValueParameter once per record, keeping the records' order.
 */
#include "metadata/integrator/ParameterFactory.hpp"

#include "model/GenericEso.hpp"
#include "model/StructuralQueries.hpp"

// In both sensitivity cases the decision flag is written first and withSensitivity last. That way
// the final withSensitivity is the value given here, whatever setIsDecisionVariable does to it.
void ParameterFactory::setSensitivityType(std::shared_ptr<Parameter> p, int sensType) {
  switch (sensType) {
    case FactoryInput::SENSITIVITY_NONE:
      p->setWithSensitivity(false);
      p->setIsDecisionVariable(false);
      break;
    case FactoryInput::SENSITIVITY_FRACTIONAL:
      p->setIsDecisionVariable(false);
      p->setWithSensitivity(true);
      break;
    case FactoryInput::SENSITIVITY_FULL:
      p->setIsDecisionVariable(true);
      p->setWithSensitivity(true);
      break;
    default:
      break;
  }
}

std::shared_ptr<DurationParameter> ParameterFactory::createDurationParameter(
    const FactoryInput::ParameterInput& r) {
  auto p = std::make_shared<DurationParameter>(r.value);
  // A duration that is not a full decision variable is pinned by equal bounds. For example, a
  // value of 5 gives bounds [5, 5].
  if (r.sensType == FactoryInput::SENSITIVITY_FULL) {
    p->setLowerBound(r.lowerBound);
    p->setUpperBound(r.upperBound);
  } else {
    p->setLowerBound(r.value);
    p->setUpperBound(r.value);
  }
  setSensitivityType(p, r.sensType);
  p->setLogger(logger);
  return p;
}

std::shared_ptr<InitialValueParameter> ParameterFactory::createInitialValueParameter(
    const FactoryInput::ParameterInput& r, const std::shared_ptr<GenericEso>& eso) {
  auto p = std::make_shared<InitialValueParameter>();
  p->setEsoIndex(r.esoIndex);
  // Both indices come from the same model variable. The equation index comes from the model
  // structure, and the state index from its position among the model's states.
  p->setEquationIndex(findEquationForVariable(r.esoIndex, eso));
  p->setLowerBound(r.lowerBound);
  p->setUpperBound(r.upperBound);
  p->setValue(r.value);
  p->setLowerScaling(r.lowerScaling);
  p->setUpperScaling(r.upperScaling);
  p->setStateIndex(eso->getStatePosition(r.esoIndex));
  setSensitivityType(p, r.sensType);
  p->setLogger(logger);
  return p;
}

std::vector<std::shared_ptr<InitialValueParameter>> ParameterFactory::createInitialValueParameters(
    const std::vector<FactoryInput::ParameterInput>& inputs, const std::shared_ptr<GenericEso>& eso) {
  std::vector<std::shared_ptr<InitialValueParameter>> result;
  result.reserve(inputs.size());
  for (const auto& r : inputs) result.push_back(createInitialValueParameter(r, eso));
  return result;
}
