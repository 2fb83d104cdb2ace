#pragma once

// The problems of the optimizer tests, built from kit models with their
// integration and optimizer metadata, and the integrators that run them.
//
// Minimum energy (kit model "energy": x' = u, J' = u^2, x(0) = J(0) = 0) on
// [0, 1], u piecewise constant on kPieces intervals with bounds [-2, 2],
// x(1) = 1, minimise J(1). With u_k on pieces of length h = 1 / kPieces:
//   x(1) = h sum u_k,  J(1) = h sum u_k^2,
//   dJ/du_k = 2 h u_k, dx(1)/du_k = h, d2J/du_k du_l = 2 h delta_kl.
// Optimum u_k = 1, J = 1; stationarity 2 h u_k + lambda h = 0 gives the
// multiplier lambda = -2 of x(1) = 1.

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "FixedStepReverseIntegrator.hpp"
#include "OptimizerChain.hpp"
#include "OptimizerTestSupport.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"
#include "metadata/optimizer/OptimizerSSMetaData2ndOrder.hpp"
#include "optimizers/OptimizationProblem.hpp"

namespace optimizers_test {

// Model indices of the kit model "energy".
constexpr int kX = 0, kJ = 1, kU = 2;
constexpr int kPieces = 10;
constexpr double kUBound = 2.0;

// Scalings of the energy problem's quantities; none by default.
struct EnergyScalings {
  std::optional<double> uLower, uUpper;
  std::optional<double> constraintUpper;
  std::optional<double> objectiveUpper;
  // The initial values of x and J of a later stage (two-stage problem).
  std::optional<double> initialValueUpper;
};

// The scaling of the free duration of the first grid (two-grid problem),
// the variable of its linear row.
struct GridDurationScaling {
  std::optional<double> lower, upper;
};

struct EnergyOptions {
  const char* model = "energy";
  double uStart = 0.5;
  EnergyScalings scalings;
  // Upper bound of the first piece alone, below the optimum when set.
  std::optional<double> firstPieceUpperBound;
};

// The control u on `pieces` pieces over `duration`, with the options'
// start value, bounds and scalings; `firstPieceBound`: whether the options'
// bound of the first piece applies.
inline FactoryInput::ParameterInput energyControl(const EnergyOptions& options, int pieces,
                                                  double duration, bool firstPieceBound) {
  FactoryInput::ParameterInput u = stage_records::piecewiseControl(
      kU, std::vector<double>(static_cast<std::size_t>(pieces), options.uStart), duration);
  u.lowerBound = -kUBound;
  u.upperBound = kUBound;
  u.lowerScaling = options.scalings.uLower;
  u.upperScaling = options.scalings.uUpper;
  if (firstPieceBound && options.firstPieceUpperBound) {
    u.grids[0].lowerBounds.assign(static_cast<std::size_t>(pieces), -kUBound);
    u.grids[0].upperBounds.assign(static_cast<std::size_t>(pieces), kUBound);
    u.grids[0].upperBounds[0] = *options.firstPieceUpperBound;
  }
  return u;
}

inline FactoryInput::IntegratorMetaDataInput energyStageInput(const EnergyOptions& options) {
  FactoryInput::IntegratorMetaDataInput input;
  input.eso = kit_test::loadModel(options.model);
  input.controls = {energyControl(options, kPieces, 1.0, true)};
  input.duration = stage_records::durationRecord(1.0);
  return input;
}

// The optimizer record of the stage that ends the problem: x(end) = 1 and
// the objective J(end), with the options' scalings.
inline FactoryInput::OptimizerMetaDataInput energyEndRecord(const EnergyOptions& options) {
  FactoryInput::OptimizerMetaDataInput record;
  FactoryInput::ConstraintInput target =
      optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kX, 1.0, 1.0);
  target.upperScaling = options.scalings.constraintUpper;
  record.constraints = {target};
  record.objective = optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kJ, 0.0, 0.0);
  record.objective.upperScaling = options.scalings.objectiveUpper;
  record.objective.lagrangeMultiplier = 1.0;
  return record;
}

