#pragma once

// Public inputs over the kit's algebraic_blocks models for whole calls
// (tests/fixtures/model_kit/algebraic_blocks.cpp): x' = -x, x(0) = 1, and
// algebraic states in a coupled ring of R beside S of one equation each
// (blocks_ring<R>_singletons<S>), every one equal to x = exp(-t) once
// consistent and starting from 0, so that the consistent initialization
// (BLOCK, the default) has all of its work to do.

#include <string>

#include "KitLibraries.hpp"
#include "tevo/UserInput.hpp"

namespace call_test {

// A simulation of the kit model `model` over `duration` time units, one
// plot interval; the model has no parameters.
inline UserInput::Input algebraicBlocksSimulation(const std::string& model, double duration = 0.1) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath(model);
  stage.integrator.duration.value = duration;
  stage.integrator.plotGridResolution = 1;
  stage.treatObjective = false;
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};
  input.finalIntegration = false;
  return input;
}

}  // namespace call_test
