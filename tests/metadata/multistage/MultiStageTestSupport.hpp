#pragma once

// Helpers of the multi-stage and second-order metadata tests: kit models,
// stage records, problems described by a parameter vector theta (so that
// finite differences rebuild the whole problem from perturbed records), and
// the gradients a first- or second-order sweep leaves in the metadata.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DerivativeChecker.hpp"
#include "FixedStepIntegrator.hpp"
#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "metadata/integrator/IntegratorMSMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"
#include "model/MavoGenericEso.hpp"

namespace ms_test {

using kit_test::loadModel;

using stage_records::durationRecord;
using stage_records::initialValueRecord;
using stage_records::piecewiseControl;

inline FactoryInput::IntegratorMetaDataInput stage(
    std::shared_ptr<GenericEso> eso, std::vector<FactoryInput::ParameterInput> controls,
    std::vector<FactoryInput::ParameterInput> initialValues,
    FactoryInput::ParameterInput stageDuration) {
  FactoryInput::IntegratorMetaDataInput r;
  r.eso = std::move(eso);
  r.controls = std::move(controls);
  r.initialValues = std::move(initialValues);
  r.duration = std::move(stageDuration);
  return r;
}

// Maps the first n variables and equations one to one.
inline FactoryInput::MappingInput identityMapping(unsigned n, int type = 0) {
  FactoryInput::MappingInput m;
  m.type = type;
  for (unsigned i = 0; i < n; ++i) {
    m.variableIndexMap[i] = i;
    m.equationIndexMap[i] = i;
  }
  return m;
}

// A problem: the container record for parameter values theta, and the
// objective Phi = sum of weight * value of a state at the end of a stage.
struct Problem {
  std::function<FactoryInput::IntegratorMetaDataInput(const std::vector<double>&)> build;
  std::vector<double> theta;
  struct Term {
    unsigned stage;
    int esoIndex;
    double weight;
  };
  std::vector<Term> objective;
};

// Registers the objective, and a weightless record at every stage end so
// that the chain records the cross-stage sensitivities there.
template <class Stage>
void registerObjective(const Problem& problem, const std::vector<std::shared_ptr<Stage>>& stages) {
  for (std::size_t s = 0; s < stages.size(); ++s) {
    int derivative = 100 * static_cast<int>(s);
    stages[s]->addTimePointVariable(0, derivative++, 1.0, 0.0);
    for (const auto& term : problem.objective)
      if (term.stage == s)
        stages[s]->addTimePointVariable(term.esoIndex, derivative++, 1.0, term.weight);
  }
}

struct Sweep {
  std::shared_ptr<IntegratorMetaData> metaData;
  std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> stages;
};

// A first-order chain (or single stage for a record of one stage) after a
// forward pass with sensitivities and a reverse sweep.
inline Sweep firstOrderSweep(const Problem& problem, const std::vector<double>& theta, int subSteps,
                             bool reverse = true) {
  const FactoryInput::IntegratorMetaDataInput container = problem.build(theta);
  IntegratorMetaDataFactory factory;
  Sweep sweep;
  if (container.stages.size() == 1) {
    sweep.stages = {factory.createIntegratorSingleStageMetaData(container.stages.front())};
    sweep.metaData = sweep.stages.front();
  } else {
    sweep.stages = factory.createIntegratorSingleStageMetaDatas(container);
    sweep.metaData = factory.createIntegratorMultiStageMetaData(container, sweep.stages);
  }
  registerObjective(problem, sweep.stages);
  // First-order sweep only: finite differences of its gradient are the truth
  // the second-order adjoint system (a separate set of equations in the same
  // integrator) is checked against.
  FixedStepIntegrator integrator(sweep.metaData, subSteps);
  integrator.integrateForward(true);
  if (reverse)
    integrator.integrateReverse();
  return sweep;
}

inline std::vector<double> secondOrderGradient(const Problem& problem, int subSteps) {
  const FactoryInput::IntegratorMetaDataInput container = problem.build(problem.theta);
  IntegratorMetaDataFactory factory;
  std::shared_ptr<IntegratorMetaData> metaData;
  std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> stages;
  if (container.stages.size() == 1) {
    stages = {factory.createIntegratorSSMetaData2ndOrder(container.stages.front())};
    metaData = stages.front();
  } else {
    stages = factory.createIntegratorSSMetaDatas2ndOrder(container);
    metaData = factory.createIntegratorMSMetaData2ndOrder(container, stages);
  }
  registerObjective(problem, stages);
  FixedStepIntegrator integrator(metaData, subSteps);
  integrator.integrateForward(true);
  integrator.integrateReverse(/*secondOrder=*/true);
  return metaData->getGradient();
}

// The second-order block of a second-order gradient g (entry k of direction
// i at g[(1 + i) b + k], b parameters) against central differences of the
// first-order adjoint gradient in theta.
inline derivative_check::Report checkSecondOrderBlock(const Problem& problem,
                                                      const std::vector<double>& g, int subSteps,
                                                      const derivative_check::Options& options) {
  const std::size_t b = problem.theta.size();
  derivative_check::Vector claimed(b * b, 0.0);  // row k, column i: d g_k / d theta_i
  for (std::size_t i = 0; i < b; ++i)
    for (std::size_t k = 0; k < b && (1 + i) * b + k < g.size(); ++k)
      claimed[k * b + i] = g[(1 + i) * b + k];
  return derivative_check::checkDense(
      [&problem, subSteps](const derivative_check::Vector& theta) {
        return firstOrderSweep(problem, theta, subSteps).metaData->getGradient();
      },
      problem.theta, claimed, options);
}

}  // namespace ms_test