// x(1) = 1 and the objective J(1), with the options' scalings.
inline std::shared_ptr<OptimizerSingleStageMetaData> energyMetaData(
    const std::shared_ptr<OptimizerSingleStageMetaData>& md, const optimizer_test::Stage& stage,
    const EnergyOptions& options) {
  ConstraintFactory factory;
  const FactoryInput::OptimizerMetaDataInput record = energyEndRecord(options);
  md->setConstraints(factory.createConstraints(record.constraints, stage.grid));
  md->setObjective(factory.createStatePointConstraint(record.objective));
  md->initialize();
  return md;
}

// The first-order energy problem: stage and optimizer metadata.
struct EnergyProblem {
  optimizer_test::Stage stage;
  std::shared_ptr<OptimizerSingleStageMetaData> metaData;
};

inline EnergyProblem energyProblem(const EnergyOptions& options = {}) {
  EnergyProblem problem;
  problem.stage = optimizer_test::buildStage(energyStageInput(options));
  problem.metaData =
      energyMetaData(std::make_shared<OptimizerSingleStageMetaData>(problem.stage.metaData),
                     problem.stage, options);
  return problem;
}

// The same over a second-order stage, with second-order blocks.
struct EnergyProblem2ndOrder {
  std::shared_ptr<IntegratorSSMetaData2ndOrder> stage;
  std::shared_ptr<OptimizerSSMetaData2ndOrder> metaData;
};

inline EnergyProblem2ndOrder energyProblem2ndOrder(const EnergyOptions& options = {}) {
  IntegratorMetaDataFactory factory;
  EnergyProblem2ndOrder problem;
  problem.stage = factory.createIntegratorSSMetaData2ndOrder(energyStageInput(options));
  optimizer_test::Stage view{problem.stage, factory.getStageGrids().front()};
  problem.metaData = std::make_shared<OptimizerSSMetaData2ndOrder>(problem.stage);
  energyMetaData(problem.metaData, view, options);
  return problem;
}

// The energy problem over the fixed-step integrator behind the reverse
// interface (exact on it), first or second order.
struct FixedStepEnergy {
  EnergyProblem energy;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  std::shared_ptr<FirstOrderOptimizationProblem> problem;
};

inline FixedStepEnergy fixedStepEnergy(const EnergyOptions& options = {}, bool minimize = true) {
  FixedStepEnergy run;
  run.energy = energyProblem(options);
  run.integrator = std::make_shared<FixedStepReverseIntegrator>(run.energy.stage.metaData, false);
  run.problem = std::make_shared<FirstOrderOptimizationProblem>(run.integrator, run.energy.metaData,
                                                                minimize);
  return run;
}

struct FixedStepEnergy2ndOrder {
  EnergyProblem2ndOrder energy;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  std::shared_ptr<SecondOrderOptimizationProblem> problem;
};

inline FixedStepEnergy2ndOrder fixedStepEnergy2ndOrder(const EnergyOptions& options = {}) {
  FixedStepEnergy2ndOrder run;
  run.energy = energyProblem2ndOrder(options);
  run.integrator = std::make_shared<FixedStepReverseIntegrator>(run.energy.stage, true);
  run.problem =
      std::make_shared<SecondOrderOptimizationProblem>(run.integrator, run.energy.metaData, true);
  return run;
}

// The energy problem on two stages of half the duration and half the pieces
// each, joined by multiple shooting: stage 1 starts from initial values of
// x and J of its own (decision variables), and the continuity of both is
// left to the optimizer. Only stage 1's objective J counts; the first
// piece's bound of the options applies to stage 0. The same optimum as the
// one-stage problem, with x and J of stage 1 starting where stage 0 ends.
// Decision variables: stage 0's pieces, then x1, J1 and stage 1's pieces;
// nonlinear rows: x(1) = 1, then x1 - x(0, end) = 0 and J1 - J(0, end) = 0.
struct TwoStageEnergyRecords {
  FactoryInput::IntegratorMetaDataInput integration;
  FactoryInput::OptimizerMetaDataInput optimizer;
};

