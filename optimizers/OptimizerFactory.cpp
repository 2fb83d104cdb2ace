/*
 * Builds a solver adapter in two steps: first the optimization problem, then the adapter that the
 * optimizer type selects. createGenericOptimizer creates fresh metadata and integrator factories
 * for one call and passes them to createOptimizerAndProblem, which can also be called directly
 * with factories the caller owns. The integration order alone picks the first- or second-order
 * path. buildProblem runs the same sequence on both paths and swaps builders through the
 * FirstOrderParts and SecondOrderParts traits. A switch over the type then accepts the adapter or
 * throws, so a bad pairing is reported only after any errors from building the problem.
 */
#include "optimizers/OptimizerFactory.hpp"

#include <stdexcept>
#include <utility>

#include "integrators/GenericIntegratorReverse.hpp"
#include "integrators/IntegratorInputException.hpp"
#include "metadata/integrator/IntegratorMSMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/optimizer/OptimizerMSMetaData2ndOrder.hpp"
#include "metadata/optimizer/OptimizerMetaDataFactory.hpp"
#include "metadata/optimizer/OptimizerMultiStageMetaData.hpp"
#include "metadata/optimizer/OptimizerSSMetaData2ndOrder.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"
#include "optimizers/FilterSQPWrapper.hpp"
#include "optimizers/FinalIntegration.hpp"
#include "optimizers/IpoptWrapper.hpp"
#include "optimizers/NPSOLWrapper.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "integrators/IntegratorFactory.hpp"
#include "optimizers/SNOPTWrapper.hpp"
#include "optimizers/SlsqpWrapper.hpp"
#include "optimizers/UnavailableSolverWrappers.hpp"
#include "tevo/UserInput.hpp"

namespace {

using Type = UserInput::OptimizerInput::OptimizerType;

// Raises the order-compatibility error; [[noreturn]] lets the switch cases that call it end
// without a return or break.
[[noreturn]] void refuse(const char* message) {
  throw IncompatibleIntegrationOrderException(message);
}

// For a type value of 9, the text begins "Unknown optimizer type 9:" and then lists the nine
// accepted numbers with their names.
[[noreturn]] void refuseUnknownType(int type) {
  throw std::invalid_argument("Unknown optimizer type " + std::to_string(type) +
                              ": use SNOPT (0), IPOPT (1), UNO_IPOPT (2), UNO_FILTERSQP (3), "
                              "NPSOL (4), FILTER_SQP (5), SENSITIVITY_INTEGRATION (6), KNITRO (7) "
                              "or SLSQP (8).");
}

// An integrator that the integrator factory did not make is refused here rather
// than failing at the first evaluation.
template <class Integrator>
std::shared_ptr<Integrator> required(std::shared_ptr<Integrator> integrator) {
  // A null pointer from the integrator factory becomes an IntegratorInputException here, so
  // buildProblem can dereference the returned integrator right after this call.
  if (!integrator)
    throw IntegratorInputException("No integrator is available for this integrator type.");
  return integrator;
}

// The plot grid belongs to the integration a sensitivity integration
// reports; it is switched on before any integration.
void activatePlotGridFor(const FactoryInput::OptimizerInput& input, GenericIntegrator& integrator) {
  // Every other optimizer type leaves activatePlotGrid uncalled.
  if (input.type == Type::SENSITIVITY_INTEGRATION)
    integrator.activatePlotGrid();
}

// Templated so setLogger is called through the concrete adapter type; the return then converts the
// unique_ptr to the GenericOptimizer base and hands ownership to the caller.
template <class Optimizer>
std::unique_ptr<GenericOptimizer> withLogger(std::unique_ptr<Optimizer> optimizer,
                                             const std::shared_ptr<Logger>& logger) {
  optimizer->setLogger(logger);
  return optimizer;
}

}  // namespace

