#include "integrators/ForwardIntegratorLumo.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "integrators/LumoErrors.hpp"
#include "integrators/LumoIntegrationState.hpp"
#include "integrators/LumoProblem.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "model/GenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"

namespace {

// The model's switching functions at normalised time t and states y, with
// the derivatives that the stage's initialization makes consistent with
// them (a switching function may read derivatives).
void switchingFunctionValues(IntegratorMetaData& metadata, DaeInitialization& initialization,
                             double t, const Eigen::VectorXd& y, std::vector<double>& values) {
  std::shared_ptr<GenericEso> model = metadata.getGenericEso();
  metadata.setEvaluationTime(t);
  metadata.evaluateControls();
  model->setStateValues(static_cast<int>(y.size()), y.data());
  initialization.initializeDerivatives(model);
  values.assign(static_cast<std::size_t>(model->getNumConditions()), 0.0);
  model->getSwitchingFunctionValues(static_cast<int>(values.size()), values.data());
}

// The first switching function whose sign differs between the two lists
// (zero and not-a-number count as no sign); -1 when there is none.
int firstSignChange(const std::vector<double>& before, const std::vector<double>& after) {
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if ((before[i] > 0.0 && after[i] < 0.0) || (before[i] < 0.0 && after[i] > 0.0)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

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
  resumeStepSize = 0.0;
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
  if (!(m < kLumoMaxTargetColumn)) {
    return kLumoMaxTargetColumn - 1;
  }
  if (m < 2.0) {
    return 1;
  }
  return static_cast<int>(m) - 1;
}

LumoSensitivityStrategy ForwardIntegratorLumo::activeStrategy() const {
  if (withSensitivities && (options.sensitivityStrategy == FAST_SENSITIVITIES ||
                            options.sensitivityStrategy == ERROR_CONTROLLED_SENSITIVITIES)) {
    return options.sensitivityStrategy;
  }
  return NO_SENSITIVITIES;
}

bool ForwardIntegratorLumo::integratesSensitivities() const {
  return activeStrategy() != NO_SENSITIVITIES;
}

bool ForwardIntegratorLumo::reinitializeAlgebraicStates() {
  std::shared_ptr<GenericEso> model = metadata->getGenericEso();
  const DaeInitializationResult result = daeInitialization->initializeAlgebraicVariables(model);
  if (result.status == DaeInitializationResult::SOLVER_FAILURE ||
      result.status == DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE) {
    logger->print(0, 3,
                  "Lumo: consistent initialization of the algebraic states failed." +
                      (result.failure.empty() ? std::string() : " " + result.failure));
    logger->newline(0, 3);
    return false;
  }
  return true;
}

void ForwardIntegratorLumo::setUpIntegration(LumoIntegrationState& s, double t, double tEnd) {
  // 1. Constants and tolerances of the state.
  s.statistics = &statistics;
  if (options.orderDependentDivisor) s.orderDependentDivisor = *options.orderDependentDivisor;
  if (options.orderIndependentDivisor) s.orderIndependentDivisor = *options.orderIndependentDivisor;
  if (options.orderDependentSafety) s.orderDependentSafety = *options.orderDependentSafety;
  if (options.orderIndependentSafety) s.orderIndependentSafety = *options.orderIndependentSafety;
  LumoWorkspace& w = s.workspace;
  w.relativeTolerance = options.relativeTolerance;
  w.absoluteTolerance = options.absoluteTolerance;
  if (s.strategy == ERROR_CONTROLLED_SENSITIVITIES) {
    w.sensitivityRelativeTolerance = options.relativeTolerance;
    w.sensitivityAbsoluteTolerance = options.absoluteTolerance;
  }
  s.startTime = t;
  s.endTime = tEnd;

  // 2. Workspace, step-size control and start values.
  lumoSetUpWorkspace(s, maxColumnForTolerances(options.absoluteTolerance,
                                                options.relativeTolerance));
  s.stepSize = options.initialStepSize;
  s.finalStep = false;
  s.firstStep = true;
  s.finished = false;
  s.lastStepRejected = false;
  if (s.strategy == NO_SENSITIVITIES) {
    problem->getInitialStates(w.currentStates);
  } else {
    problem->getInitialValues(w.currentStates, w.currentSensitivities);
  }

  // 3. Matrices and the one pattern analysis of the call.
  problem->getMassMatrix(s.massMatrix);
  problem->getJacobianPattern(s.jacobian);
  lumoAnalyzePattern(s);
  s.time = s.startTime;
  s.direction = tEnd > s.startTime ? 1.0 : -1.0;
  s.maxStepSize = std::min(std::abs(tEnd - s.startTime), 1e20);
  s.workPerUnitStep[0] = 1e30;
}

void ForwardIntegratorLumo::onIntegrationStart(const LumoIntegrationState&) {}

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
  if (!firstIntegrateCall && !daeInitializationDone && !reinitializeAlgebraicStates()) {
    return STEP_FAILED;
  }
  daeInitializationDone = false;

  // 2. The state of this call: constants, tolerances, workspace, start
  //    values, matrices.
  const auto clockStart = std::chrono::steady_clock::now();
  LumoIntegrationState s(*problem, activeStrategy());
  setUpIntegration(s, t, tEnd);
  if (resumeStepSize > 0.0)
    s.stepSize = resumeStepSize;
  resumeStepSize = 0.0;
  LumoWorkspace& w = s.workspace;
  onIntegrationStart(s);
  // Lumo locates no roots of switching functions: the model's conditions
  // stay as they are for the whole call. Their functions' signs at the start
  // are compared with those at the end (step 4).
  const bool watchSwitchingFunctions = metadata->getGenericEso()->getNumConditions() > 0;
  std::vector<double> switchingAtStart, switchingAtEnd;
  if (watchSwitchingFunctions) {
    switchingFunctionValues(*metadata, *daeInitialization, t, w.currentStates, switchingAtStart);
  }

  // 3. Macro steps to the end time; a macro step that returns unfinished
  //    accepted a step, which a model that asks for it is told of. Where
  //    the event the model asks for at a step's end sets new states, the
  //    call ends there.
  //    Where the event leaves the states as they were, the call goes on
  //    through it, the model answering in its new modes; an integrator
  //    that watches such events hears of each (onStepEvent).
  const bool tellSteps = metadata->getGenericEso()->needsCompletedIntegratorSteps();
  const bool watchEvents = tellSteps && watchesStepEvents();
  std::size_t eventsRun = watchEvents ? modelEventCount() : 0;
  bool statesChanged = false;
  while (!s.finished && !statesChanged) {
    lumoMacroStep(s);
    if (tellSteps && !s.finished) {
      statesChanged = problem->completedStep(s.time, w.currentStates);
      if (watchEvents && !statesChanged) {
        const std::size_t events = modelEventCount();
        if (events != eventsRun)
          onStepEvent(s);
        eventsRun = events;
      }
    }
  }
  lastCallAcceptedSteps = s.acceptedSteps;
  // The call after the event goes on with the step size the step control
  // chose here rather than from a first step's.
  resumeStepSize = statesChanged ? s.stepSize : 0.0;

  // 4. Results, unless a switching function changed its sign on the way:
  //    the conditions should have switched where it did, so the states
  //    reached are not the model's.
  if (watchSwitchingFunctions) {
    switchingFunctionValues(*metadata, *daeInitialization, s.time, w.currentStates, switchingAtEnd);
    const int changed = firstSignChange(switchingAtStart, switchingAtEnd);
    if (changed >= 0) {
      std::ostringstream message;
      message << "Lumo: switching function " << changed << " changed its sign between t = " << t
              << " and t = " << s.time << " (normalised time of the interval), from "
              << switchingAtStart[static_cast<std::size_t>(changed)] << " to "
              << switchingAtEnd[static_cast<std::size_t>(changed)]
              << ". Lumo does not locate roots of switching functions, so the model's "
                 "conditions stayed as they were; IDAS locates such roots and switches the "
                 "conditions there.";
      logger->print(0, 3, message.str());
      logger->newline(0, 3);
      return STEP_FAILED;
    }
  }
  if (options.timeout > 0.0) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - clockStart;
    if (elapsed.count() > options.timeout) {
      // Said here: the callers only see a failed step, and the solvers a
      // failed evaluation.
      std::ostringstream message;
      message << "Lumo: an integration step took longer than the integrator option "
                 "\"timeout\" allows ("
              << options.timeout
              << " s of wall-clock time per step between two grid points), so the step fails.";
      logger->print(0, 3, message.str());
      logger->newline(0, 3);
      return STEP_FAILED;
    }
  }
  const long n = w.currentStates.size();
  if (states.size != static_cast<unsigned>(n)) {
    return STEP_FAILED;
  }
  std::copy(w.currentStates.data(), w.currentStates.data() + n, states.data);
  if (s.strategy != NO_SENSITIVITIES) {
    const long count = w.currentSensitivities.size();
    if (sensitivities.size != static_cast<unsigned>(count)) {
      return STEP_FAILED;
    }
    std::copy(w.currentSensitivities.data(), w.currentSensitivities.data() + count,
              sensitivities.data);
  }
  t = s.time;
  firstIntegrateCall = false;
  return statesChanged ? MODEL_EVENT : TARGET_REACHED;
}

bool ForwardIntegratorLumo::watchesStepEvents() const {
  return false;
}

void ForwardIntegratorLumo::onStepEvent(const LumoIntegrationState&) {}

std::size_t ForwardIntegratorLumo::modelEventCount() const {
  return metadata->getGenericEso()->markEvents().events;
}
