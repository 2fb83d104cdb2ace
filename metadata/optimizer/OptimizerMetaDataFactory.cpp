/*
 * Builds optimizer metadata for one stage or for a chain, at first or second order, through two
 * templates. buildStage turns a stage record's constraints and objective into
 * StatePointConstraints, sets them, initialises the metadata and then applies any custom
 * objective. buildChain constructs the chain over stages already built that way and adds the
 * multiple-shooting constraints and an optional total-duration row. Each chain builder checks the
 * counts first, then builds every stage through the matching single-stage builder in stage order
 * before calling buildChain.
 */
#include "metadata/optimizer/OptimizerMetaDataFactory.hpp"

#include <string>

#include "metadata/integrator/IntegratorMSMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/ConstraintFactory.hpp"
#include "metadata/optimizer/OptimizerMSMetaData2ndOrder.hpp"
#include "metadata/optimizer/OptimizerMultiStageMetaData.hpp"
#include "metadata/optimizer/OptimizerSSMetaData2ndOrder.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"

namespace {

// Picks whether a non-positive objective multiplier is replaced; SECOND keeps the record's value.
enum class Order { FIRST, SECOND };

// Steps 1 to 6 of a stage build on `metaData`, freshly constructed on the
// stage.
template <class MetaData>
std::shared_ptr<MetaData> buildStage(std::shared_ptr<MetaData> metaData,
                                     const FactoryInput::OptimizerMetaDataInput& input,
                                     const std::vector<double>& stageGrid,
                                     const std::shared_ptr<Logger>& logger, Order order) {
  // 1.-2.
  ConstraintFactory constraints;
  constraints.setLogger(logger);
  // Each constraint record is placed on this stage's grid.
  std::vector<StatePointConstraint> list = constraints.createConstraints(input.constraints, stageGrid);
  StatePointConstraint objective = constraints.createStatePointConstraint(input.objective);
  // First order only: a record multiplier of 0.0 or, say, -1.0 becomes 1.0, while 0.5 stays 0.5.
  if (order == Order::FIRST && input.objective.lagrangeMultiplier <= 0.0)
    objective.setLagrangeMultiplier(1.0);
  // 3.-4. The objective's derivative index is the number of constraints.
  metaData->setConstraints(list);
  // The objective follows the constraints, whose count gives its derivative index, and initialize
  // comes after both.
  metaData->setObjective(objective);
  metaData->initialize();
  // The logger reaches the metadata only after initialize has run.
  metaData->setLogger(logger);
  // 5.-6. The custom objective; a second-order stage refuses both kinds.
  const FactoryInput::CustomObjectiveInput& custom = input.customObjective;
  // Each kind of custom objective is applied only when its function is set; both kinds take the
  // same originalObjectiveFactor.
  if (custom.penaltyFunction) {
    metaData->setSurrogatePenaltyFunction(custom.originalObjectiveFactor, custom.penaltyFactor,
                                          custom.penaltyRequests, custom.penaltyFunction);
    metaData->setPenaltyFunctions(custom.surrogatePenalties);
  }
  if (custom.statePenaltyFunction) {
    metaData->setSurrogateStatePenaltyFunction(custom.originalObjectiveFactor,
                                               custom.statePenaltyFactor,
                                               custom.statePenaltyRequests,
                                               custom.statePenaltyFunction);
    metaData->setStatePenaltyFunctions(custom.surrogateStatePenalties);
  }
  return metaData;
}

// Passes only when all three counts agree. For example, 3 records, 3 stages and 2 grids throw
// before any stage is built.
void requireOnePerStage(std::size_t records, std::size_t stages, std::size_t grids) {
  if (records == stages && stages == grids)
    return;
  throw MetaDataException("the optimizer metadata of a chain needs one record, one stage and one "
                          "stage grid per stage, but got " +
                          std::to_string(records) + " records, " + std::to_string(stages) +
                          " stages and " + std::to_string(grids) + " grids.");
}

// Steps 3 to 6 of a chain build on the stages built already.
template <class MetaData, class Stage, class Chain>
std::shared_ptr<MetaData> buildChain(const OptimizerStageList& stages,
                                     const FactoryInput::OptimizerMetaDataInput& input,
                                     const std::vector<std::shared_ptr<Stage>>& stageMetaData,
                                     const std::shared_ptr<Chain>& chain,
                                     const std::shared_ptr<Logger>& logger) {
  // 3.
  auto metaData = std::make_shared<MetaData>(stages, chain, input.treatObjective);
  metaData->setLogger(logger);
  // 4.-5.
  ConstraintFactory constraints;
  constraints.setLogger(logger);
  // The constraint factory takes single-stage base pointers, so the stage list is converted
  // element by element; for second-order stages each pointer is upcast.
  const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> integration(
      stageMetaData.begin(), stageMetaData.end());
  // setMultipleShootingConstraints ignores an empty list and throws on a second non-empty one, so
  // all joins must arrive in this single call.
  metaData->setMultipleShootingConstraints(constraints.createMultipleShootingConstraints(
      input.constraints, integration, input.boundaryJoins, input.unjoinedRecords));
  // 6.
  if (input.hasTotalEndTimeConstraint)
    metaData->setTotalDurationConstraint(input.totalEndTimeLowerBound,
                                         input.totalEndTimeUpperBound, input.fixedDurationSum);
  // When the total-duration row was added, it sums every decision-variable column that the stages'
  // linear rows hold.
  return metaData;
}

}  // namespace

