/*
 * Picks and assembles the run object for a converted input. It calls the stored builders for the
 * integrator or optimizer and gives each product the factory's logger. It then wraps the product
 * in the run class that matches the problem kind and adaptive strategy. The default constructor
 * plugs in the static builders, and each call to them creates a local integrator or optimizer
 * factory.
 */
#include "driver/TevoFactory.hpp"

#include <string>
#include <utility>

#include "driver/DynamicOptimization.hpp"
#include "driver/Simulation.hpp"
#include "driver/TevoException.hpp"
#include "driver/adaptation/TevoAdaptStructure.hpp"
#include "driver/adaptation/TevoGridAdaptation.hpp"
#include "driver/adaptation/TevoStructureDetection.hpp"
#include "integrators/GenericIntegrator.hpp"
#include "integrators/IntegratorFactory.hpp"
#include "optimizers/GenericOptimizer.hpp"
#include "optimizers/OptimizerFactory.hpp"
#include "tevo/UserInput.hpp"

namespace {

// The adaptive strategies of an optimization (optimizerInput.adaptiveStrategy
// holds the numbers of the public enum).
using Strategy = UserInput::AdaptationOptionsInput;

// Names only the three integrator constants for the error message; any other number reads as
// "unknown".
std::string integratorTypeName(int type) {
  switch (type) {
    case LUMO:
      return "LUMO";
    case LIMEX:
      return "LIMEX";
    case IDAS:
      return "IDAS";
    default:
      return "unknown";
  }
}

}  // namespace

// Delegates to the two-builder constructor; the pointers to the static builders convert to the
// std::function builder types.
TevoFactory::TevoFactory() : TevoFactory(&TevoFactory::buildIntegrator, &TevoFactory::buildOptimizer) {}

TevoFactory::TevoFactory(IntegratorBuilder integrators, OptimizerBuilder optimizers)
    : integratorBuilder(std::move(integrators)), optimizerBuilder(std::move(optimizers)) {}

std::shared_ptr<Tevo> TevoFactory::createTevo(const FactoryInput::Input& input) const {
  switch (input.problemType) {
    case FactoryInput::PROBLEM_SIMULATION: {
      const FactoryInput::IntegratorInput& integratorInput = input.integratorInput;
      std::shared_ptr<GenericIntegrator> integrator = integratorBuilder(integratorInput, logger);
      // Checked here so that the error names the integrator type and its name, rather than
      // Simulation's generic "no integrator" message.
      if (!integrator) {
        throw TevoException("TevoFactory: no integrator can be built for integrator type " +
                            std::to_string(integratorInput.type) + " (" +
                            integratorTypeName(integratorInput.type) +
                            "); choose LUMO or IDAS to run the simulation.");
      }
      // Set on the integrator as well, whatever the builder did with the logger, so the integrator
      // logs where the simulation does.
      integrator->setLogger(logger);
      auto simulation = std::make_shared<Simulation>(std::move(integrator));
      simulation->setLogger(logger);
      return simulation;
    }
    case FactoryInput::PROBLEM_OPTIMIZATION: {
      // The strategy first: an input that has no run object builds no
      // optimizer (which may load a solver library).
      const int strategy = input.optimizerInput.adaptiveStrategy;
      // The range check relies on the four strategies being consecutive numbers; for example,
      // strategy 4 or -1 throws here before any optimizer is built.
      if (strategy < Strategy::NOADAPTATION || strategy > Strategy::ADAPT_STRUCTURE) {
        throw TevoException("TevoFactory: unknown adaptive strategy " + std::to_string(strategy) +
                            "; the strategies are NOADAPTATION (0), ADAPTATION (1), "
                            "STRUCTURE_DETECTION (2) and ADAPT_STRUCTURE (3).");
      }
      std::shared_ptr<GenericOptimizer> optimizer = optimizerBuilder(input, logger);
      if (!optimizer) {
        throw TevoException("TevoFactory: no optimizer can be built for optimizer type " +
                            std::to_string(input.optimizerInput.type) + ".");
      }
      optimizer->setLogger(logger);
      std::shared_ptr<Tevo> optimization;
      // After the range check only 0 to 3 remain, so the default branch stands for ADAPT_STRUCTURE
      // (3).
      switch (strategy) {
        case Strategy::NOADAPTATION:
          // Only the plain optimization receives the optimizer by move; the adaptive branches pass
          // it as an lvalue together with the whole input and both builders.
          optimization = std::make_shared<DynamicOptimization>(std::move(optimizer));
          break;
        // The iterative runs build their later optimizers and extra
        // integrations with the same builders.
        case Strategy::ADAPTATION:
          optimization = std::make_shared<TevoGridAdaptation>(optimizer, input, integratorBuilder,
                                                              optimizerBuilder);
          break;
        case Strategy::STRUCTURE_DETECTION:
          optimization = std::make_shared<TevoStructureDetection>(
              optimizer, input, integratorBuilder, optimizerBuilder);
          break;
        default:
          optimization = std::make_shared<TevoAdaptStructure>(optimizer, input, integratorBuilder,
                                                              optimizerBuilder);
          break;
      }
      optimization->setLogger(logger);
      return optimization;
    }
    default:
      // Reached for any problemType other than the two handled kinds, and the number is echoed in
      // the message.
      throw TevoException("TevoFactory: unknown problem kind " + std::to_string(input.problemType) +
                          "; a converted input is an optimization (0) or a simulation (1).");
  }
}

std::shared_ptr<GenericIntegrator> TevoFactory::buildIntegrator(
    const FactoryInput::IntegratorInput& input, const std::shared_ptr<Logger>& logger) {
  // Each call makes a fresh factory, so consecutive builds share no factory object.
  IntegratorFactory factory;
  factory.setLogger(logger);
  return factory.createGenericIntegrator(input);
}

std::shared_ptr<GenericOptimizer> TevoFactory::buildOptimizer(const FactoryInput::Input& input,
                                                              const std::shared_ptr<Logger>& logger) {
  // A local factory that hands the run's logger to everything it builds.
  OptimizerFactory factory;
  factory.setLogger(logger);
  // Only the optimizerInput part reaches the optimizer factory, though the builder signature takes
  // the whole input.
  return factory.createGenericOptimizer(input.optimizerInput);
}
