#pragma once

// Scripted parts for the tests of the iterative runs: one stage whose
// control u (model index 3) lies on one piecewise-constant grid of four
// intervals in [-1, 1], with a path constraint on x (model index 0); an
// optimizer that hands out the next objective of a script with stage outputs
// of the shape of that stage; and an integrator for the extra integrations
// that returns a scripted trajectory of x and reports success or failure.
// The builders count what they build and keep the inputs and loggers they
// were given.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StageRecords.hpp"
#include "driver/TevoFactory.hpp"
#include "input_conversion/FactoryInput.hpp"
#include "integrators/GenericIntegrator.hpp"
#include "optimizers/GenericOptimizer.hpp"

namespace iteration_test {

constexpr int kX = 0;
constexpr int kU = 3;
constexpr double kLower = -1.0;
constexpr double kUpper = 1.0;
constexpr double kNoBound = 1e300;
// The optimizer type of the scripted input (SLSQP) and of the final
// integration.
constexpr int kSlsqp = 8;
constexpr int kFinalIntegration = 6;

// The optimal u of every scripted iteration: strictly between the bounds,
// so that detection finds one free arc.
const std::vector<double> kOptimalU{-0.5, -0.25, 0.25, 0.5};
const std::vector<double> kQuarters{0, 0.25, 0.5, 0.75, 1};

inline TevoOutput::StateOutput trajectory(int esoIndex, std::vector<double> times,
                                          std::vector<double> values) {
  TevoOutput::StateOutput state;
  state.name = esoIndex == kX ? "x" : "s" + std::to_string(esoIndex);
  state.esoIndex = esoIndex;
  state.grid.timePoints = std::move(times);
  state.grid.values = std::move(values);
  return state;
}

// The stage: duration 1, u on four equal intervals, wavelet adaptation with
// `maxAdaptSteps` (adaptType 0) or switching-function adaptation (1), x
// along the stage at most `xUpper`.
inline FactoryInput::Input scriptedInput(int strategy, int maxAdaptSteps, int adaptType = 0,
                                         unsigned maxStructureSteps = 0, double xUpper = 1.0) {
  FactoryInput::ParameterInput u = stage_records::piecewiseControl(kU, {-1, -1, 1, 1}, 1.0);
  u.lowerBound = kLower;
  u.upperBound = kUpper;
  FactoryInput::AdaptationInput& adaptation = u.grids[0].adaptation;
  adaptation.maxAdaptSteps = maxAdaptSteps;
  adaptation.adaptType = adaptType;
  adaptation.wavelet.lowerBound = adaptation.switching.lowerBound = kLower;
  adaptation.wavelet.upperBound = adaptation.switching.upperBound = kUpper;

  FactoryInput::IntegratorMetaDataInput stage;
  stage.duration = stage_records::durationRecord(1.0);
  stage.controls = {u};
  FactoryInput::OptimizerMetaDataInput optimizerStage;
  optimizerStage.constraints = {
      stage_records::constraintRecord(FactoryInput::PATH, kX, -kNoBound, xUpper, 0.0, 0.5)};
  optimizerStage.constraints[0].lagrangeMultiplierVector = {0.1, 0.2};
  optimizerStage.maxStructureSteps = maxStructureSteps;

  FactoryInput::Input input;
  input.problemType = FactoryInput::PROBLEM_OPTIMIZATION;
  input.optimizerInput.type = kSlsqp;
  input.optimizerInput.adaptiveStrategy = strategy;
  input.optimizerInput.integratorInput.type = LUMO;
  input.optimizerInput.integratorInput.order = FIRST_FORWARD;
  input.optimizerInput.integratorInput.integratorMetaData.stages = {stage};
  input.optimizerInput.optimizerMetaData.stages = {optimizerStage};
  input.optimizerInput.optimizerMetaData.treatObjective = {true};
  return input;
}

// The optimal u on the grid `points`: kOptimalU on the quarters, and on
// other grids the line through the quarters' values at their middles
// (constant beyond the first and the last middle), taken at each interval's
// middle (piecewise constant) or at each point (piecewise linear). A
// refinement of it thus finds detail to refine.
inline std::vector<double> optimalU(const std::vector<double>& points, int approximation) {
  const double middles[] = {0.125, 0.375, 0.625, 0.875};
  const auto at = [&](double t) {
    std::size_t q = 0;
    while (q + 2 < kOptimalU.size() && t > middles[q + 1]) ++q;
    const double s = std::min(1.0, std::max(0.0, (t - middles[q]) / (middles[q + 1] - middles[q])));
    return kOptimalU[q] + s * (kOptimalU[q + 1] - kOptimalU[q]);
  };
  std::vector<double> values;
  if (approximation == FactoryInput::APPROXIMATION_PIECEWISE_LINEAR) {
    for (double t : points) values.push_back(at(t));
  } else {
    for (std::size_t k = 0; k + 1 < points.size(); ++k)
      values.push_back(at(0.5 * (points[k] + points[k + 1])));
  }
  return values;
}

// The result of one scripted optimization with u on the grid `uPoints` of
// the approximation `uApproximation`: u at optimalU, x = 0 at the quarters,
// the path constraint enforced there.
inline std::vector<TevoOutput::StageOutput> scriptedStages(
    const std::vector<double>& uPoints = kQuarters,
    int uApproximation = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT) {
  TevoOutput::StageOutput stage;
  TevoOutput::ParameterOutput duration;
  duration.name = "durations";
  duration.value = 1.0;
  duration.isTimeInvariant = true;
  stage.integrator.durations = {duration};

  TevoOutput::ParameterGridOutput grid;
  grid.timePoints = uPoints;
  grid.values = optimalU(uPoints, uApproximation);
  grid.approximation = uApproximation;
  grid.lagrangeMultipliers.assign(grid.values.size(), 0.0);
  grid.duration = 1.0;
  TevoOutput::ParameterOutput u;
  u.name = "u";
  u.esoIndex = kU;
  u.lowerBound = kLower;
  u.upperBound = kUpper;
  u.grids = {grid};
  stage.integrator.parameters = {u};
  stage.integrator.states = {trajectory(kX, kQuarters, {0, 0, 0, 0, 0})};
  stage.integrator.adjoints = {TevoOutput::StateGridOutput{kQuarters, {0, 0, 0, 0, 0}}};
  for (double t : kQuarters) {
    TevoOutput::ConstraintOutput point;
    point.name = "x";
    point.esoIndex = kX;
    point.time = t;
    point.lagrangeMultiplier = 0.3;
    stage.optimizer.nonlinearConstraints.push_back(point);
  }
  return {stage};
}

// Hands out its record and the scripted stages.
class ScriptedOptimizer : public GenericOptimizer {
 public:
  ScriptedOptimizer(TevoOutput::OptimizerOutput record, std::vector<TevoOutput::StageOutput> stages)
      : record(std::move(record)), stages(std::move(stages)) {}
  TevoOutput::OptimizerOutput solve() override {
    ++solves;
    return record;
  }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override { return stages; }
  void fillOptimizerOutput(TevoOutput::OptimizerOutput&) override {}
  void computeDecisionVariableMultipliers(utils::Array<double>&, double) override {}
  std::shared_ptr<Logger> currentLogger() const { return logger; }