// The three factories are locals, so any state they keep lasts only for this call; each gets this
// factory's logger before any building starts.
std::unique_ptr<GenericOptimizer> OptimizerFactory::createGenericOptimizer(
    const FactoryInput::OptimizerInput& input) {
  IntegratorMetaDataFactory integratorMetaData;
  IntegratorFactory integrators;
  OptimizerMetaDataFactory optimizerMetaData;
  integratorMetaData.setLogger(logger);
  integrators.setLogger(logger);
  optimizerMetaData.setLogger(logger);
  return createOptimizerAndProblem(input, integratorMetaData, integrators, optimizerMetaData);
}

std::unique_ptr<GenericOptimizer> OptimizerFactory::createOptimizerAndProblem(
    const FactoryInput::OptimizerInput& input, IntegratorMetaDataFactory& integratorMetaData,
    IntegratorFactory& integrators, OptimizerMetaDataFactory& optimizerMetaData) {
  // The whole problem first; the combination of solver and order is
  // examined afterwards.
  if (input.integratorInput.order == SECOND_REVERSE) {
    // Only SECOND_REVERSE takes this path; every other order, including ZEROTH and FIRST_FORWARD,
    // builds a first-order problem below.
    std::shared_ptr<SecondOrderOptimizationProblem> problem = createSecondOrderOptimizationProblem(
        input, integratorMetaData, integrators, optimizerMetaData);
    // The callback is attached before the adapter is chosen, so when the adapter is refused, this
    // local shared_ptr releases the problem during stack unwinding.
    problem->setOutputCallback(input.outputCallback);
    return createSecondOrderOptimizer(input, problem);
  }
  std::shared_ptr<FirstOrderOptimizationProblem> problem = createFirstOrderOptimizationProblem(
      input, integratorMetaData, integrators, optimizerMetaData);
  problem->setOutputCallback(input.outputCallback);
  return createFirstOrderOptimizer(input, problem);
}