inline TwoStageEnergyRecords twoStageEnergyRecords(const EnergyOptions& options) {
  constexpr int half = kPieces / 2;
  TwoStageEnergyRecords records;
  std::vector<FactoryInput::ParameterInput> joined;
  for (int state : {kX, kJ}) {
    FactoryInput::ParameterInput initial = stage_records::initialValueRecord(state, 0.0);
    initial.upperScaling = options.scalings.initialValueUpper;
    joined.push_back(initial);
  }
  records.integration.stages = {
      ms_test::stage(kit_test::loadModel(options.model), {energyControl(options, half, 0.5, true)},
                     {}, stage_records::durationRecord(0.5)),
      ms_test::stage(kit_test::loadModel(options.model), {energyControl(options, half, 0.5, false)},
                     joined, stage_records::durationRecord(0.5))};
  records.integration.mappings = {ms_test::identityMapping(2, 1)};

  FactoryInput::OptimizerMetaDataInput first;
  first.objective = optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kJ, 0.0, 0.0);
  records.optimizer =
      ms_test::chainRecord({first, energyEndRecord(options)}, {false, true},
                           {ms_test::shootingRecord(kX), ms_test::shootingRecord(kJ)});
  return records;
}

// The two-stage problem over the fixed-step integrator behind the reverse
// interface: first order, or second order with second-order blocks.
template <class Chain, class Problem>
struct TwoStageEnergyRun {
  Chain chain;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  std::shared_ptr<Problem> problem;
};

using TwoStageEnergy = TwoStageEnergyRun<ms_test::OptimizerChain, FirstOrderOptimizationProblem>;
using TwoStageEnergy2ndOrder =
    TwoStageEnergyRun<ms_test::OptimizerChain2ndOrder, SecondOrderOptimizationProblem>;

template <class Run, class BuildChain>
Run twoStageEnergyRun(const EnergyOptions& options, BuildChain buildChain, bool secondOrder) {
  const TwoStageEnergyRecords records = twoStageEnergyRecords(options);
  Run run;
  run.chain = buildChain(records.integration, records.optimizer);
  run.integrator =
      std::make_shared<FixedStepReverseIntegrator>(run.chain.integration, secondOrder);
  run.problem = std::make_shared<typename decltype(run.problem)::element_type>(
      run.integrator, run.chain.metaData, true);
  return run;
}

inline TwoStageEnergy twoStageEnergy(const EnergyOptions& options = {}) {
  return twoStageEnergyRun<TwoStageEnergy>(options, ms_test::optimizerChain, false);
}

inline TwoStageEnergy2ndOrder twoStageEnergy2ndOrder(const EnergyOptions& options = {}) {
  return twoStageEnergyRun<TwoStageEnergy2ndOrder>(options, ms_test::optimizerChain2ndOrder, true);
}

// Energy with u on two grids, the first (two pieces) with a free duration
// d, the second (one piece) of duration 1/2, so that one linear row keeps
// the stage duration d + 1/2 in [0.5, 2]; nonlinear rows x(1) = 1 and
// -5 <= x(0.25) <= 5 unless left out (normalised stage time); objective
// J(1). With the scalings of u, x(1) and J and that of d. Over the
// fixed-step integrator.
//
// Optimum with the nonlinear rows: the longest stage, d = 3/2, u = 1/2
// throughout, J = 1/2; stationarity on a piece of length t gives
// t + lambda t = 0, lambda = -1 (x(1) = 1) and 0 (x(0.25)); on d,
// u^2 + lambda u + mu = 0 gives mu = 1/4 for the linear row at its upper
// bound. Without them u = 0 and J = 0.
inline FactoryInput::IntegratorMetaDataInput twoGridStageInput(const EnergyScalings& scalings) {
  FactoryInput::IntegratorMetaDataInput input;
  input.eso = kit_test::loadModel("energy");
  input.controls = {stage_records::controlRecord(
      kU, {stage_records::gridRecord({0.0, 0.5, 1.0}, {0.5, 0.5}, 0.5, true),
           stage_records::gridRecord({0.0, 1.0}, {0.5}, 0.5, false)})};
  input.controls[0].lowerScaling = scalings.uLower;
  input.controls[0].upperScaling = scalings.uUpper;
  input.duration = stage_records::durationRecord(1.0, FactoryInput::SENSITIVITY_FULL);
  input.duration.lowerBound = 0.5;
  input.duration.upperBound = 2.0;
  return input;
}

