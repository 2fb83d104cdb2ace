#pragma once

// The second-order problem a run of a call hands its optimizer, built from
// the call's conversion as the optimizer factory builds it, for the tests
// that hold the Hessian a problem hands a solver against its truth
// (HessianAtRestCallsTest.cpp, EntryPointsResizedChainTest.cpp,
// ShootingStartsCallsTest.cpp).

#include <memory>

#include "CallJournal.hpp"
#include "driver/CallSteps.hpp"
#include "integrators/IntegratorFactory.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/optimizer/OptimizerMetaDataFactory.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "optimizers/OptimizerFactory.hpp"
#include "tevo/UserInput.hpp"

namespace call_test {

inline std::shared_ptr<SecondOrderOptimizationProblem> secondOrderProblem(
    const UserInput::Input& input) {
  const FactoryInput::Input converted = toFactoryInput(input, std::make_shared<JournalLogger>());
  IntegratorMetaDataFactory integratorMetaData;
  IntegratorFactory integrators;
  OptimizerMetaDataFactory optimizerMetaData;
  return OptimizerFactory().createSecondOrderOptimizationProblem(
      converted.optimizerInput, integratorMetaData, integrators, optimizerMetaData);
}

}  // namespace call_test
