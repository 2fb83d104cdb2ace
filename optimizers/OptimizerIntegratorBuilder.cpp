/*
 * Builds the integrator for a first- or second-order optimization problem, choosing Lumo or IDAS
 * from the input type after checking the integration order. The DAE initialization is created once
 * and moved into the chosen integrator, and each first-order integrator returned carries this
 * builder's logger. The second-order path accepts no input and always throws.
 */
#include "optimizers/OptimizerIntegratorBuilder.hpp"

#include <string>

#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/IntegratorInputException.hpp"
#include "integrators/IntegratorOptions.hpp"
#include "model/initialization/DaeInitialization.hpp"

std::shared_ptr<GenericIntegrator> OptimizerIntegratorBuilder::createFirstOrderIntegrator(
    const FactoryInput::IntegratorInput& input, std::shared_ptr<IntegratorMetaData> metaData) {
  // Created before the type is examined, so initialization errors come before any integrator
  // refusal, including the one for an unknown type.
  std::shared_ptr<DaeInitialization> dae =
      DaeInitializationFactory().createDaeInitialization(input.daeInit);
  std::shared_ptr<GenericIntegrator> integrator;
  switch (input.type) {
    case LUMO: {
      // Lumo here accepts only the two forward orders; any other order throws before the options
      // are read.
      if (input.order != ZEROTH && input.order != FIRST_FORWARD)
        throw IntegratorInputException(
            "LUMO received an unsupported integration order: this build integrates "
            "ZEROTH and FIRST_FORWARD only.");
      LumoOptions options = readLumoOptions(
          input.integratorOptions, input.orderDependentDivisor, input.orderIndependentDivisor,
          input.orderDependentSafety, input.orderIndependentSafety, input.sensitivityStrategy);
      // Stores the order's integer value in the options, overriding any value readLumoOptions left
      // there.
      options.integrationOrder = static_cast<int>(input.order);
      // Checked after readLumoOptions, so an option error is reported before this one; ZEROTH with
      // NO_SENSITIVITIES passes.
      if (input.order == FIRST_FORWARD && input.sensitivityStrategy == NO_SENSITIVITIES)
        throw IntegratorInputException("FIRST_FORWARD requires a Lumo sensitivity strategy.");
      // The final flag is true only for FIRST_FORWARD, and false for ZEROTH.
      integrator = std::make_shared<ForwardIntegratorLumo>(std::move(metaData), options,
                                                           std::move(dae),
                                                           input.order == FIRST_FORWARD);
      break;
    }
    case IDAS:
      // IDAS takes every order; its flag is true for any order other than ZEROTH.
      integrator = std::make_shared<ForwardIntegratorIdas>(
          std::move(metaData), input.order != ZEROTH, std::move(dae),
          readIdasOptions(input.integratorOptions));
      break;
    default:
      // Any type other than LUMO or IDAS ends here.
      throw IntegratorInputException("LIMEX is not available; use LUMO or IDAS.");
  }
  // Both accepted branches reach this line, so each returned integrator shares this builder's
  // logger.
  integrator->setLogger(logger);
  return integrator;
}

std::shared_ptr<GenericIntegratorReverse> OptimizerIntegratorBuilder::createSecondOrderIntegrator(
    const FactoryInput::IntegratorInput& input, std::shared_ptr<IntegratorMetaData2ndOrder>) {
  // A non-Lumo type gets its own message; a Lumo type reaches the unconditional refusal below, and
  // the metadata argument is never used.
  if (input.type != LUMO)
    throw IntegratorInputException("SECOND_REVERSE requires LUMO.");
  throw IntegratorInputException(
      "SECOND_REVERSE is not available in this build: use FIRST_FORWARD.");
}
