#include "integrators/ForwardIntegratorLumo.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "integrators/LumoErrors.hpp"
#include "integrators/LumoIntegrationState.hpp"
#include "integrators/LumoProblem.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "model/initialization/DaeInitialization.hpp"

ForwardIntegratorLumo::ForwardIntegratorLumo(std::shared_ptr<IntegratorMetaData> metadata,
                                             LumoOptions options,
                                             std::shared_ptr<DaeInitialization> daeInitialization,
                                             bool withSensitivities, bool secondOrder)
    : metadata(std::move(metadata)),
      daeInitialization(std::move(daeInitialization)),
      options(std::move(options)),
      withSensitivities(withSensitivities) {
  problem = std::make_unique<LumoProblem>(this->metadata, secondOrder);
  problem->setStatistics(&statistics);
}

ForwardIntegratorLumo::~ForwardIntegratorLumo() = default;

GenericIntegrator::ResultFlag ForwardIntegratorLumo::solve() {
  firstIntegrateCall = true;
  daeInitializationDone = false;
  statistics = LumoStatistics();
  return GenericIntegratorForward::solve();
}

std::shared_ptr<IntegratorMetaData> ForwardIntegratorLumo::getIntegratorMetaData() {
  return metadata;
}

std::shared_ptr<DaeInitialization> ForwardIntegratorLumo::getDaeInitialization() {
  return daeInitialization;
}

int ForwardIntegratorLumo::maxColumnForTolerances(double absoluteTolerance,
                                                  double relativeTolerance) {
  // Clamp before the conversion: tolerances that sum to 0 (log10 = -inf), to
  // infinity, or to a negative number (NaN) would leave the int range, which
  // is undefined behaviour. Zero is the limit of ever tighter tolerances and
  // takes the deepest column; NaN is treated the same way.
  const double m = 1.5 - 0.6 * std::log10(absoluteTolerance + relativeTolerance);
  if (!(m < 10.0)) {
    return 9;
  }
  if (m < 2.0) {
    return 1;
  }
  return static_cast<int>(m) - 1;
}

int ForwardIntegratorLumo::integrate(double& t, double tEnd, utils::Array<double>& states,
                                     utils::Array<double>& sensitivities) {
  // 0. A problem without states has nothing to integrate, and its 0 x 0
  //    iteration matrix cannot be factorised.
  if (problem->getNumStates() == 0) {
    throw Lumo::RuntimeError("Lumo: the problem has no states; there is nothing to integrate.");
  }

  // 1. Every call but the first of a run starts from algebraic states made
  //    consistent with the controls of the new grid step. A solver failure
  //    there would leave the step starting from inconsistent values: fail it.
  if (!firstIntegrateCall && !daeInitializationDone) {
    std::shared_ptr<GenericEso> model = metadata->getGenericEso();
    if (daeInitialization->initializeAlgebraicVariables(model).status == 2) {
      logger->print(0, 3, "Lumo: consistent initialization of the algebraic states failed.");
      logger->newline(0, 3);
      daeInitializationDone = false;
      return 1;
    }
  }
  daeInitializationDone = false;

  // 2. The state of this call, its constants and tolerances.
  LumoSensitivityStrategy strategy = NO_SENSITIVITIES;
  if (withSensitivities && (options.sensitivityStrategy == FAST_SENSITIVITIES ||
                            options.sensitivityStrategy == ERROR_CONTROLLED_SENSITIVITIES)) {
    strategy = options.sensitivityStrategy;
  }
  const int maxColumn =
      maxColumnForTolerances(options.absoluteTolerance, options.relativeTolerance);
  LumoIntegrationState s(*problem, strategy);
  s.statistics = &statistics;
  if (options.orderDependentDivisor) s.orderDependentDivisor = *options.orderDependentDivisor;
  if (options.orderIndependentDivisor) s.orderIndependentDivisor = *options.orderIndependentDivisor;
  if (options.orderDependentSafety) s.orderDependentSafety = *options.orderDependentSafety;
  if (options.orderIndependentSafety) s.orderIndependentSafety = *options.orderIndependentSafety;
  LumoWorkspace& w = s.workspace;
  w.relativeTolerance = options.relativeTolerance;
  w.absoluteTolerance = options.absoluteTolerance;
  if (strategy == ERROR_CONTROLLED_SENSITIVITIES) {
    w.sensitivityRelativeTolerance = options.relativeTolerance;
    w.sensitivityAbsoluteTolerance = options.absoluteTolerance;
  }
  s.startTime = t;
  s.endTime = tEnd;
  const auto clockStart = std::chrono::steady_clock::now();

  // 3. Workspace, start values, matrices and the one pattern analysis.
  lumoSetUpWorkspace(s, maxColumn);
  s.stepSize = options.initialStepSize;
  s.finalStep = false;
  s.firstStep = true;
  s.finished = false;
  s.lastStepRejected = false;
  if (strategy == NO_SENSITIVITIES) {
    problem->getInitialStates(w.currentStates);
  } else {
    problem->getInitialValues(w.currentStates, w.currentSensitivities);
  }
  problem->getMassMatrix(s.massMatrix);
  problem->getJacobianPattern(s.jacobian);
  lumoAnalyzePattern(s);
  s.time = s.startTime;
  s.direction = tEnd > s.startTime ? 1.0 : -1.0;
  s.maxStepSize = std::min(std::abs(tEnd - s.startTime), 1e20);
  s.workPerUnitStep[0] = 1e30;

  // 4. Macro steps to the end time.
  while (!s.finished) {
    lumoMacroStep(s);
  }

  // 5. Results.
  if (options.timeout > 0.0) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - clockStart;
    if (elapsed.count() > options.timeout) {
      return 1;
    }
  }
  const long n = w.currentStates.size();
  if (states.size != static_cast<unsigned>(n)) {
    return 1;
  }
  std::copy(w.currentStates.data(), w.currentStates.data() + n, states.data);
  if (strategy != NO_SENSITIVITIES) {
    const long count = w.currentSensitivities.size();
    if (sensitivities.size != static_cast<unsigned>(count)) {
      return 1;
    }
    std::copy(w.currentSensitivities.data(), w.currentSensitivities.data() + count,
              sensitivities.data);
  }
  t = s.time;
  firstIntegrateCall = false;
  return 0;
}
