#include "metadata/integrator/IntegratorMetaDataFactory.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "metadata/integrator/ControlFactory.hpp"
#include "metadata/integrator/IntegratorMSMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/MappingFactory.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/integrator/ParameterFactory.hpp"
#include "model/GenericEso.hpp"
#include "model/StructuralQueries.hpp"

namespace {

// Stage-grid points closer than this to their predecessor are one point.
constexpr double stageGridTolerance = 1e-12;

}  // namespace

void IntegratorMetaDataFactory::calculateStageGridPoints(const std::vector<Control>& controls,
                                                         double stageDuration,
                                                         std::vector<double> userGrid) {
  if (stageGrids.empty())
    stageGrids.emplace_back();
  std::set<double> controlPoints;
  for (const Control& control : controls)
    for (double t : control.getControlGridPoints())
      controlPoints.insert(t);

  std::vector<double> points;
  points.reserve(controlPoints.size());
  for (double t : controlPoints)
    points.push_back(t / stageDuration);
  stageGrids.front() = joinStageGrid(std::move(points), userGrid, controls.empty());
}

std::vector<double> IntegratorMetaDataFactory::joinStageGrid(std::vector<double> points,
                                                            const std::vector<double>& userGrid,
                                                            bool withoutControls) {
  points.insert(points.end(), userGrid.begin(), userGrid.end());
  // A stage without controls has no grid of its own; its start and end are
  // its grid points, so that a path constraint there has points to act at.
  if (withoutControls) {
    points.push_back(0.0);
    points.push_back(1.0);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());

  // Compare each value with its predecessor in the list before removal.
  std::vector<double> kept;
  kept.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && points[i] - points[i - 1] < stageGridTolerance)
      continue;
    kept.push_back(points[i]);
  }
  return kept;
}

std::vector<std::vector<double>> IntegratorMetaDataFactory::getStageGrids() const {
  return stageGrids;
}

// ------------------------------------------------------------------ stages

template <class Stage, class Model>
std::shared_ptr<Stage> IntegratorMetaDataFactory::buildStage(
    const FactoryInput::IntegratorMetaDataInput& s) {
  ControlFactory controlFactory;
  controlFactory.setLogger(logger);
  ParameterFactory parameterFactory;
  parameterFactory.setLogger(logger);
  // 1.-2.
  const std::vector<Control> controls = controlFactory.createControls(s.controls);
  std::shared_ptr<DurationParameter> duration =
      parameterFactory.createDurationParameter(s.duration);
  duration->setIsActive(true);
  // 3. The model, as loaded by the input conversion. Taking it prints
  //    nothing, so its report on channel 3 is empty: only the line break
  //    that hosts reading that channel get per stage. std::cout is never
  //    redirected to collect it: calls may run on several threads at once,
  //    and redirecting a process-wide stream would take the other calls'
  //    output and, restored out of order, leave std::cout on a dead buffer.
  std::shared_ptr<Model> model = std::dynamic_pointer_cast<Model>(s.eso);
  logger->print(3, 2, std::string());
  logger->newlineAndFlush(3, 2);
  if (!model) {
    throw MetaDataException(s.eso ? "The stage's model offers no second-order derivatives, which a "
                                    "second-order integration needs."
                                  : "The stage has no model.");
  }
  // 4.-5.
  if (model->getNumConditions() > 0)
    throw ModelHasConditionsException();
  // The mass-matrix test reads a residual that is not a number as a change:
  // such a model is named for its residual instead.
  double residual = 0.0;
  const int nonFinite = findNonFiniteResidual(*model, residual);
  if (nonFinite >= 0)
    throw NonFiniteResidualException(nonFinite, residual);
  if (!isMassMatrixTimeInvariant(model))
    throw MassMatrixIsNotTimeInvariantException();
  // 6.-7.
  const std::vector<std::shared_ptr<InitialValueParameter>> initialValues =
      parameterFactory.createInitialValueParameters(s.initialValues, model);
  calculateStageGridPoints(controls, duration->getValue(), s.userGrid);
  // 8.-9.
  auto stage =
      std::make_shared<Stage>(model, controls, initialValues, duration, stageGrids.front());
  stage->setLogger(logger);
  // The model reports to the call that evaluates it now (a model kept in the
  // host's input serves one call after another).
  model->setLogger(logger);
  stage->setPlotGrid(static_cast<unsigned>(std::max(s.plotGridResolution, 0)), s.explicitPlotGrid);
  return stage;
}