  TevoOutput::OptimizerOutput record;
  std::vector<TevoOutput::StageOutput> stages;
  int solves = 0;
};

// Integrates nothing: reports `flag` and hands out `stages`.
class ScriptedIntegrator : public GenericIntegrator {
 public:
  ScriptedIntegrator(ResultFlag flag, std::vector<TevoOutput::StageOutput> stages)
      : flag(flag), stages(std::move(stages)) {}
  ResultFlag solve() override { return flag; }
  void activatePlotGrid() override {}
  std::vector<TevoOutput::StageOutput> getStageOutputs() override { return stages; }

  ResultFlag flag;
  std::vector<TevoOutput::StageOutput> stages;
};

// The objectives of the optimizations in order, the finer trajectory of the
// constraint check, and what the builders were asked for.
struct Script {
  std::vector<double> objectives;
  // The finer integration of the constraint check: x on these points.
  TevoOutput::StateOutput finerX = trajectory(kX, kQuarters, {0, 0, 0, 0, 0});
  GenericIntegrator::ResultFlag finerFlag = GenericIntegrator::INTEGRATION_SUCCEEDED;
  // The integration at the interval midpoints (optimizer type 6).
  TevoOutput::ResultFlag midpointFlag = TevoOutput::ResultFlag::NOT_OPTIMAL;
  std::vector<TevoOutput::StageOutput> midpointStages = scriptedStages();

  int optimizations = 0;  // optimizers built for an optimization
  std::vector<FactoryInput::Input> optimizerInputs;
  std::vector<std::shared_ptr<Logger>> optimizerLoggers;
  std::vector<FactoryInput::Input> midpointInputs;
  std::vector<std::shared_ptr<Logger>> midpointLoggers;
  std::vector<FactoryInput::IntegratorInput> integratorInputs;
  std::vector<std::shared_ptr<Logger>> integratorLoggers;

  // An optimizer of u on the grid `uPoints` of the approximation
  // `uApproximation`.
  std::shared_ptr<GenericOptimizer> nextOptimizer(
      const std::vector<double>& uPoints = kQuarters,
      int uApproximation = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT) {
    TevoOutput::OptimizerOutput record;
    const std::size_t k = static_cast<std::size_t>(optimizations);
    record.objectiveValue = k < objectives.size() ? objectives[k] : objectives.back();
    record.resultFlag = TevoOutput::ResultFlag::OK;
    ++optimizations;
    return std::make_shared<ScriptedOptimizer>(record, scriptedStages(uPoints, uApproximation));
  }

  TevoFactory::OptimizerBuilder optimizerBuilder() {
    return [this](const FactoryInput::Input& input, const std::shared_ptr<Logger>& logger)
               -> std::shared_ptr<GenericOptimizer> {
      if (input.optimizerInput.type == kFinalIntegration) {
        midpointInputs.push_back(input);
        midpointLoggers.push_back(logger);
        TevoOutput::OptimizerOutput record;
        record.resultFlag = midpointFlag;
        return std::make_shared<ScriptedOptimizer>(record, midpointStages);
      }
      optimizerInputs.push_back(input);
      optimizerLoggers.push_back(logger);
      // The result follows the (first) grid of the input, as a real
      // optimizer's does.
      const FactoryInput::ParameterizationGridInput& grid =
          input.optimizerInput.integratorInput.integratorMetaData.stages[0].controls[0].grids[0];
      return nextOptimizer(grid.timePoints, grid.approximation);
    };
  }

  TevoFactory::IntegratorBuilder integratorBuilder() {
    return [this](const FactoryInput::IntegratorInput& input,
                  const std::shared_ptr<Logger>& logger) -> std::shared_ptr<GenericIntegrator> {
      integratorInputs.push_back(input);
      integratorLoggers.push_back(logger);
      TevoOutput::StageOutput stage;
      stage.integrator.states = {finerX};
      return std::make_shared<ScriptedIntegrator>(finerFlag,
                                                  std::vector<TevoOutput::StageOutput>{stage});
    };
  }

  TevoFactory factory() { return TevoFactory(integratorBuilder(), optimizerBuilder()); }
};

}  // namespace iteration_test
