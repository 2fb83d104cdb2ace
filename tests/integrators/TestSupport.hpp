#pragma once

// Helpers shared by the integrator tests: a logger that keeps what reaches
// channel 0, Lumo tolerances and scripted consistent initialisations.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "integrators/IntegratorOptions.hpp"
#include "integrators/IntegratorTypes.hpp"
#include "model/initialization/DaeInitialization.hpp"
#include "tevo/Logger.hpp"

namespace testsupport {

// The statuses of a consistent initialization, short for scripts.
constexpr int kConverged = DaeInitializationResult::CONVERGED;
constexpr int kNotPerformed = DaeInitializationResult::NOT_PERFORMED;
constexpr int kSolverFailure = DaeInitializationResult::SOLVER_FAILURE;
constexpr int kImprecise = DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE;

// A logger whose channel 0 keeps every message of level 2 and above.
struct CapturingLogger {
  CapturingLogger() : logger(std::make_shared<Logger>()), channel(std::make_shared<TextChannel>()) {
    logger->setChannel(0, channel);
  }
  const std::string& text() const { return channel->text; }
  std::shared_ptr<Logger> logger;
  std::shared_ptr<TextChannel> channel;
};

// Lumo options with one tolerance for both the relative and the absolute
// error test.
inline LumoOptions tolerances(double tol, LumoSensitivityStrategy strategy = FAST_SENSITIVITIES) {
  LumoOptions o;
  o.absoluteTolerance = tol;
  o.relativeTolerance = tol;
  o.sensitivityStrategy = strategy;
  return o;
}

inline std::shared_ptr<DaeInitialization> makeInitialization(int type) {
  FactoryInput::DaeInitializationInput input;
  input.type = type;
  return std::shared_ptr<DaeInitialization>(
      DaeInitializationFactory().createDaeInitialization(input));
}

// Reports the scripted statuses in turn (the last one repeats) and counts
// the calls; touches nothing in the model.
class ScriptedInitialization : public DaeInitialization {
 public:
  ScriptedInitialization(std::vector<int> algebraic, std::vector<int> derivatives)
      : algebraic(std::move(algebraic)), derivatives(std::move(derivatives)) {}
  DaeInitializationResult initializeAlgebraicVariables(std::shared_ptr<GenericEso>&) override {
    return next(algebraic, algebraicCalls++);
  }
  DaeInitializationResult initializeDerivatives(std::shared_ptr<GenericEso>&) override {
    return next(derivatives, derivativeCalls++);
  }
  int algebraicCalls = 0;
  int derivativeCalls = 0;
  double residual = 0.25;

 private:
  DaeInitializationResult next(const std::vector<int>& script, int call) const {
    DaeInitializationResult r;
    r.status = script[std::min<size_t>(static_cast<size_t>(call), script.size() - 1)];
    r.maxResidual = residual;
    return r;
  }
  std::vector<int> algebraic;
  std::vector<int> derivatives;
};

}  // namespace testsupport
