/*
 * Turns the integrator part of the input into a ready integrator. A metadata factory first builds
 * first- or second-order metadata; then a switch on type and order picks the Lumo or IDAS class,
 * which is built with its DaeInitialization and options and given the factory's logger. Control
 * runs from createGenericIntegrator through createIntegratorAndMetaData to
 * createFirstOrderIntegrator or createSecondOrderIntegrator, and then to one private builder per
 * class. Refusals are IntegratorInputException raised at fixed points on that path, so which error
 * a bad input reports depends on the order of the checks.
 */
#include "integrators/IntegratorFactory.hpp"

#include <string>

#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/IntegratorInputException.hpp"
#include "integrators/IntegratorOptions.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "model/initialization/DaeInitialization.hpp"

namespace {

// Orders compare as unsigned numbers: a value outside the enumeration lies
// above every order.
bool orderAbove(IntegrationOrder order, IntegrationOrder limit) {
  return static_cast<unsigned>(order) > static_cast<unsigned>(limit);
}

// Only LUMO is checked; IDAS and LIMEX pass with any order. It is called twice with different
// limits: once before any metadata exists and once in createFirstOrderIntegrator.
void refuseUnsupportedLumoOrder(const FactoryInput::IntegratorInput& input,
                                IntegrationOrder highest) {
  if (input.type == LUMO && orderAbove(input.order, highest)) {
    throw IntegratorInputException("LUMO received an unsupported integration order.");
  }
}

std::shared_ptr<DaeInitialization> daeInitializationOf(const FactoryInput::IntegratorInput& input) {
  return DaeInitializationFactory().createDaeInitialization(input.daeInit);
}

// Reads the option map, the four optional step-control constants and the strategy, then sets
// integrationOrder from the argument, so the order never comes from the option reader.
LumoOptions lumoOptionsOf(const FactoryInput::IntegratorInput& input, int integrationOrder) {
  LumoOptions options = readLumoOptions(
      input.integratorOptions, input.orderDependentDivisor, input.orderIndependentDivisor,
      input.orderDependentSafety, input.orderIndependentSafety, input.sensitivityStrategy);
  options.integrationOrder = integrationOrder;
  return options;
}

// The product with the factory's logger, handed out.
template <class Integrator>
std::shared_ptr<Integrator> withLogger(std::shared_ptr<Integrator> integrator,
                                       const std::shared_ptr<Logger>& logger) {
  // The logger is set before the integrator is handed out. The template keeps the concrete pointer
  // type, which converts to each caller's return type.
  integrator->setLogger(logger);
  return integrator;
}

void requireSensitivityStrategy(const FactoryInput::IntegratorInput& input, const char* order) {
  if (input.sensitivityStrategy == NO_SENSITIVITIES) {
    throw IntegratorInputException(std::string(order) + " requires a Lumo sensitivity strategy.");
  }
}

}  // namespace

std::shared_ptr<GenericIntegrator> IntegratorFactory::createGenericIntegrator(
    const FactoryInput::IntegratorInput& input) {
  IntegratorMetaDataFactory metaDataFactory;
  metaDataFactory.setLogger(logger);
  return createIntegratorAndMetaData(input, metaDataFactory);
}

std::shared_ptr<GenericIntegrator> IntegratorFactory::createIntegratorAndMetaData(
    const FactoryInput::IntegratorInput& input, IntegratorMetaDataFactory& metaDataFactory) {
  // LUMO orders above SECOND_REVERSE fail here, before the metadata or the DAE initialisation is
  // built.
  refuseUnsupportedLumoOrder(input, SECOND_REVERSE);
  if (input.order == SECOND_REVERSE) {
    // Metadata first: its input errors come before the initialisation's and
    // the type's.
    return createSecondOrderIntegrator(
        input, metaDataFactory.createIntegratorMetaData2ndOrder(input.integratorMetaData));
  }
  return createFirstOrderIntegrator(input,
                                    metaDataFactory.createIntegratorMetaData(input.integratorMetaData));
}

