#pragma once

// Public inputs over the kit model energy_xyz for tests of whole calls:
//   x' = u, y' = u^2, z' = x, x(0) = y(0) = z(0) = 0,
// u piecewise constant. With u = 1 throughout: x(t) = y(t) = t, z(t) = t^2/2.
// The problem "minimise y(1) with x(1) >= 1, u in [0, 2]" has its optimum at
// u = 1 on every interval, y(1) = 1: by Cauchy-Schwarz,
// y(1) = int u^2 >= (int u)^2 = x(1)^2 >= 1, with equality only for u = 1.

#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace call_test {

// One stage of duration `duration` over energy_xyz, u in [0, 2] on
// `intervals` equal intervals starting at `u`. Objective y at the end (when
// `objective`), constraint x(end) >= `xLower` (when `xLower` is given).
inline UserInput::StageInput energyStage(double duration, unsigned intervals, double u,
                                         bool objective = true) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("energy_xyz");
  stage.integrator.duration.value = duration;
  UserInput::ParameterInput control;
  control.name = "u";
  control.lowerBound = 0.0;
  control.upperBound = 2.0;
  UserInput::ParameterGridInput grid(intervals, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values.assign(intervals, u);
  control.grids.push_back(grid);
  stage.integrator.parameters.push_back(control);
  stage.treatObjective = objective;
  if (objective)
    stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  return stage;
}

inline UserInput::ConstraintInput endpointAtLeast(const std::string& name, double lower) {
  UserInput::ConstraintInput constraint(name, UserInput::ConstraintInput::ENDPOINT);
  constraint.lowerBound = lower;
  return constraint;
}

// The minimum-energy problem on one stage of duration 1: u on `intervals`
// intervals starting at 0.5, minimise y(1) with x(1) >= 1.
inline UserInput::Input energyProblem(UserInput::OptimizerInput::OptimizerType optimizer,
                                      unsigned intervals = 10) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  UserInput::StageInput stage = energyStage(1.0, intervals, 0.5);
  stage.optimizer.constraints.push_back(endpointAtLeast("x", 1.0));
  input.stages = {stage};
  input.optimizerInput.type = optimizer;
  input.finalIntegration = false;
  return input;
}

// Minimise z(1) = int_0^1 x dt = int_0^1 (1 - t) u(t) dt with x(1) >= xLower,
// u in [-1, 1] on `intervals` equal piecewise-constant intervals starting at
// 0, fixed duration 1, SLSQP, no final integration, the iterative run
// `strategy`. The objective is linear in u: on a piecewise-constant grid it
// is the linear program min sum_i w_i u_i, w_i = int over interval i of
// (1 - t) dt, with sum_i h_i u_i >= xLower.
inline UserInput::Input zProblem(double xLower, unsigned intervals,
                                 UserInput::AdaptationOptionsInput::AdaptiveStrategy strategy) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  UserInput::StageInput stage = energyStage(1.0, intervals, 0.0);
  UserInput::ParameterInput& u = stage.integrator.parameters[0];
  u.lowerBound = -1.0;
  u.upperBound = 1.0;
  stage.optimizer.objective = UserInput::ConstraintInput("z", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints.push_back(endpointAtLeast("x", xLower));
  input.stages = {stage};
  input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
  input.optimizerInput.adaptationOptions.adaptiveStrategy = strategy;
  input.finalIntegration = false;
  return input;
}

// The state `name` of a stage of a result; throws when there is none.
inline const UserOutput::StateOutput& stateOf(const UserOutput::StageOutput& stage,
                                              const std::string& name) {
  for (const UserOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name) return state;
  throw std::runtime_error("the result has no state " + name);
}

inline double finalValue(const UserOutput::StageOutput& stage, const std::string& name) {
  const std::vector<double>& values = stateOf(stage, name).grid.values;
  if (values.empty()) throw std::runtime_error("state " + name + " has no values");
  return values.back();
}

}  // namespace call_test