template <class Stage, class Model>
std::vector<std::shared_ptr<Stage>> IntegratorMetaDataFactory::buildStages(
    const FactoryInput::IntegratorMetaDataInput& container) {
  std::vector<std::shared_ptr<Stage>> result(container.stages.size());
  stageGrids.resize(container.stages.size() + 1);
  for (std::size_t i = 0; i < container.stages.size(); ++i) {
    result[i] = buildStage<Stage, Model>(container.stages[i]);
    stageGrids[i + 1] = stageGrids.front();
  }
  stageGrids.erase(stageGrids.begin());
  return result;
}

std::shared_ptr<IntegratorSingleStageMetaData>
IntegratorMetaDataFactory::createIntegratorSingleStageMetaData(
    const FactoryInput::IntegratorMetaDataInput& stage) {
  return buildStage<IntegratorSingleStageMetaData, GenericEso>(stage);
}

std::shared_ptr<IntegratorSSMetaData2ndOrder>
IntegratorMetaDataFactory::createIntegratorSSMetaData2ndOrder(
    const FactoryInput::IntegratorMetaDataInput& stage) {
  return buildStage<IntegratorSSMetaData2ndOrder, GenericEso2ndOrder>(stage);
}

std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>
IntegratorMetaDataFactory::createIntegratorSingleStageMetaDatas(
    const FactoryInput::IntegratorMetaDataInput& container) {
  return buildStages<IntegratorSingleStageMetaData, GenericEso>(container);
}

std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>
IntegratorMetaDataFactory::createIntegratorSSMetaDatas2ndOrder(
    const FactoryInput::IntegratorMetaDataInput& container) {
  return buildStages<IntegratorSSMetaData2ndOrder, GenericEso2ndOrder>(container);
}

// ------------------------------------------------------------------ chains

std::shared_ptr<IntegratorMultiStageMetaData>
IntegratorMetaDataFactory::createIntegratorMultiStageMetaData(
    const FactoryInput::IntegratorMetaDataInput& container) {
  return createIntegratorMultiStageMetaData(container,
                                            createIntegratorSingleStageMetaDatas(container));
}

std::shared_ptr<IntegratorMultiStageMetaData>
IntegratorMetaDataFactory::createIntegratorMultiStageMetaData(
    const FactoryInput::IntegratorMetaDataInput& container,
    const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stages) {
  MappingFactory mappingFactory;
  mappingFactory.setLogger(logger);
  auto chain = std::make_shared<IntegratorMultiStageMetaData>(
      mappingFactory.createMappings(container.mappings), stages);
  chain->setLogger(logger);
  return chain;
}

std::shared_ptr<IntegratorMSMetaData2ndOrder>
IntegratorMetaDataFactory::createIntegratorMSMetaData2ndOrder(
    const FactoryInput::IntegratorMetaDataInput& container) {
  return createIntegratorMSMetaData2ndOrder(container,
                                            createIntegratorSSMetaDatas2ndOrder(container));
}

std::shared_ptr<IntegratorMSMetaData2ndOrder>
IntegratorMetaDataFactory::createIntegratorMSMetaData2ndOrder(
    const FactoryInput::IntegratorMetaDataInput& container,
    const std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>& stages) {
  MappingFactory mappingFactory;
  mappingFactory.setLogger(logger);
  auto chain = std::make_shared<IntegratorMSMetaData2ndOrder>(
      mappingFactory.createMappings(container.mappings), stages);
  chain->setLogger(logger);
  return chain;
}

std::shared_ptr<IntegratorMetaData> IntegratorMetaDataFactory::createIntegratorMetaData(
    const FactoryInput::IntegratorMetaDataInput& input) {
  if (input.stages.empty())
    return createIntegratorSingleStageMetaData(input);
  return createIntegratorMultiStageMetaData(input);
}

std::shared_ptr<IntegratorMetaData2ndOrder>
IntegratorMetaDataFactory::createIntegratorMetaData2ndOrder(
    const FactoryInput::IntegratorMetaDataInput& input) {
  if (input.stages.empty())
    return createIntegratorSSMetaData2ndOrder(input);
  return createIntegratorMSMetaData2ndOrder(input);
}