std::shared_ptr<GenericIntegrator> IntegratorFactory::createFirstOrderIntegrator(
    const FactoryInput::IntegratorInput& input, std::shared_ptr<IntegratorMetaData> metaData) {
  // Checks again with the lower limit for direct callers: LUMO with SECOND_REVERSE is refused
  // here, after the metadata was built but before the initialisation.
  refuseUnsupportedLumoOrder(input, FIRST_REVERSE);
  std::shared_ptr<DaeInitialization> dae = daeInitializationOf(input);
  switch (input.type) {
    case LUMO:
      if (input.order == FIRST_REVERSE) {
        return createReverseLumoIntegrator(std::move(metaData), std::move(dae), input);
      }
      return createForwardLumoIntegrator(std::move(metaData), std::move(dae), input);
    case IDAS:
      // Sensitivities are requested for every order except ZEROTH, including FIRST_REVERSE and
      // values outside the enumeration.
      return createIdasIntegrator(std::move(metaData), input.order != ZEROTH, std::move(dae),
                                  input);
    case LIMEX:
      // No LIMEX integrator is built into this library; an empty result
      // would only fail later, where the caller uses it.
      throw IntegratorInputException("LIMEX is not available; use LUMO or IDAS.");
  }
  // Reached for a type outside the three cases; for example, a type cast from 7 reports "Unknown
  // integrator type 7; use LUMO or IDAS.".
  throw IntegratorInputException("Unknown integrator type " +
                                 std::to_string(static_cast<int>(input.type)) +
                                 "; use LUMO or IDAS.");
}

std::shared_ptr<GenericIntegratorReverse> IntegratorFactory::createSecondOrderIntegrator(
    const FactoryInput::IntegratorInput& input,
    std::shared_ptr<IntegratorMetaData2ndOrder> metaData) {
  // The initialisation before the type: its input errors come first.
  std::shared_ptr<DaeInitialization> dae = daeInitializationOf(input);
  // IDAS and LIMEX also arrive here, because createIntegratorAndMetaData sends every
  // SECOND_REVERSE input this way; by then both the metadata and the initialisation exist.
  if (input.type != LUMO) {
    throw IntegratorInputException("SECOND_REVERSE requires LUMO.");
  }
  return createSecondOrderLumoIntegrator(std::move(metaData), std::move(dae), input);
}

std::shared_ptr<GenericIntegrator> IntegratorFactory::createForwardLumoIntegrator(
    std::shared_ptr<IntegratorMetaData> metaData, std::shared_ptr<DaeInitialization> dae,
    const FactoryInput::IntegratorInput& input) {
  // Options are read before the strategy check, so an option error is reported ahead of a missing
  // strategy; ZEROTH needs no strategy at all.
  const LumoOptions options = lumoOptionsOf(input, static_cast<int>(input.order));
  if (input.order == FIRST_FORWARD) {
    requireSensitivityStrategy(input, "FIRST_FORWARD");
  }
  return withLogger(std::make_shared<ForwardIntegratorLumo>(
                        std::move(metaData), options, std::move(dae),
                        /*withSensitivities=*/input.order == FIRST_FORWARD),
                    logger);
}

std::shared_ptr<GenericIntegratorReverse> IntegratorFactory::createReverseLumoIntegrator(
    std::shared_ptr<IntegratorMetaData> metaData, std::shared_ptr<DaeInitialization> dae,
    const FactoryInput::IntegratorInput& input) {
  // Unlike the forward builder, the strategy is checked before the options are read.
  requireSensitivityStrategy(input, "FIRST_REVERSE");
  return withLogger(std::make_shared<ReverseIntegratorLumo>(
                        std::move(metaData), lumoOptionsOf(input, FIRST_REVERSE), std::move(dae)),
                    logger);
}

std::shared_ptr<GenericIntegratorReverse> IntegratorFactory::createSecondOrderLumoIntegrator(
    std::shared_ptr<IntegratorMetaData2ndOrder> metaData, std::shared_ptr<DaeInitialization> dae,
    const FactoryInput::IntegratorInput& input) {
  requireSensitivityStrategy(input, "SECOND_REVERSE");
  return withLogger(std::make_shared<Rev2ndOrdIntegratorLumo>(
                        std::move(metaData), lumoOptionsOf(input, SECOND_REVERSE), std::move(dae)),
                    logger);
}

std::shared_ptr<GenericIntegrator> IntegratorFactory::createIdasIntegrator(
    std::shared_ptr<IntegratorMetaData> metaData, bool withSensitivities,
    std::shared_ptr<DaeInitialization> dae, const FactoryInput::IntegratorInput& input) {
  // IDAS reads only the option map; the input's Lumo step-control constants and sensitivity
  // strategy are not passed to it.
  return withLogger(std::make_shared<ForwardIntegratorIdas>(std::move(metaData), withSensitivities,
                                                           std::move(dae),
                                                           readIdasOptions(input.integratorOptions)),
                    logger);
}
