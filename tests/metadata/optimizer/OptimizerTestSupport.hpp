#pragma once

// Shared pieces of the optimizer-metadata tests: single stages over kit
// models built by the metadata factory, the two integrations that record
// them (the fixed-step test integrator and Lumo with error-controlled
// sensitivities), and single-stage optimizer metadata on such a stage.

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FixedStepIntegrator.hpp"
#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "core/Array.hpp"
#include "core/CsTripletMatrix.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/optimizer/ConstraintFactory.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"
#include "model/initialization/DaeInitialization.hpp"

namespace optimizer_test {

// Kit model "decay": F = x' + p x, x(0) = 1.
constexpr int xIndex = 0, pIndex = 1;

struct Stage {
  std::shared_ptr<IntegratorSingleStageMetaData> metaData;
  std::vector<double> grid;  // normalised stage grid
};

// The stage as the metadata factory builds it, with its normalised grid.
inline Stage buildStage(FactoryInput::IntegratorMetaDataInput input) {
  IntegratorMetaDataFactory factory;
  Stage stage;
  stage.metaData = factory.createIntegratorSingleStageMetaData(input);
  stage.grid = factory.getStageGrids().front();
  return stage;
}

// Decay over [0, 1] with p time-invariant (a decision variable with
// sensitivities) and extra user grid points.
inline FactoryInput::IntegratorMetaDataInput decayInput(double p, std::vector<double> userGrid,
                                                        std::optional<double> lowerScaling = {},
                                                        std::optional<double> upperScaling = {}) {
  FactoryInput::IntegratorMetaDataInput input;
  input.eso = kit_test::loadModel("decay");
  FactoryInput::ParameterInput parameter =
      stage_records::controlRecord(pIndex, {stage_records::gridRecord({0.0, 1.0}, {p}, 1.0)});
  parameter.type = FactoryInput::PARAMETER_TIME_INVARIANT;
  parameter.value = p;
  parameter.lowerScaling = lowerScaling;
  parameter.upperScaling = upperScaling;
  input.controls = {parameter};
  input.duration = stage_records::durationRecord(1.0);
  input.userGrid = std::move(userGrid);
  return input;
}

enum class Integration { FIXED_STEP, LUMO };

inline const char* integrationName(Integration integration) {
  return integration == Integration::FIXED_STEP ? "FixedStep" : "Lumo";
}

// Lumo's tolerance; its results are accurate to about this, relative.
constexpr double kLumoTolerance = 1e-10;
// RK4 with this many sub-steps per grid step is accurate far below 1e-10
// on exponents of order 1.
constexpr int kSubSteps = 40;

// One forward integration with sensitivities, recorded in the stage.
inline void integrate(const std::shared_ptr<IntegratorSingleStageMetaData>& stage,
                      Integration integration) {
  if (integration == Integration::FIXED_STEP) {
    FixedStepIntegrator(stage, kSubSteps).integrateForward(true);
    return;
  }
  LumoOptions options;
  options.absoluteTolerance = kLumoTolerance;
  options.relativeTolerance = kLumoTolerance;
  options.sensitivityStrategy = ERROR_CONTROLLED_SENSITIVITIES;
  FactoryInput::DaeInitializationInput initialization;
  initialization.type = 1;
  ForwardIntegratorLumo lumo(
      stage, options, DaeInitializationFactory().createDaeInitialization(initialization), true);
  if (lumo.solve() != GenericIntegrator::INTEGRATION_SUCCEEDED)
    throw std::runtime_error("Lumo failed on the test stage");
}

using stage_records::constraintRecord;

// Optimizer metadata over `stage` with the constraints of `records` and
// the objective `objectiveRecord` (objective factor 1), initialised.
inline std::shared_ptr<OptimizerSingleStageMetaData> buildOptimizerMetaData(
    const Stage& stage, const std::vector<FactoryInput::ConstraintInput>& records,
    FactoryInput::ConstraintInput objectiveRecord) {
  ConstraintFactory factory;
  auto md = std::make_shared<OptimizerSingleStageMetaData>(stage.metaData);
  md->setConstraints(factory.createConstraints(records, stage.grid));
  objectiveRecord.lagrangeMultiplier = 1.0;
  md->setObjective(factory.createStatePointConstraint(objectiveRecord));
  md->initialize();
  return md;
}

inline utils::Array<double> array(const std::vector<double>& values) {
  utils::Array<double> a(static_cast<unsigned>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
    a[static_cast<unsigned>(i)] = values[i];
  return a;
}

inline std::vector<double> vector(const utils::Array<double>& a) {
  return std::vector<double>(a.data, a.data + a.size);
}

// The Jacobian the metadata fills, dense row-major (rows x cols).
inline std::vector<double> dense(const CsTripletMatrix& m) {
  std::vector<double> values(static_cast<std::size_t>(m.getNumRows()) * m.getNumCols(), 0.0);
  for (int k = 0; k < m.getNumNonZeroes(); ++k)
    values[static_cast<std::size_t>(m.matrix->i[k]) * m.getNumCols() + m.matrix->p[k]] +=
        m.matrix->x[k];
  return values;
}

}  // namespace optimizer_test