std::shared_ptr<OptimizerSingleStageMetaData>
OptimizerMetaDataFactory::createOptimizerSingleStageMetaData(
    const FactoryInput::OptimizerMetaDataInput& input,
    const std::shared_ptr<IntegratorSingleStageMetaData>& stageMetaData,
    const std::vector<double>& stageGrid) {
  return buildStage(std::make_shared<OptimizerSingleStageMetaData>(stageMetaData), input,
                    stageGrid, logger, Order::FIRST);
}

std::shared_ptr<OptimizerSSMetaData2ndOrder>
OptimizerMetaDataFactory::createOptimizerSSMetaData2ndOrder(
    const FactoryInput::OptimizerMetaDataInput& input,
    const std::shared_ptr<IntegratorSSMetaData2ndOrder>& stageMetaData,
    const std::vector<double>& stageGrid) {
  return buildStage(std::make_shared<OptimizerSSMetaData2ndOrder>(stageMetaData), input,
                    stageGrid, logger, Order::SECOND);
}

std::shared_ptr<OptimizerMultiStageMetaData>
OptimizerMetaDataFactory::createOptimizerMultiStageMetaData(
    const FactoryInput::OptimizerMetaDataInput& input,
    const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stageMetaData,
    const std::shared_ptr<IntegratorMultiStageMetaData>& multiStageMetaData,
    const std::vector<std::vector<double>>& stageGrids) {
  requireOnePerStage(input.stages.size(), stageMetaData.size(), stageGrids.size());
  OptimizerStageList stages;
  // Stage i takes record i, integration metadata i and grid i; after the check the loop bound
  // equals all three counts.
  for (std::size_t i = 0; i < stageMetaData.size(); ++i)
    stages.push_back(
        createOptimizerSingleStageMetaData(input.stages[i], stageMetaData[i], stageGrids[i]));
  // The same integration list feeds the multiple-shooting constraints inside buildChain.
  return buildChain<OptimizerMultiStageMetaData>(stages, input, stageMetaData, multiStageMetaData,
                                                 logger);
}

std::shared_ptr<OptimizerMSMetaData2ndOrder>
OptimizerMetaDataFactory::createOptimizerMSMetaData2ndOrder(
    const FactoryInput::OptimizerMetaDataInput& input,
    const std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>& stageMetaData,
    const std::shared_ptr<IntegratorMSMetaData2ndOrder>& multiStageMetaData,
    const std::vector<std::vector<double>>& stageGrids) {
  // The check runs before any stage is built, as in the first-order chain.
  requireOnePerStage(input.stages.size(), stageMetaData.size(), stageGrids.size());
  OptimizerStageList stages;
  for (std::size_t i = 0; i < stageMetaData.size(); ++i)
    stages.push_back(
        createOptimizerSSMetaData2ndOrder(input.stages[i], stageMetaData[i], stageGrids[i]));
  // The stages come from createOptimizerSSMetaData2ndOrder, so they keep their record multipliers,
  // and a custom objective on any stage throws before the chain is constructed.
  return buildChain<OptimizerMSMetaData2ndOrder>(stages, input, stageMetaData, multiStageMetaData,
                                                 logger);
}
