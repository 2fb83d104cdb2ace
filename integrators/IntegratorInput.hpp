// The validated integrator part of the input.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "integrators/IntegratorTypes.hpp"
#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "model/initialization/DaeInitializationInput.hpp"

namespace FactoryInput {

struct IntegratorInput {
  // Option name -> value text; each integrator reads the names it knows.
  std::map<std::string, std::string> integratorOptions;
  // Step-control constants of the Lumo integrators; empty keeps the
  // integrator's own default. This is the only record that carries them: the
  // option readers copy them into LumoOptions, and each integrate call puts
  // the set ones into its step control.
  std::optional<double> orderDependentDivisor;
  std::optional<double> orderIndependentDivisor;
  std::optional<double> orderDependentSafety;
  std::optional<double> orderIndependentSafety;
  LumoSensitivityStrategy sensitivityStrategy = FAST_SENSITIVITIES;
  IntegratorMetaDataInput integratorMetaData;
  DaeInitializationInput daeInit;
  IntegratorType type = LUMO;
  IntegrationOrder order = ZEROTH;
};

}  // namespace FactoryInput
