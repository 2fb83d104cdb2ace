#pragma once

// The integrators the optimizer factory puts under its problems, built from
// the integrator part of the input over metadata the factory has built:
// forward Lumo for ZEROTH and FIRST_FORWARD, IDAS for every first order.
// The reverse Lumo integrators are not part of this build yet, so
// FIRST_REVERSE with Lumo and every SECOND_REVERSE input are refused.
// Refusals are IntegratorInputException, as are the option errors of
// readLumoOptions and readIdasOptions.

#include <memory>

#include "core/TevoObject.hpp"
#include "integrators/IntegratorInput.hpp"

class GenericIntegrator;
class GenericIntegratorReverse;
class IntegratorMetaData;
class IntegratorMetaData2ndOrder;

class OptimizerIntegratorBuilder : public TevoObject {
 public:
  std::shared_ptr<GenericIntegrator> createFirstOrderIntegrator(
      const FactoryInput::IntegratorInput& input, std::shared_ptr<IntegratorMetaData> metaData);
  std::shared_ptr<GenericIntegratorReverse> createSecondOrderIntegrator(
      const FactoryInput::IntegratorInput& input,
      std::shared_ptr<IntegratorMetaData2ndOrder> metaData);
};
