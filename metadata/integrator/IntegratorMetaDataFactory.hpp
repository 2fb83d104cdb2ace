#pragma once

#include <memory>
#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/integrator/Control.hpp"
#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"

class IntegratorMetaData;
class IntegratorMetaData2ndOrder;
class IntegratorMultiStageMetaData;
class IntegratorMSMetaData2ndOrder;
class IntegratorSingleStageMetaData;
class IntegratorSSMetaData2ndOrder;

// Builds the integration metadata of a problem from its input records and
// keeps each stage's normalised grid points for the optimizer factory. A
// record with an empty stage list is a single stage; otherwise its stages
// form a chain joined by its mappings. Everything built gets the factory's
// logger.
class IntegratorMetaDataFactory : public TevoObject {
 public:
  std::shared_ptr<IntegratorMetaData> createIntegratorMetaData(
      const FactoryInput::IntegratorMetaDataInput& input);
  std::shared_ptr<IntegratorMetaData2ndOrder> createIntegratorMetaData2ndOrder(
      const FactoryInput::IntegratorMetaDataInput& input);

  // One stage. Throws ModelHasConditionsException for a model with
  // conditions, NonFiniteResidualException for a model whose residual is not
  // finite at its start values and MassMatrixIsNotTimeInvariantException for
  // a model whose mass matrix depends on the variables; the second-order form also
  // MetaDataException for a model without second-order derivatives.
  std::shared_ptr<IntegratorSingleStageMetaData> createIntegratorSingleStageMetaData(
      const FactoryInput::IntegratorMetaDataInput& stage);
  std::shared_ptr<IntegratorSSMetaData2ndOrder> createIntegratorSSMetaData2ndOrder(
      const FactoryInput::IntegratorMetaDataInput& stage);

  // One stage per stage record, in order; the stage grids in stage order.
  std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> createIntegratorSingleStageMetaDatas(
      const FactoryInput::IntegratorMetaDataInput& container);
  std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> createIntegratorSSMetaDatas2ndOrder(
      const FactoryInput::IntegratorMetaDataInput& container);
  // The same under the name the integrators' side uses.
  std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> createIntegratorSSMetaData2ndOrders(
      const FactoryInput::IntegratorMetaDataInput& container) {
    return createIntegratorSSMetaDatas2ndOrder(container);
  }

  std::shared_ptr<IntegratorMultiStageMetaData> createIntegratorMultiStageMetaData(
      const FactoryInput::IntegratorMetaDataInput& container);
  // The chain over stages built beforehand, with the container's mappings.
  std::shared_ptr<IntegratorMultiStageMetaData> createIntegratorMultiStageMetaData(
      const FactoryInput::IntegratorMetaDataInput& container,
      const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stages);
  std::shared_ptr<IntegratorMSMetaData2ndOrder> createIntegratorMSMetaData2ndOrder(
      const FactoryInput::IntegratorMetaDataInput& container);
  std::shared_ptr<IntegratorMSMetaData2ndOrder> createIntegratorMSMetaData2ndOrder(
      const FactoryInput::IntegratorMetaDataInput& container,
      const std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>& stages);

  // The stage grid: every control's grid points (stage time) divided by the
  // stage duration, joined with the user grid (normalised stage time);
  // values within 1e-12 of their predecessor are dropped. The result goes to
  // the first entry of the stage-grid list.
  void calculateStageGridPoints(const std::vector<Control>& controls, double stageDuration,
                                std::vector<double> userGrid);
  // The stage grid from the controls' points in normalised stage time:
  // joined with `userGrid`, a stage without controls given its start and
  // end, sorted, and a point within 1e-12 of its predecessor dropped. The
  // conversion counts what a call records with the same grid.
  static std::vector<double> joinStageGrid(std::vector<double> points,
                                           const std::vector<double>& userGrid,
                                           bool withoutControls);
  std::vector<std::vector<double>> getStageGrids() const;

 protected:
  std::vector<std::vector<double>> stageGrids;

 private:
  template <class Stage, class Model>
  std::shared_ptr<Stage> buildStage(const FactoryInput::IntegratorMetaDataInput& stage);
  template <class Stage, class Model>
  std::vector<std::shared_ptr<Stage>> buildStages(
      const FactoryInput::IntegratorMetaDataInput& container);
};
