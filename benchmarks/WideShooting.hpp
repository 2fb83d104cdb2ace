// Multiple shooting over one-interval stages of a Brusselator of the model
// kit (control A), every state mapped into the next stage: each stage end
// records the shooting constraints of all states and the objective or a
// constraint, with every parameter of the stages before it (its control and
// one initial value per state), so that many values share each time point.
// One Ipopt evaluation (max_iter 0), no final integration.
#pragma once

#include <string>

#include "KitLibraries.hpp"
#include "tevo/UserInput.hpp"

namespace wide_shooting {

// `model`: a kit library name, "brusselator32" (64 states) or
// "brusselator50" (100 states).
inline UserInput::Input wideShooting(const std::string& model, unsigned stages) {
  UserInput::Input input;
  for (unsigned k = 0; k < stages; ++k) {
    UserInput::ParameterGridInput grid(1, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
    grid.values = {1.0};
    UserInput::ParameterInput a;
    a.name = "A";
    a.lowerBound = 0.5;
    a.upperBound = 2.0;
    a.grids = {grid};
    UserInput::StageInput stage;
    stage.eso.model = kit_test::libraryPath(model);
    stage.integrator.duration.value = 0.01;
    stage.integrator.parameters = {a};
    stage.mapping.fullStateMapping = k + 1 < stages;
    stage.treatObjective = k + 1 == stages;
    stage.optimizer.objective = UserInput::ConstraintInput("u1", UserInput::ConstraintInput::ENDPOINT);
    if (k + 1 == stages) {
      UserInput::ConstraintInput end("v1", UserInput::ConstraintInput::ENDPOINT);
      end.upperBound = 100.0;
      stage.optimizer.constraints = {end};
    }
    input.stages.push_back(stage);
  }
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"max_iter", "0"}, {"print_level", "0"}, {"sb", "yes"}};
  input.finalIntegration = false;
  return input;
}

}  // namespace wide_shooting
