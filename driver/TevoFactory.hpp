#pragma once

// Builds the run object that fits a converted input: a Simulation over an
// integrator for a simulation; for an optimization, by its adaptive
// strategy, a DynamicOptimization (0), TevoGridAdaptation (1),
// TevoStructureDetection (2) or TevoAdaptStructure (3) over an optimizer.
// The products receive the factory's logger; the iterative runs build their
// later optimizers and extra integrations with the same builders.
//
// The integrator and the optimizer come from two builder functions, by
// default the integrator factory and the optimizer factory; a caller may
// give others (a test its scripted integrators and optimizers).

#include <functional>
#include <memory>

#include "core/TevoObject.hpp"
#include "input_conversion/FactoryInput.hpp"

class GenericIntegrator;
class GenericOptimizer;
class Tevo;

class TevoFactory : public TevoObject {
 public:
  // Builds the integrator of a simulation; receives the factory's logger
  // for the factories it uses. May return an empty pointer when it has no
  // integrator of the input's type.
  using IntegratorBuilder = std::function<std::shared_ptr<GenericIntegrator>(
      const FactoryInput::IntegratorInput&, const std::shared_ptr<Logger>&)>;
  // Builds the optimizer of an optimization from the whole input (its
  // optimizerInput); as above.
  using OptimizerBuilder = std::function<std::shared_ptr<GenericOptimizer>(
      const FactoryInput::Input&, const std::shared_ptr<Logger>&)>;

  // The default builders.
  TevoFactory();
  TevoFactory(IntegratorBuilder integratorBuilder, OptimizerBuilder optimizerBuilder);

  // The run object for `input`, with the factory's logger, as are the
  // integrator or optimizer it owns. Raises TevoException for a problem
  // kind other than optimization and simulation, for an adaptive strategy
  // outside 0 to 3, and when no integrator or optimizer could be built.
  std::shared_ptr<Tevo> createTevo(const FactoryInput::Input& input) const;

  // The default builders: the integrator factory, the optimizer factory.
  static std::shared_ptr<GenericIntegrator> buildIntegrator(
      const FactoryInput::IntegratorInput& input, const std::shared_ptr<Logger>& logger);
  static std::shared_ptr<GenericOptimizer> buildOptimizer(const FactoryInput::Input& input,
                                                          const std::shared_ptr<Logger>& logger);

 private:
  IntegratorBuilder integratorBuilder;
  OptimizerBuilder optimizerBuilder;
};
