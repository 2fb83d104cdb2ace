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

struct Call {
  UserOutput::OptimizerOutput::ResultFlag flag = UserOutput::OptimizerOutput::FAILED;
  double objective = 0.0;
  long residualCalls = 0;  // the call's right-hand-side evaluations
  double seconds = 0.0;    // the shortest of the repeated calls
};

// The shape's call `repeat` times (counts and results are the same each
// time), with a logger without channels.
inline Call run(const Shape& shape, const Models& models, bool errorTest, int repeat) {
  Call best;
  const UserInput::Input input = shape.input(models, shape.tolerance, errorTest);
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
  }
  return best;
}

}  // namespace idas_shapes
