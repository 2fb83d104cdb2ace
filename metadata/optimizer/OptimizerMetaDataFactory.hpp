#pragma once

// Builds the optimizer metadata of a run from FactoryInput::OptimizerMetaDataInput
// and the integration metadata built before it: one stage or a chain of
// stages, first or second order. The constraint and objective records
// become StatePointConstraints through a ConstraintFactory, custom
// objectives go to the stages, and a chain gets its multiple-shooting
// constraints and its total-duration row. Every object built gets the
// factory's logger.
//
// Errors of the parts pass through unchanged, among them the
// MetaDataException of a multiple-shooting constraint that cannot join its
// stages and the std::logic_error of a custom objective on a second-order
// problem. An object under construction when an error passes is released.

#include <memory>
#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/optimizer/FactoryInputOptimizerMetaData.hpp"

class IntegratorMSMetaData2ndOrder;
class IntegratorMultiStageMetaData;
class IntegratorSSMetaData2ndOrder;
class IntegratorSingleStageMetaData;
class OptimizerMSMetaData2ndOrder;
class OptimizerMultiStageMetaData;
class OptimizerSSMetaData2ndOrder;
class OptimizerSingleStageMetaData;

class OptimizerMetaDataFactory : public TevoObject {
 public:
  // input: the stage record; stageGrid: the stage's grid in normalised
  // stage time. The objective's multiplier becomes 1.0 when the record's is
  // 0 or less.
  std::shared_ptr<OptimizerSingleStageMetaData> createOptimizerSingleStageMetaData(
      const FactoryInput::OptimizerMetaDataInput& input,
      const std::shared_ptr<IntegratorSingleStageMetaData>& stageMetaData,
      const std::vector<double>& stageGrid);
  // The objective keeps the record's multiplier; a custom objective is
  // refused (std::logic_error).
  std::shared_ptr<OptimizerSSMetaData2ndOrder> createOptimizerSSMetaData2ndOrder(
      const FactoryInput::OptimizerMetaDataInput& input,
      const std::shared_ptr<IntegratorSSMetaData2ndOrder>& stageMetaData,
      const std::vector<double>& stageGrid);
  // input: the container record (one record per stage); one stage metadata
  // and one grid per stage, in stage order. Throws MetaDataException when
  // the counts differ.
  std::shared_ptr<OptimizerMultiStageMetaData> createOptimizerMultiStageMetaData(
      const FactoryInput::OptimizerMetaDataInput& input,
      const std::vector<std::shared_ptr<IntegratorSingleStageMetaData>>& stageMetaData,
      const std::shared_ptr<IntegratorMultiStageMetaData>& multiStageMetaData,
      const std::vector<std::vector<double>>& stageGrids);
  std::shared_ptr<OptimizerMSMetaData2ndOrder> createOptimizerMSMetaData2ndOrder(
      const FactoryInput::OptimizerMetaDataInput& input,
      const std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>& stageMetaData,
      const std::shared_ptr<IntegratorMSMetaData2ndOrder>& multiStageMetaData,
      const std::vector<std::vector<double>>& stageGrids);
};