// The scaling of the first grid's free duration, which the input records
// do not carry.
inline void scaleTwoGridDuration(IntegratorSingleStageMetaData& stage,
                                 const GridDurationScaling& scaling) {
  const std::shared_ptr<Parameter> duration =
      stage.getControls().at(0).getParameterizationGrid(0)->getDurationParameter();
  duration->setLowerScaling(scaling.lower);
  duration->setUpperScaling(scaling.upper);
}

// The rows and the objective of the two-grid problem.
inline FactoryInput::OptimizerMetaDataInput twoGridRecord(bool nonLinearRows,
                                                         const EnergyScalings& scalings) {
  FactoryInput::OptimizerMetaDataInput record;
  if (nonLinearRows) {
    FactoryInput::ConstraintInput target =
        optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kX, 1.0, 1.0);
    target.upperScaling = scalings.constraintUpper;
    record.constraints = {target, optimizer_test::constraintRecord(FactoryInput::POINT, kX, -5.0,
                                                                   5.0, 0.25)};
  }
  record.objective = optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kJ, 0.0, 0.0);
  record.objective.upperScaling = scalings.objectiveUpper;
  record.objective.lagrangeMultiplier = 1.0;
  return record;
}

struct TwoGridEnergy {
  optimizer_test::Stage stage;
  std::shared_ptr<OptimizerSingleStageMetaData> metaData;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  std::shared_ptr<FirstOrderOptimizationProblem> problem;
};

inline TwoGridEnergy twoGridEnergy(bool nonLinearRows = true, const EnergyScalings& scalings = {},
                                   const GridDurationScaling& durationScaling = {}) {
  TwoGridEnergy run;
  run.stage = optimizer_test::buildStage(twoGridStageInput(scalings));
  scaleTwoGridDuration(*run.stage.metaData, durationScaling);
  const FactoryInput::OptimizerMetaDataInput record = twoGridRecord(nonLinearRows, scalings);
  run.metaData = optimizer_test::buildOptimizerMetaData(run.stage, record.constraints,
                                                        record.objective);
  run.integrator = std::make_shared<FixedStepReverseIntegrator>(run.stage.metaData, false);
  run.problem = std::make_shared<FirstOrderOptimizationProblem>(run.integrator, run.metaData, true);
  return run;
}

// The same over a second-order stage, with second-order blocks.
struct TwoGridEnergy2ndOrder {
  std::shared_ptr<IntegratorSSMetaData2ndOrder> stage;
  std::shared_ptr<OptimizerSSMetaData2ndOrder> metaData;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
  std::shared_ptr<SecondOrderOptimizationProblem> problem;
};

inline TwoGridEnergy2ndOrder twoGridEnergy2ndOrder(
    bool nonLinearRows = true, const EnergyScalings& scalings = {},
    const GridDurationScaling& durationScaling = {}) {
  IntegratorMetaDataFactory factory;
  TwoGridEnergy2ndOrder run;
  run.stage = factory.createIntegratorSSMetaData2ndOrder(twoGridStageInput(scalings));
  scaleTwoGridDuration(*run.stage, durationScaling);
  const std::vector<double> grid = factory.getStageGrids().front();
  const FactoryInput::OptimizerMetaDataInput record = twoGridRecord(nonLinearRows, scalings);
  ConstraintFactory constraints;
  run.metaData = std::make_shared<OptimizerSSMetaData2ndOrder>(run.stage);
  run.metaData->setConstraints(constraints.createConstraints(record.constraints, grid));
  run.metaData->setObjective(constraints.createStatePointConstraint(record.objective));
  run.metaData->initialize();
  run.integrator = std::make_shared<FixedStepReverseIntegrator>(run.stage, true);
  run.problem =
      std::make_shared<SecondOrderOptimizationProblem>(run.integrator, run.metaData, true);
  return run;
}

