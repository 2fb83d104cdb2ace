#pragma once

#include <memory>
#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/integrator/FactoryInputParameter.hpp"
#include "metadata/integrator/Parameter.hpp"

class GenericEso;

// Builds a stage's duration and initial-value parameters from their input
// records. Every parameter it makes receives the factory's logger last.
class ParameterFactory : public TevoObject {
public:
  // A duration with the record's value; with sensitivity type 2 it gets the
  // record's bounds, otherwise it is fixed at its value.
  std::shared_ptr<DurationParameter> createDurationParameter(const FactoryInput::ParameterInput& input);
  std::shared_ptr<InitialValueParameter> createInitialValueParameter(
      const FactoryInput::ParameterInput& input, const std::shared_ptr<GenericEso>& eso);
  std::vector<std::shared_ptr<InitialValueParameter>> createInitialValueParameters(
      const std::vector<FactoryInput::ParameterInput>& inputs, const std::shared_ptr<GenericEso>& eso);
  // 0: no sensitivities; 1: sensitivities only; 2: sensitivities and
  // decision variable; other values leave the flags alone.
  void setSensitivityType(std::shared_ptr<Parameter> parameter, int sensType);
};