namespace {

// The builders of the first-order problem: stages, chain, integrator and
// optimizer metadata.
struct FirstOrderParts {
  using Problem = FirstOrderOptimizationProblem;
  using Integrator = GenericIntegrator;
  using MetaData = OptimizerMetaData;
  static auto stage(IntegratorMetaDataFactory& factory,
                    const FactoryInput::IntegratorMetaDataInput& input) {
    return factory.createIntegratorSingleStageMetaData(input);
  }
  static auto stages(IntegratorMetaDataFactory& factory,
                     const FactoryInput::IntegratorMetaDataInput& input) {
    return factory.createIntegratorSingleStageMetaDatas(input);
  }
  // Templated because the stage list comes from an auto-deduced factory result, so chain accepts
  // whatever type stages returns.
  template <class Stages>
  static auto chain(IntegratorMetaDataFactory& factory,
                    const FactoryInput::IntegratorMetaDataInput& input, const Stages& stages) {
    return factory.createIntegratorMultiStageMetaData(input, stages);
  }
  template <class MetaData>
  static auto integrator(IntegratorFactory& factory,
                         const FactoryInput::IntegratorInput& input, const MetaData& metaData) {
    return factory.createFirstOrderIntegrator(input, metaData);
  }
  // Variadic so buildProblem can forward its arguments without the trait spelling out their types;
  // the single-stage and chain calls pass different lists.
  template <class... Arguments>
  static auto stageMetaData(OptimizerMetaDataFactory& factory, const Arguments&... arguments) {
    return factory.createOptimizerSingleStageMetaData(arguments...);
  }
  template <class... Arguments>
  static auto chainMetaData(OptimizerMetaDataFactory& factory, const Arguments&... arguments) {
    return factory.createOptimizerMultiStageMetaData(arguments...);
  }
};

// The same with the second-order builders.
struct SecondOrderParts {
  using Problem = SecondOrderOptimizationProblem;
  using Integrator = GenericIntegratorReverse;
  using MetaData = OptimizerMetaData2ndOrder;
  // Mirrors FirstOrderParts member for member, so buildProblem compiles against either; only the
  // three type aliases and the factory methods called differ.
  static auto stage(IntegratorMetaDataFactory& factory,
                    const FactoryInput::IntegratorMetaDataInput& input) {
    return factory.createIntegratorSSMetaData2ndOrder(input);
  }
  static auto stages(IntegratorMetaDataFactory& factory,
                     const FactoryInput::IntegratorMetaDataInput& input) {
    return factory.createIntegratorSSMetaDatas2ndOrder(input);
  }
  template <class Stages>
  static auto chain(IntegratorMetaDataFactory& factory,
                    const FactoryInput::IntegratorMetaDataInput& input, const Stages& stages) {
    return factory.createIntegratorMSMetaData2ndOrder(input, stages);
  }
  template <class MetaData>
  static auto integrator(IntegratorFactory& factory,
                         const FactoryInput::IntegratorInput& input, const MetaData& metaData) {
    return factory.createSecondOrderIntegrator(input, metaData);
  }
  template <class... Arguments>
  static auto stageMetaData(OptimizerMetaDataFactory& factory, const Arguments&... arguments) {
    return factory.createOptimizerSSMetaData2ndOrder(arguments...);
  }
  template <class... Arguments>
  static auto chainMetaData(OptimizerMetaDataFactory& factory, const Arguments&... arguments) {
    return factory.createOptimizerMSMetaData2ndOrder(arguments...);
  }
};

// One stage built from the integration-metadata record itself when the
// optimizer-metadata input lists no stages, else the chain of its stages;
// the integrator over it (plot grid on for a sensitivity integration,
// before any integration), the stage grids read after the integrator was
// built, the optimizer metadata, and the problem with the factory's logger.
template <class Parts>
std::shared_ptr<typename Parts::Problem> buildProblem(
    const FactoryInput::OptimizerInput& input, IntegratorMetaDataFactory& integratorMetaData,
    IntegratorFactory& integrators, OptimizerMetaDataFactory& optimizerMetaData,
    const std::shared_ptr<Logger>& logger) {
  // Both branches build integration metadata from this one record; whether it yields one stage or
  // a chain is decided by the optimizer-metadata input, not by this record.
  const FactoryInput::IntegratorMetaDataInput& stages = input.integratorInput.integratorMetaData;
  std::shared_ptr<typename Parts::Integrator> integrator;
  std::shared_ptr<typename Parts::MetaData> metaData;
  // An empty stage list selects the single-stage builders; any non-empty list, even one with a
  // single entry, selects the chain builders.
  if (input.optimizerMetaData.stages.empty()) {
    const auto stage = Parts::stage(integratorMetaData, stages);
    integrator = required(Parts::integrator(integrators, input.integratorInput, stage));
    activatePlotGridFor(input, *integrator);
    // Only the first entry of getStageGrids goes to the single-stage metadata, whereas the chain
    // branch passes the whole list.
    metaData = Parts::stageMetaData(optimizerMetaData, input.optimizerMetaData, stage,
                                    integratorMetaData.getStageGrids().front());
  } else {
    const auto stageList = Parts::stages(integratorMetaData, stages);
    // The chain is built from the same stageList variable that is later passed to the optimizer
    // metadata, so both are given the same stages.
    const auto chain = Parts::chain(integratorMetaData, stages, stageList);
    integrator = required(Parts::integrator(integrators, input.integratorInput, chain));
    activatePlotGridFor(input, *integrator);
    metaData = Parts::chainMetaData(optimizerMetaData, input.optimizerMetaData, stageList, chain,
                                    integratorMetaData.getStageGrids());
  }
  // The problem combines the integrator and the optimizer metadata with the minimize flag taken
  // from the input.
  auto problem = std::make_shared<typename Parts::Problem>(integrator, metaData, input.minimize);
  problem->setLogger(logger);
  return problem;
}

}  // namespace

// Same steps as the second-order variant, with only the Parts traits differing.
std::shared_ptr<FirstOrderOptimizationProblem> OptimizerFactory::createFirstOrderOptimizationProblem(
    const FactoryInput::OptimizerInput& input, IntegratorMetaDataFactory& integratorMetaData,
    IntegratorFactory& integrators, OptimizerMetaDataFactory& optimizerMetaData) {
  return buildProblem<FirstOrderParts>(input, integratorMetaData, integrators, optimizerMetaData,
                                       logger);
}