// The reverse Lumo integrators as the factory builds them for FIRST_REVERSE
// (FAST_SENSITIVITIES) and SECOND_REVERSE (here ERROR_CONTROLLED_SENSITIVITIES),
// at kLumoTolerance, without progress output.
inline LumoOptions reverseLumoOptions(LumoSensitivityStrategy strategy) {
  LumoOptions options;
  options.absoluteTolerance = optimizer_test::kLumoTolerance;
  options.relativeTolerance = optimizer_test::kLumoTolerance;
  options.sensitivityStrategy = strategy;
  return options;
}

inline std::shared_ptr<DaeInitialization> noInitialization() {
  FactoryInput::DaeInitializationInput input;
  input.type = 0;
  return DaeInitializationFactory().createDaeInitialization(input);
}

inline std::shared_ptr<ReverseIntegratorLumo> reverseLumo(std::shared_ptr<IntegratorMetaData> md) {
  auto integrator = std::make_shared<ReverseIntegratorLumo>(
      std::move(md), reverseLumoOptions(FAST_SENSITIVITIES), noInitialization());
  integrator->setLogger(std::make_shared<Logger>());
  return integrator;
}

inline std::shared_ptr<Rev2ndOrdIntegratorLumo> secondOrderLumo(
    std::shared_ptr<IntegratorMetaData2ndOrder> md) {
  auto integrator = std::make_shared<Rev2ndOrdIntegratorLumo>(
      std::move(md), reverseLumoOptions(ERROR_CONTROLLED_SENSITIVITIES), noInitialization());
  integrator->setLogger(std::make_shared<Logger>());
  return integrator;
}

// Counts the solves of the integrator it wraps and passes them on, except
// from solve number `failFrom` on (counted from 1; 0 never), which fail, and
// solve number `throwAt`, which raises std::domain_error "integration
// raised".
class CountingIntegrator : public GenericIntegrator {
 public:
  explicit CountingIntegrator(std::shared_ptr<GenericIntegrator> inner, int failFrom = 0,
                              int throwAt = 0)
      : inner(std::move(inner)), failFrom(failFrom), throwAt(throwAt) {}
  ResultFlag solve() override {
    ++solves;
    if (solves == throwAt)
      throw std::domain_error("integration raised");
    if (failFrom > 0 && solves >= failFrom)
      return INTEGRATION_FAILED;
    return inner->solve();
  }
  void activatePlotGrid() override { inner->activatePlotGrid(); }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override {
    return inner->getStageOutputs();
  }
  int solves = 0;

 private:
  std::shared_ptr<GenericIntegrator> inner;
  int failFrom;
  int throwAt;
};

// Counts the scaled gradients a solver asks for: Ipopt asks once per
// iteration, at the iterate it accepted.
template <class Problem>
class GradientCounting : public Problem {
 public:
  using Problem::Problem;
  int getScaledNonLinObjDerivative(utils::Array<double>& gradient) override {
    ++gradients;
    return Problem::getScaledNonLinObjDerivative(gradient);
  }
  int gradients = 0;
};

// Counts the points set in the problem (plain or scaled).
class CountingProblem : public FirstOrderOptimizationProblem {
 public:
  using FirstOrderOptimizationProblem::FirstOrderOptimizationProblem;
  void setDecisionVariableValues(const utils::Array<double>& values) override {
    if (points == 0)
      firstPoint = optimizer_test::vector(values);
    ++points;
    FirstOrderOptimizationProblem::setDecisionVariableValues(values);
  }
  void setScaledDecisionVariableValues(const utils::Array<double>& values) override {
    if (points == 0)
      firstPoint = optimizer_test::vector(values);
    ++points;
    FirstOrderOptimizationProblem::setScaledDecisionVariableValues(values);
  }
  int points = 0;
  std::vector<double> firstPoint;  // as set, plain or scaled
};

using optimizer_test::array;
using optimizer_test::vector;

}  // namespace optimizers_test
