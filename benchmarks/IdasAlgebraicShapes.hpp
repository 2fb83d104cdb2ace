#pragma once

// Whole calls of runTevo with IDAS where an algebraic state (a DAE's
// algebraic variable, an FMU's output) depends on a parameter whose
// sensitivity column starts in the middle of the horizon: a later control
// interval, a later stage. Used by the optimizer benchmark's IDAS section
// (`--idas`); built on the public interface alone, so the same inputs can
// be run against the library of another commit.
//
// Models: the model kit's dae
//   0 = z - x1 x2 - p1,  x1' = -p0 z,  x2' = x1 - p1 sin(x2)   (p0 = 0.3, p1 = 0.2)
// and two FMU fixtures: tank_rate (h' = q - h, output rate = der(h) = q - h)
// and cascade (h1' = q1 - h1 / 2, h2' = h1 / 2 - h2 / 2 + q2, outputs
// y1 = h1 h2, y2 = 3 h2 + q2; q2 = 3/4).

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace idas_shapes {

// Where the models are: the kit's dae library and the two FMU archives (each
// unpacked beside itself on first use).
struct Models {
  std::string dae;
  std::string tankRate;
  std::string cascade;
  // Kit models whose algebraic sensitivities start at t = 0 (see
  // startShapes): the decay with its rate as an output, the fed batch,
  // catalyst mixing and Robertson's reaction with ten parameters.
  std::string decayRate;
  std::string fedBatch;
  std::string catalyst;
  std::string robertson10;
  // A parameter fit as a chain of stages (kinetic_fit.cpp), and a fed batch
  // followed by a batch (fed_batch_feed.cpp, batch_product.cpp).
  std::string kineticFit;
  std::string fedBatchFeed;
  std::string batchProduct;
};

struct Shape {
  const char* name;
  const char* description;
  // The call with IDAS at `tolerance`, its sensitivities in its error test
  // or out of it (IDAS's sensitivity module).
  UserInput::Input (*input)(const Models&, const char* tolerance, bool errorTest);
  const char* tolerance;
};

inline UserInput::ParameterInput control(const std::string& name, int intervals, double value,
                                         double lower, double upper) {
  UserInput::ParameterInput u;
  u.name = name;
  u.lowerBound = lower;
  u.upperBound = upper;
  UserInput::ParameterGridInput grid(static_cast<unsigned>(intervals),
                                     UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values.assign(static_cast<std::size_t>(intervals), value);
  u.grids = {grid};
  return u;
}

inline UserInput::ConstraintInput endValue(const std::string& name, double lower, double upper) {
  UserInput::ConstraintInput c(name, UserInput::ConstraintInput::ENDPOINT);
  c.lowerBound = lower;
  c.upperBound = upper;
  return c;
}

inline UserInput::StageInput stageOver(const std::string& model, bool fmu, double duration) {
  UserInput::StageInput stage;
  stage.eso.model = model;
  if (fmu) {
    stage.eso.type = UserInput::EsoInput::FMI;
    stage.eso.relativeFmuTolerance = 1e-8;
  }
  stage.integrator.duration.value = duration;
  return stage;
}

inline void useIdas(UserInput::Input& input, const char* tolerance, bool errorTest) {
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {
      {"absolute tolerance", tolerance},
      {"relative tolerance", tolerance},
      {"sensitivity error control", errorTest ? "on" : "off"}};
  input.finalIntegration = false;
}

// One stage with the control u, or two: u in stage 1, nothing of its own in
// stage 2, `handedOver` continued. The last stage carries the objective and
// the constraints.
inline UserInput::Input stagesOf(const std::string& model, bool fmu, int count,
                                 const UserInput::ParameterInput& u,
                                 const std::vector<std::string>& handedOver,
                                 const std::string& objective,
                                 const std::vector<UserInput::ConstraintInput>& constraints) {
  UserInput::Input input;
  UserInput::StageInput first = stageOver(model, fmu, 1.0);
  first.integrator.parameters = {u};
  if (count == 2) {
    first.treatObjective = false;
    for (const std::string& state : handedOver)
      first.mapping.stateNameMapping[state] = state;
    input.stages.push_back(first);
    first = stageOver(model, fmu, 1.0);
  }
  first.optimizer.objective =
      UserInput::ConstraintInput(objective, UserInput::ConstraintInput::ENDPOINT);
  first.optimizer.constraints = constraints;
  input.stages.push_back(first);
  return input;
}

// The call in `mode` (an optimization with SLSQP) with IDAS.
inline UserInput::Input callOf(UserInput::Input input, UserInput::Input::RunningMode mode,
                               const char* tolerance, bool errorTest) {
  input.runningMode = mode;
  if (mode != UserInput::Input::SENSITIVITY_INTEGRATION)
    input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
  useIdas(input, tolerance, errorTest);
  return input;
}

constexpr UserInput::Input::RunningMode kSensitivities = UserInput::Input::SENSITIVITY_INTEGRATION;
constexpr UserInput::Input::RunningMode kSingleShooting = UserInput::Input::SINGLE_SHOOTING;

// The dae's p0 and the cascade's q1, on 4 intervals.
inline UserInput::ParameterInput daeControl() {
  return control("p0", 4, 0.3, 0.0, 1.0);
}
inline UserInput::ParameterInput cascadeControl() {
  return control("q1", 4, 1.0, 0.0, 3.0);
}

// ---------------------------------------------- sensitivity integrations

// dae, one stage, p0 a control on 4 intervals; z and x1 at the end.
inline UserInput::Input daeOneStage(const Models& m, const char* tolerance, bool errorTest) {
  return callOf(stagesOf(m.dae, false, 1, daeControl(), {}, "z", {endValue("x1", -10.0, 10.0)}),
                kSensitivities, tolerance, errorTest);
}

// dae, two stages: p0 a control on 4 intervals in stage 1, none in stage 2,
// x1 and x2 handed over, z derived.
inline UserInput::Input daeTwoStages(const Models& m, const char* tolerance, bool errorTest) {
  return callOf(
      stagesOf(m.dae, false, 2, daeControl(), {"x1", "x2"}, "z", {endValue("x1", -10.0, 10.0)}),
      kSensitivities, tolerance, errorTest);
}

// tank_rate, one stage: its output der(h) = q - h moves with the control q
// on 4 intervals.
inline UserInput::Input fmuOneStage(const Models& m, const char* tolerance, bool errorTest) {
  return callOf(stagesOf(m.tankRate, true, 1, control("q", 4, 0.5, 0.0, 2.0), {}, "rate",
                         {endValue("h", -10.0, 10.0)}),
                kSensitivities, tolerance, errorTest);
}

// cascade, two stages: q1 a control on 4 intervals in stage 1 (the unit's
// 1/4 in stage 2), h1 and h2 handed over, the outputs derived.
inline UserInput::Input fmuTwoStages(const Models& m, const char* tolerance, bool errorTest) {
  return callOf(stagesOf(m.cascade, true, 2, cascadeControl(), {"h1", "h2"}, "y1",
                         {endValue("y2", -10.0, 10.0)}),
                kSensitivities, tolerance, errorTest);
}

// ------------------------------------------------------- optimizations

// dae, two stages as above, SLSQP: min z(2) with x1(2) >= 0.5, p0 in [0, 1].
inline UserInput::Input daeTwoStageOptimization(const Models& m, const char* tolerance,
                                                bool errorTest) {
  return callOf(
      stagesOf(m.dae, false, 2, daeControl(), {"x1", "x2"}, "z", {endValue("x1", 0.5, 10.0)}),
      kSingleShooting, tolerance, errorTest);
}

// cascade, two stages as above, SLSQP: the output y1(2) fitted to 2.5 with
// the least level h2(2) (min y2(2) = 3 h2(2) + 3/4), q1 in [0, 3].
inline UserInput::Input fmuTwoStageFit(const Models& m, const char* tolerance, bool errorTest) {
  return callOf(stagesOf(m.cascade, true, 2, cascadeControl(), {"h1", "h2"}, "y2",
                         {endValue("y1", 2.5, 2.5)}),
                kSingleShooting, tolerance, errorTest);
}

// dae in multiple shooting over 10 stages of 0.2, p0 one value per stage in
// [0, 1], SLSQP: min z(2) with x1(2) >= 0.6.
inline UserInput::Input daeMultipleShooting(const Models& m, const char* tolerance,
                                            bool errorTest) {
  constexpr int kStages = 10;
  UserInput::Input input;
  for (int k = 0; k < kStages; ++k) {
    UserInput::StageInput stage = stageOver(m.dae, false, 2.0 / kStages);
    stage.integrator.parameters = {control("p0", 1, 0.3, 0.0, 1.0)};
    stage.mapping.fullStateMapping = k + 1 < kStages;
    stage.treatObjective = k + 1 == kStages;
    input.stages.push_back(stage);
  }
  input.stages.back().optimizer.objective =
      UserInput::ConstraintInput("z", UserInput::ConstraintInput::ENDPOINT);
  input.stages.back().optimizer.constraints = {endValue("x1", 0.6, 10.0)};
  return callOf(input, UserInput::Input::MULTIPLE_SHOOTING, tolerance, errorTest);
}

// ------------------------------ algebraic sensitivities from t = 0

inline UserInput::ParameterInput timeInvariant(const std::string& name, double value,
                                               double lower, double upper) {
  UserInput::ParameterInput p;
  p.name = name;
  p.paramType = UserInput::ParameterInput::TIME_INVARIANT;
  p.value = value;
  p.lowerBound = lower;
  p.upperBound = upper;
  return p;
}

// The start value of `state`, fixed.
inline UserInput::ParameterInput startValue(const std::string& state, double value) {
  UserInput::ParameterInput p;
  p.name = state;
  p.paramType = UserInput::ParameterInput::INITIAL;
  p.sensType = UserInput::ParameterInput::NO;
  p.value = value;
  return p;
}

// A decay x' = -k x over T = 2 whose rate r = der(x) = -k x is an output (an
// algebraic state), k free (its column starts at t = 0), x(0) = x0; r(2)
// the objective, x(2) a constraint.
template <int x0>
UserInput::Input decayRate(const Models& m, const char* tolerance, bool errorTest) {
  UserInput::StageInput stage = stageOver(m.decayRate, false, 2.0);
  stage.integrator.parameters = {timeInvariant("k", 1.0, 0.1, 10.0), startValue("x", x0)};
  stage.optimizer.objective = UserInput::ConstraintInput("r", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {endValue("x", -100.0, 100.0)};
  UserInput::Input input;
  input.stages = {stage};
  return callOf(input, kSensitivities, tolerance, errorTest);
}

// A fed batch over 8 h with its Monod growth rate mu and the biomass held
// P = X V algebraic: the feed F on 8 intervals (0.1, in [0, 0.5]); the most
// P(8) with V(8) <= 2.
inline UserInput::Input fedBatchOf(const Models& m, UserInput::Input::RunningMode mode,
                                   const char* tolerance, bool errorTest) {
  UserInput::StageInput stage = stageOver(m.fedBatch, false, 8.0);
  stage.integrator.parameters = {control("F", 8, 0.1, 0.0, 0.5)};
  stage.optimizer.objective = UserInput::ConstraintInput("P", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {endValue("V", 0.0, 2.0)};
  UserInput::Input input;
  input.stages = {stage};
  input.optimizerInput.optimizationMode = UserInput::OptimizerInput::Maximize;
  return callOf(input, mode, tolerance, errorTest);
}
inline UserInput::Input fedBatch(const Models& m, const char* tolerance, bool errorTest) {
  return fedBatchOf(m, kSensitivities, tolerance, errorTest);
}
inline UserInput::Input fedBatchOptimization(const Models& m, const char* tolerance,
                                             bool errorTest) {
  return fedBatchOf(m, kSingleShooting, tolerance, errorTest);
}

// Catalyst mixing over 1 with the mixing u on 80 intervals (0.5, in
// [0, 1]), Ipopt: the most conversion J(1), an algebraic state.
inline UserInput::Input catalystMixing(const Models& m, const char* tolerance, bool errorTest) {
  UserInput::StageInput stage = stageOver(m.catalyst, false, 1.0);
  stage.integrator.parameters = {control("u", 80, 0.5, 0.0, 1.0)};
  stage.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  // Unconstrained: x1(1) bounded far away.
  stage.optimizer.constraints = {endValue("x1", -10.0, 10.0)};
  UserInput::Input input;
  input.stages = {stage};
  input.optimizerInput.optimizationMode = UserInput::OptimizerInput::Maximize;
  input = callOf(input, kSingleShooting, tolerance, errorTest);
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  return input;
}

// Robertson's reaction to t = 1e5 with sensitivities to its ten parameters
// (k1, k2, k3 and seven terms at 0), all from t = 0; y3 (algebraic) at the
// end the objective, y1 and y2 constraints.
inline UserInput::Input robertson10(const Models& m, const char* tolerance, bool errorTest) {
  UserInput::StageInput stage = stageOver(m.robertson10, false, 1e5);
  const char* names[] = {"k1", "k2", "k3", "q1", "q2", "q3", "q4", "q5", "q6", "q7"};
  const double values[] = {0.04, 3e7, 1e4, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 10; ++k)
    stage.integrator.parameters.push_back(timeInvariant(names[k], values[k], -1e10, 1e10));
  stage.optimizer.objective =
      UserInput::ConstraintInput("y3", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {endValue("y1", -10.0, 10.0), endValue("y2", -10.0, 10.0)};
  UserInput::Input input;
  input.stages = {stage};
  return callOf(input, kSensitivities, tolerance, errorTest);
}

// ---------------------------------------- a fit to measurements as a chain

// The measurement times (seconds) and the species A .. E measured there: the
// closed form of the kit's kinetic_fit at k = (4.2, 1.8, 2.5, 6.0, 1.2) 1e-5
// per second from A = 100, rounded to one decimal.
constexpr int kMeasurements = 8;
constexpr double kMeasurementTimes[kMeasurements] = {1200,  3000,  5000,  8000,
                                                     11000, 15000, 22000, 36000};
constexpr double kMeasuredSpecies[kMeasurements][5] = {
    {93.1, 4.8, 0.1, 2.0, 0.1},    {83.5, 11.1, 0.4, 4.5, 0.4},  {74.1, 17.0, 1.1, 6.7, 1.1},
    {61.9, 24.1, 2.7, 8.9, 2.4},   {51.7, 29.3, 4.7, 10.2, 4.1}, {40.7, 34.1, 7.9, 11.0, 6.4},
    {26.7, 38.2, 14.3, 10.6, 10.3}, {11.5, 37.6, 27.8, 7.5, 15.7}};
// Where the fit starts: every rate constant at 3e-5 per second.
constexpr double kStartRateConstant = 3e-5;

// Five rate constants fitted to the measurements as a user sets it up: one
// stage per measurement interval, each stage's objective its squared
// residual SSE at its end (an algebraic state), the constants states with a
// zero derivative, INITIAL parameters with sensitivities of the first stage
// and handed on by the mappings with the species; one evaluation at the
// start point (a sensitivity integration), so that the constants' columns
// of SSE start at t = 0.
inline UserInput::Input kineticFitChain(const Models& m, const char* tolerance, bool errorTest) {
  const char* species[5] = {"A", "B", "C", "D", "E"};
  const char* constants[5] = {"k1", "k2", "k3", "k4", "k5"};
  UserInput::Input input;
  double start = 0.0;
  for (int s = 0; s < kMeasurements; ++s) {
    UserInput::StageInput stage = stageOver(m.kineticFit, false, kMeasurementTimes[s] - start);
    start = kMeasurementTimes[s];
    for (int i = 0; i < 5; ++i) {
      UserInput::ParameterInput measured =
          timeInvariant(std::string("m") + species[i], kMeasuredSpecies[s][i], 0.0, 1e3);
      measured.sensType = UserInput::ParameterInput::NO;
      stage.integrator.parameters.push_back(measured);
    }
    if (s == 0) {
      for (const char* k : constants) {
        UserInput::ParameterInput constant = startValue(k, kStartRateConstant);
        constant.sensType = UserInput::ParameterInput::FULL;
        constant.lowerBound = 0.0;
        constant.upperBound = 1e-3;
        stage.integrator.parameters.push_back(constant);
      }
    }
    if (s + 1 < kMeasurements) {
      for (int i = 0; i < 5; ++i) {
        stage.mapping.stateNameMapping[species[i]] = species[i];
        stage.mapping.stateNameMapping[constants[i]] = constants[i];
      }
    }
    stage.optimizer.objective =
        UserInput::ConstraintInput("SSE", UserInput::ConstraintInput::ENDPOINT);
    stage.optimizer.constraints = {endValue("A", -1e3, 1e3)};
    input.stages.push_back(stage);
  }
  return callOf(input, kSensitivities, tolerance, errorTest);
}

// ------------------------------------ a fed batch, then a batch (two stages)

// Stage 1 the fed batch with its feed F on 20 intervals (1.513826 each) over
// 6.6057780503 h, its duration free; stage 2 the batch over 4 h (free), its
// states in another order and under other names, mapped by name, its growth
// rate and product mass mP = Pb Vb algebraic. A sensitivity integration.
inline UserInput::Input fedBatchThenBatch(const Models& m, const char* tolerance, bool errorTest) {
  UserInput::StageInput fed = stageOver(m.fedBatchFeed, false, 6.6057780503);
  fed.integrator.duration.sensType = UserInput::ParameterInput::FULL;
  fed.integrator.duration.lowerBound = 1.0;
  fed.integrator.duration.upperBound = 20.0;
  fed.integrator.parameters = {control("F", 20, 1.513826, 0.0, 5.0)};
  fed.mapping.stateNameMapping = {{"X", "Xb"}, {"S", "Sb"}, {"P", "Pb"}, {"V", "Vb"}};
  fed.treatObjective = false;
  fed.optimizer.objective = UserInput::ConstraintInput("P", UserInput::ConstraintInput::ENDPOINT);
  fed.optimizer.constraints = {endValue("V", 0.0, 100.0)};
  UserInput::StageInput batch = stageOver(m.batchProduct, false, 4.0);
  batch.integrator.duration.sensType = UserInput::ParameterInput::FULL;
  batch.integrator.duration.lowerBound = 0.5;
  batch.integrator.duration.upperBound = 20.0;
  batch.optimizer.objective =
      UserInput::ConstraintInput("mP", UserInput::ConstraintInput::ENDPOINT);
  batch.optimizer.constraints = {endValue("Sb", -100.0, 100.0)};
  UserInput::Input input;
  input.stages = {fed, batch};
  return callOf(input, kSensitivities, tolerance, errorTest);
}

// The shapes whose algebraic sensitivities start at t = 0.
inline const std::vector<Shape>& startShapes() {
  static const std::vector<Shape> list = {
      {"decay, rate an output, x(0) = 6", "sensitivity integration", decayRate<6>, "1e-8"},
      {"decay, rate an output, x(0) = 7", "sensitivity integration", decayRate<7>, "1e-10"},
      {"decay, rate an output, x(0) = 5", "sensitivity integration", decayRate<5>, "1e-11"},
      {"fed batch", "sensitivity integration", fedBatch, "1e-8"},
      {"fed batch", "SLSQP, single shooting", fedBatchOptimization, "1e-8"},
      {"catalyst mixing, N = 80", "Ipopt, single shooting", catalystMixing, "1e-8"},
      {"Robertson, 10 parameters, t = 1e5", "sensitivity integration", robertson10, "1e-10"},
      {"kinetic fit, 8 stages", "sensitivity integration", kineticFitChain, "1e-8"},
      {"kinetic fit, 8 stages", "sensitivity integration", kineticFitChain, "1e-9"},
      {"kinetic fit, 8 stages", "sensitivity integration", kineticFitChain, "1e-10"},
      {"fed batch, then batch", "sensitivity integration", fedBatchThenBatch, "1e-8"}};
  return list;
}

// The tolerances of the Robertson sweep: 1e-4 to 1e-10 in half decades.
inline std::vector<std::string> sweepTolerances() {
  return {"1e-4", "3.16e-5", "1e-5", "3.16e-6", "1e-6", "3.16e-7", "1e-7",
          "3.16e-8", "1e-8", "3.16e-9", "1e-9", "3.16e-10", "1e-10"};
}

inline const std::vector<Shape>& shapes() {
  static const std::vector<Shape> list = {
      {"dae, one stage", "sensitivity integration", daeOneStage, "1e-10"},
      {"dae, two stages", "sensitivity integration", daeTwoStages, "1e-10"},
      {"FMU tank_rate, one stage", "sensitivity integration", fmuOneStage, "1e-10"},
      {"FMU cascade, two stages", "sensitivity integration", fmuTwoStages, "1e-10"},
      {"dae, two stages", "SLSQP, single shooting", daeTwoStageOptimization, "1e-8"},
      {"FMU cascade, two stages", "SLSQP fit, single shooting", fmuTwoStageFit, "1e-8"},
      {"dae, 10 stages", "SLSQP, multiple shooting", daeMultipleShooting, "1e-8"}};
  return list;
}

// Which integrator a call takes: IDAS with its sensitivities in its error
// test or out of it, or Lumo with them in its error test (at the same
// tolerances).
enum class Integration { IDAS_IN_ERROR_TEST, IDAS_OUT_OF_IT, LUMO };

// The call with Lumo instead, its sensitivities in its error test, at
// `tolerance`.
inline UserInput::Input withLumo(UserInput::Input input, const char* tolerance) {
  input.integratorInput.type = UserInput::IntegratorInput::LUMO;
  input.integratorInput.lumoSensitivityStrategy =
      UserInput::IntegratorInput::ERROR_CONTROLLED_SENSITIVITIES;
  input.integratorInput.integratorOptions = {{"absolute tolerance", tolerance},
                                             {"relative tolerance", tolerance}};
  return input;
}

struct Call {
  UserOutput::OptimizerOutput::ResultFlag flag = UserOutput::OptimizerOutput::FAILED;
  double objective = 0.0;
  std::vector<double> ends;  // the last stage's end values of its constraints
  // The last stage's end sensitivities of its constraints, parameter by
  // parameter, each table's rows and columns in their order.
  std::vector<double> endSensitivities;
  long residualCalls = 0;  // the call's right-hand-side evaluations
  long jacobianCalls = 0;  // its Jacobians, of the states and of the parameters
  double seconds = 0.0;    // the shortest of the repeated calls
};

// The value of `name` at the end of `stage`; not a number where the stage
// has none.
inline double endValueOf(const UserOutput::StageOutput& stage, const std::string& name) {
  for (const UserOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name && !state.grid.values.empty())
      return state.grid.values.back();
  return std::nan("");
}

// The shape's call `repeat` times (counts and results are the same each
// time), with a logger without channels.
inline Call run(const Shape& shape, const Models& models, Integration integration, int repeat,
                const char* tolerance = nullptr) {
  Call best;
  if (tolerance == nullptr)
    tolerance = shape.tolerance;
  UserInput::Input input =
      shape.input(models, tolerance, integration == Integration::IDAS_IN_ERROR_TEST);
  if (integration == Integration::LUMO)
    input = withLumo(input, tolerance);
  for (int k = 0; k < repeat; ++k) {
    auto logger = std::make_shared<Logger>();
    const auto start = std::chrono::steady_clock::now();
    const UserOutput::Output output = runTevo(input, logger);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (k == 0 || seconds < best.seconds)
      best.seconds = seconds;
    best.flag = output.optimizerOutput.resultFlag;
    best.objective = output.optimizerOutput.objVal;
    best.residualCalls = logger->getRhsCalls();
    best.jacobianCalls = logger->getJacCalls() + logger->getJacFupCalls();
    best.ends.clear();
    best.endSensitivities.clear();
    if (output.stages.empty())
      continue;
    for (const UserInput::ConstraintInput& end : input.stages.back().optimizer.constraints)
      best.ends.push_back(endValueOf(output.stages.back(), end.name));
    for (const UserOutput::ParameterOutput& parameter : output.stages.back().integrator.parameters) {
      if (parameter.grids.empty() || parameter.grids.front().firstSensitivities.empty())
        continue;
      for (const std::vector<double>& row : parameter.grids.front().firstSensitivities.back().values)
        best.endSensitivities.insert(best.endSensitivities.end(), row.begin(), row.end());
    }
  }
  return best;
}

inline Call run(const Shape& shape, const Models& models, bool errorTest, int repeat) {
  return run(shape, models,
             errorTest ? Integration::IDAS_IN_ERROR_TEST : Integration::IDAS_OUT_OF_IT, repeat);
}

}  // namespace idas_shapes
