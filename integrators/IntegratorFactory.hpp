// Builds the integrator of a problem from the integrator part of the
// converted input.
#pragma once

#include <memory>

#include "core/TevoObject.hpp"
#include "integrators/IntegratorInput.hpp"

class DaeInitialization;
class GenericIntegrator;
class GenericIntegratorReverse;
class IntegratorMetaData;
class IntegratorMetaData2ndOrder;
class IntegratorMetaDataFactory;

// Selects the integrator class from the integrator type and the integration
// order, builds its consistent initialisation and, on request, its
// integration metadata, reads its options and hands it the factory's logger.
// A short-lived local of its caller; keeps nothing but its logger.
//
//   type   ZEROTH          FIRST_FORWARD        FIRST_REVERSE     SECOND_REVERSE    other
//   LUMO   forward Lumo    forward Lumo, sens.  reverse Lumo      2nd-order Lumo    refused
//   IDAS   IDAS            IDAS, sensitivities  IDAS, sens.       refused           IDAS, sens.
//   LIMEX  refused         refused              refused           refused           refused
//
// Refusals are IntegratorInputException, raised after the metadata was
// built (so its errors come first): "LUMO received an unsupported
// integration order.", "SECOND_REVERSE requires LUMO.", "LIMEX is not
// available; use LUMO or IDAS.", and for a Lumo integrator with sensitivities
// whose strategy is NO_SENSITIVITIES "<order> requires a Lumo sensitivity
// strategy.". Option errors are those of readLumoOptions and
// readIdasOptions.
class IntegratorFactory : public TevoObject {
 public:
  // The metadata (through a local IntegratorMetaDataFactory with this
  // factory's logger) and the integrator over it.
  std::shared_ptr<GenericIntegrator> createGenericIntegrator(
      const FactoryInput::IntegratorInput& input);
  // The same with the caller's metadata factory: second-order metadata for
  // SECOND_REVERSE, first-order metadata otherwise.
  std::shared_ptr<GenericIntegrator> createIntegratorAndMetaData(
      const FactoryInput::IntegratorInput& input, IntegratorMetaDataFactory& metaDataFactory);
  // An integrator of the input's type and order over first-order metadata
  // (Lumo up to FIRST_REVERSE).
  std::shared_ptr<GenericIntegrator> createFirstOrderIntegrator(
      const FactoryInput::IntegratorInput& input, std::shared_ptr<IntegratorMetaData> metaData);
  // The second-order Lumo integrator over second-order metadata, whatever
  // the input's order; any other type is refused.
  std::shared_ptr<GenericIntegratorReverse> createSecondOrderIntegrator(
      const FactoryInput::IntegratorInput& input,
      std::shared_ptr<IntegratorMetaData2ndOrder> metaData);

 private:
  std::shared_ptr<GenericIntegrator> createForwardLumoIntegrator(
      std::shared_ptr<IntegratorMetaData> metaData, std::shared_ptr<DaeInitialization> dae,
      const FactoryInput::IntegratorInput& input);
  std::shared_ptr<GenericIntegratorReverse> createReverseLumoIntegrator(
      std::shared_ptr<IntegratorMetaData> metaData, std::shared_ptr<DaeInitialization> dae,
      const FactoryInput::IntegratorInput& input);
  std::shared_ptr<GenericIntegratorReverse> createSecondOrderLumoIntegrator(
      std::shared_ptr<IntegratorMetaData2ndOrder> metaData,
      std::shared_ptr<DaeInitialization> dae, const FactoryInput::IntegratorInput& input);
  std::shared_ptr<GenericIntegrator> createIdasIntegrator(
      std::shared_ptr<IntegratorMetaData> metaData, bool withSensitivities,
      std::shared_ptr<DaeInitialization> dae, const FactoryInput::IntegratorInput& input);
};