std::shared_ptr<SecondOrderOptimizationProblem>
OptimizerFactory::createSecondOrderOptimizationProblem(
    const FactoryInput::OptimizerInput& input, IntegratorMetaDataFactory& integratorMetaData,
    IntegratorFactory& integrators, OptimizerMetaDataFactory& optimizerMetaData) {
  return buildProblem<SecondOrderParts>(input, integratorMetaData, integrators, optimizerMetaData,
                                        logger);
}

// Each adapter constructor receives the same options map, except FinalIntegration, which gets only
// the problem.
std::unique_ptr<GenericOptimizer> OptimizerFactory::createFirstOrderOptimizer(
    const FactoryInput::OptimizerInput& input, const std::shared_ptr<OptimizationProblem>& problem) {
  const std::map<std::string, std::string>& options = input.optimizerOptions;
  switch (input.type) {
    case Type::SNOPT:
      return withLogger(std::make_unique<SNOPTWrapper>(problem, options), logger);
    case Type::IPOPT:
      // Only the first-order IPOPT adapter also receives input.exactHessianObstacle; the
      // second-order one is built without it.
      return withLogger(
          std::make_unique<IpoptWrapper>(problem, options, input.exactHessianObstacle), logger);
    // Both UNO types build the same UnoWrapper and differ only in the strategy string passed to
    // it.
    case Type::UNO_IPOPT:
      return withLogger(std::make_unique<UnoWrapper>(problem, options, "ipopt"), logger);
    case Type::UNO_FILTERSQP:
      return withLogger(std::make_unique<UnoWrapper>(problem, options, "filtersqp"), logger);
    case Type::NPSOL:
      return withLogger(std::make_unique<NPSOLWrapper>(problem, options), logger);
    case Type::FILTER_SQP:
      // FILTER_SQP is accepted only on the second-order path.
      refuse("filterSQP not usable with 1st order integrator");
    case Type::SENSITIVITY_INTEGRATION:
      return withLogger(std::make_unique<FinalIntegration>(problem), logger);
    case Type::KNITRO:
      return withLogger(std::make_unique<KnitroWrapper>(problem, options), logger);
    case Type::SLSQP:
      return withLogger(std::make_unique<SlsqpWrapper>(problem, options), logger);
  }
  // Reached only when input.type holds a value outside the enumerators handled above.
  refuseUnknownType(input.type);
}

// Accepts IPOPT, both UNO types, FILTER_SQP and SENSITIVITY_INTEGRATION; SNOPT, NPSOL, KNITRO and
// SLSQP throw IncompatibleIntegrationOrderException naming the solver.
std::unique_ptr<GenericOptimizer> OptimizerFactory::createSecondOrderOptimizer(
    const FactoryInput::OptimizerInput& input, const std::shared_ptr<OptimizationProblem>& problem) {
  const std::map<std::string, std::string>& options = input.optimizerOptions;
  switch (input.type) {
    case Type::SNOPT:
      refuse("SNOPT not usable with 2nd order integrator");
    case Type::IPOPT:
      return withLogger(std::make_unique<IpoptWrapper>(problem, options), logger);
    case Type::UNO_IPOPT:
      return withLogger(std::make_unique<UnoWrapper>(problem, options, "ipopt"), logger);
    case Type::UNO_FILTERSQP:
      return withLogger(std::make_unique<UnoWrapper>(problem, options, "filtersqp"), logger);
    case Type::NPSOL:
      refuse("NPSOL not usable with 2nd order integrator");
    case Type::FILTER_SQP:
      // Like every adapter, with the caller's logger.
      return withLogger(std::make_unique<FilterSQPWrapper>(problem, options), logger);
    case Type::SENSITIVITY_INTEGRATION:
      return withLogger(std::make_unique<FinalIntegration>(problem), logger);
    case Type::KNITRO:
      refuse("Knitro adapter not usable with 2nd order integrator");
    case Type::SLSQP:
      refuse("SLSQP not usable with 2nd order integrator");
  }
  refuseUnknownType(input.type);
}
