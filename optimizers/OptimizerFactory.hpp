#pragma once

// Turns the optimizer part of the converted input into a ready optimizer:
// the integration metadata, the integrator and the optimizer metadata of
// all stages (one stage, or a chain when the optimizer-metadata input lists
// stages), first or second order by the integration order, joined in an
// optimization problem with the per-point output callback, wrapped in the
// adapter the optimizer type names.
//
//   type                      first order         SECOND_REVERSE
//   SNOPT                     SNOPTWrapper        refused
//   IPOPT                     IpoptWrapper        IpoptWrapper
//   UNO_IPOPT, UNO_FILTERSQP  UnoWrapper          UnoWrapper
//   NPSOL                     NPSOLWrapper        refused
//   FILTER_SQP                refused             FilterSQPWrapper
//   SENSITIVITY_INTEGRATION   FinalIntegration    FinalIntegration
//   KNITRO                    KnitroWrapper       refused
//   SLSQP                     SlsqpWrapper        refused
//
// A refusal is IncompatibleIntegrationOrderException, raised after the
// problem was built (so the errors of building it come first) and releasing
// it. The errors of the metadata factories, the integrator factory and the
// adapters' constructors pass unchanged. Everything built gets the
// factory's logger.

#include <exception>
#include <memory>
#include <string>

#include "core/TevoObject.hpp"
#include "optimizers/FactoryInputOptimizer.hpp"
#include "optimizers/GenericOptimizer.hpp"

class FirstOrderOptimizationProblem;
class IntegratorMetaDataFactory;
class OptimizationProblem;
class IntegratorFactory;
class OptimizerMetaDataFactory;
class SecondOrderOptimizationProblem;

// A solver that cannot work with the problem's integration order.
class IncompatibleIntegrationOrderException : public std::exception {
 public:
  explicit IncompatibleIntegrationOrderException(std::string message)
      : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }

 private:
  std::string message;
};

class OptimizerFactory : public TevoObject {
 public:
  // With local metadata factories and integrator factory carrying this
  // factory's logger. A type outside the optimizer types raises
  // std::invalid_argument.
  std::unique_ptr<GenericOptimizer> createGenericOptimizer(
      const FactoryInput::OptimizerInput& input);
  std::unique_ptr<GenericOptimizer> createOptimizerAndProblem(
      const FactoryInput::OptimizerInput& input, IntegratorMetaDataFactory& integratorMetaData,
      IntegratorFactory& integrators, OptimizerMetaDataFactory& optimizerMetaData);

  std::shared_ptr<FirstOrderOptimizationProblem> createFirstOrderOptimizationProblem(
      const FactoryInput::OptimizerInput& input, IntegratorMetaDataFactory& integratorMetaData,
      IntegratorFactory& integrators, OptimizerMetaDataFactory& optimizerMetaData);
  std::shared_ptr<SecondOrderOptimizationProblem> createSecondOrderOptimizationProblem(
      const FactoryInput::OptimizerInput& input, IntegratorMetaDataFactory& integratorMetaData,
      IntegratorFactory& integrators, OptimizerMetaDataFactory& optimizerMetaData);

  std::unique_ptr<GenericOptimizer> createFirstOrderOptimizer(
      const FactoryInput::OptimizerInput& input, const std::shared_ptr<OptimizationProblem>& problem);
  std::unique_ptr<GenericOptimizer> createSecondOrderOptimizer(
      const FactoryInput::OptimizerInput& input, const std::shared_ptr<OptimizationProblem>& problem);
};
