#include "integrators/GenericIntegrator.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

#include "core/StringUtils.hpp"
#include "integrators/LumoErrors.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "model/GenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"

namespace {

// Default stream formatting of a double (as printf's %g).
std::string formatResidual(double value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

// The line after a failed initialization's own: which equation failed, at
// what residual and point.
void printFailure(Logger& logger, const DaeInitializationResult& result) {
  if (!result.failure.empty()) logger.print(0, 2, result.failure + "\n");
}

// A time with `digits` significant digits.
std::string timeText(double t, int digits) {
  std::ostringstream stream;
  stream.precision(digits);
  stream << t;
  return stream.str();
}

// A time in stage time, ten significant digits.
std::string stageTimeText(double t) {
  return timeText(t, 10);
}

// A time to the last digit.
std::string fullTimeText(double t) {
  return timeText(t, 17);
}

// The line after Lumo's own message that its step size fell below the
// round-off of the time. That message gives the time normalised over the
// current interval, which a user cannot place; this one names the stage,
// its own time and the interval, and what to try. `tau` is the normalised
// time of the message. The metadata's evaluation time is left as it was.
std::string stepSizeFailurePlace(IntegratorMetaData& md, double tau) {
  const double evaluation = md.getEvaluationTime();
  const auto stageTimeAt = [&md](double normalised) {
    md.setEvaluationTime(normalised);
    return md.getPhysicalTime();
  };
  const double at = stageTimeAt(tau), intervalStart = stageTimeAt(0.0),
               intervalEnd = stageTimeAt(1.0);
  md.setEvaluationTime(evaluation);
  return "Lumo's step size fell below the round-off of the time in stage " +
         std::to_string(md.getCurrentStageIndex() + 1) + " at t = " + stageTimeText(at) +
         " of its duration " + stageTimeText(md.getStageDuration()) +
         " (the time above is normalised over the stage's interval from t = " +
         stageTimeText(intervalStart) + " to " + stageTimeText(intervalEnd) +
         "). Try another tolerance, a looser one first (\"relative tolerance\" and "
         "\"absolute tolerance\" in integratorOptions), or IDAS (integratorInput.type IDAS); "
         "where the states grow without bound there, the model's solution ends at that time.\n";
}

// The failure of a model that ran kMaxEventsAtOneTime events with the
// integration standing at normalised time `tau` of the current interval:
// the model, its time, where that lies in the stage (its stage time, which
// a user can place; the normalised time cannot be) and the time it
// announced for its next event, which lies at or before it (or so little
// after it that the integration cannot move on to it). The metadata's
// evaluation time is left as it was.
std::string eventsWithoutProgressText(IntegratorMetaData& md, double tau) {
  GenericEso& model = *md.getGenericEso();
  const double time = model.getIndependentVariable();
  const double announced = model.getNextTimeEvent();
  const double evaluation = md.getEvaluationTime();
  md.setEvaluationTime(tau);
  const double stageTime = md.getPhysicalTime();
  md.setEvaluationTime(evaluation);
  const std::string where = announced < time    ? "before it"
                            : announced == time ? "at that time itself"
                                                : fullTimeText(announced - time) + " after it";
  return "The model '" + model.getModelName() + "' ran " +
         std::to_string(GenericIntegratorForward::kMaxEventsAtOneTime) +
         " events without the integration moving on from its time " + fullTimeText(time) +
         " (t = " + fullTimeText(stageTime) + " from the start of stage " +
         std::to_string(md.getCurrentStageIndex() + 1) + ", of duration " +
         fullTimeText(md.getStageDuration()) + "), and announced its next time event for " +
         fullTimeText(announced) + ", " + where +
         "; it is taken to loop. A model's next time event must lie after the time of the event "
         "that announces it.";
}

// The line that names where an integration failed: stage `stage` of
// `stages` and interval `interval` of `intervals`, all counted from 0 here
// and from 1 in the text.
std::string failedStageText(int stage, int stages, int interval, int intervals) {
  return "It failed in " + stageLabel(static_cast<std::size_t>(stage)) + " of " +
         std::to_string(stages) + ", in its interval " + std::to_string(interval + 1) + " of " +
         std::to_string(intervals) + ".\n";
}

}  // namespace

GenericIntegrator::ResultFlag GenericIntegratorForward::solve() {
  std::shared_ptr<IntegratorMetaData> md = getIntegratorMetaData();
  md->reset();
  const int nStages = md->getNumberOfStages();
  for (int stage = 0; stage < nStages; ++stage) {
    if (stage > 0) {
      logger->print(0, 2, "|");
    }
    // 1. Rewind the stage (a chain also applies the mapping from the previous one).
    md->initializeForwardIntegration();
    md->evaluateControls();
    // 2. The model runs its own initialization (an FMU's) at the point the
    //    stage starts from: its start values, the call's initial values and
    //    what the mapping handed over, with the stage's first control
    //    values. A unit that calculates values when it is initialized must
    //    not keep those of another start, another stage or another call.
    //    A failed restart fails the integration without a message.
    if (md->getGenericEso()->reinitialize() != 0) {
      return INTEGRATION_FAILED;
    }
    //    A model that ran an event due at the stage's start time there and
    //    set new states starts the stage from them; their derivatives are
    //    nobody's to give.
    if (!handleStageBorderEvent([&md, this] {
          md->handleStartEvent(carriesDerivatives() && md->getNumActiveParameters() > 0);
        })) {
      return INTEGRATION_FAILED;
    }
    // 3. Consistent start; the structures follow the (locked) conditions.
    const int ok = initialize(md->getGenericEso());
    md->rebuildJacobianStructures();
    if (ok == 0) {
      return INTEGRATION_FAILED;
    }
    // 4. Record the consistent start point.
    std::shared_ptr<GenericEso> model = md->getGenericEso();
    const int n = model->getNumStates();
    utils::Array<double> initialStates(static_cast<unsigned>(n));
    model->getStateValues(n, initialStates.data);
    md->recordInitialStates(initialStates);
    onStageStart();
    // 5. The intervals. The first line of a failure counts the intervals
    //    of the stage from 0 and calls the first the "first stage" in
    //    every stage; the second names the stage and the interval as a
    //    user counts them.
    const ResultFlag first = solveInterval();
    logger->flushAll();
    if (first == INTEGRATION_FAILED) {
      logger->print(0, 3, "Failed on first stage. \n");
      logger->print(0, 3, failedStageText(stage, nStages, 0, md->getNumIntervals()));
      return INTEGRATION_FAILED;
    }
    const int nIntervals = md->getNumIntervals();
    for (int k = 1; k < nIntervals; ++k) {
      md->moveToNextInterval();
      if (solveInterval() == INTEGRATION_FAILED) {
        logger->print(0, 3, "Failed stage " + std::to_string(k) + ". \n");
        logger->print(0, 3, failedStageText(stage, nStages, k, nIntervals));
        return INTEGRATION_FAILED;
      }
    }
    // 6. An event the model announced at the stage's very end belongs to
    //    the next stage, and moves with the durations under it.
    if (!handleStageBorderEvent([&md] { md->finishForwardStage(); })) {
      return INTEGRATION_FAILED;
    }
    // 7. Derivatives through the model's events hold only where those events
    //    read none of the inputs they are taken with respect to.
    if (carriesDerivatives() && md->getNumActiveParameters() > 0 &&
        !handleStageBorderEvent([&md] { md->refuseEventInputReads(); })) {
      return INTEGRATION_FAILED;
    }
  }
  logger->print(0, 2, "\n");
  return INTEGRATION_SUCCEEDED;
}

bool GenericIntegratorForward::handleStageBorderEvent(const std::function<void()>& handle) {
  try {
    handle();
  } catch (const std::exception& e) {
    logger->print(0, 3, e.what());
    logger->newline(0, 3);
    return false;
  }
  return true;
}

void GenericIntegratorForward::activatePlotGrid() { getIntegratorMetaData()->activatePlotGrid(); }

std::vector<TevoOutput::StageOutput> GenericIntegratorForward::getStageOutputs() {
  return getIntegratorMetaData()->getStageOutputs();
}

GenericIntegrator::ResultFlag GenericIntegratorForward::solveInterval() {
  std::shared_ptr<IntegratorMetaData> md = getIntegratorMetaData();
  int last = TARGET_REACHED;
  while (md->getStepEndTime() < 1.0) {
    md->moveToNextGridPoint();
    const unsigned n = static_cast<unsigned>(md->getGenericEso()->getNumStates());
    const unsigned np =
        integratesSensitivities() ? static_cast<unsigned>(md->getNumActiveParameters()) : 0u;
    utils::Array<double> states(n);
    utils::Array<double> sensitivities(n * np);
    double t = md->getStepStartTime();
    const double tEnd = md->getStepEndTime();
    int eventsWithoutProgress = 0;
    while (tEnd > t + kGridPointTolerance) {
      // The controls of the step are those at its start; the metadata's
      // evaluation time may still hold the last evaluation of the step
      // before, which at an interval start lies in the previous interval.
      md->setEvaluationTime(t);
      md->evaluateControls();
      // A time event the model announced within the grid step ends the
      // integration there (one at the step's end ends it at the grid
      // point), and the model runs it before the integration goes on.
      const double event = md->getNextModelEventTime();
      const bool timeEvent = event <= tEnd + kGridPointTolerance;
      const double target = timeEvent && event < tEnd - kGridPointTolerance ? event : tEnd;
      const double start = t;
      // An event due where the integration stands runs at once.
      const bool integrated = !(timeEvent && target <= t + kGridPointTolerance);
      try {
        last = integrated ? integrate(t, target, states, sensitivities) : TARGET_REACHED;
      } catch (const Lumo::StepSizeTooSmallError& e) {
        logger->print(0, 3, e.what());
        logger->newline(0, 3);
        logger->print(0, 3, stepSizeFailurePlace(*md, e.time()));
        return INTEGRATION_FAILED;
      } catch (const std::exception& e) {
        logger->print(0, 3, e.what());
        logger->newline(0, 3);
        return INTEGRATION_FAILED;
      } catch (...) {
        // Without a text of its own the failure would go unexplained.
        logger->print(0, 3,
                      "The integration step raised an exception that is not a std::exception.");
        logger->newline(0, 3);
        return INTEGRATION_FAILED;
      }
      if (integrated)
        logger->print(0, 2, ".");
      if (last == STEP_FAILED) {
        break;
      }
      if (integrated) {
        md->setEvaluationTime(t);
        md->setStates(states);
        md->setSensitivities(sensitivities);
      }
      if (last == ROOT_LOCATED) {
        logger->print(0, 2, "A ROOT WAS FOUND!!!\n");
        md->handleSwitchingFunctionRoot();
      }
      if (last == MODEL_EVENT || (timeEvent && last == TARGET_REACHED)) {
        eventsWithoutProgress = t > start ? 0 : eventsWithoutProgress + 1;
        try {
          if (eventsWithoutProgress > kMaxEventsAtOneTime)
            throw std::runtime_error(eventsWithoutProgressText(*md, t));
          md->setEvaluationTime(t);
          md->handleModelEvent(last != MODEL_EVENT,
                               carriesDerivatives() && md->getNumActiveParameters() > 0);
        } catch (const std::exception& e) {
          logger->print(0, 3, e.what());
          logger->newline(0, 3);
          return INTEGRATION_FAILED;
        }
      }
      logger->flushAll();
    }
    if (last == STEP_FAILED) {
      logger->print(0, 2, "Solution step failed!!!\n");
      return INTEGRATION_FAILED;
    }
  }
  return INTEGRATION_SUCCEEDED;
}

int GenericIntegratorForward::initialize(std::shared_ptr<GenericEso> model) {
  std::shared_ptr<DaeInitialization> dae = getDaeInitialization();
  const int c = model->getNumConditions();
  if (c > 0) {
    std::vector<int> conditions(static_cast<size_t>(c), 0);
    model->evaluateConditions(c, conditions.data());
    model->setConditions(c, conditions.data());
    std::vector<int> locks(static_cast<size_t>(c), 1);
    model->setLocks(c, locks.data());
  }
  const DaeInitializationResult a = dae->initializeAlgebraicVariables(model);
  if (a.status == DaeInitializationResult::SOLVER_FAILURE ||
      a.status == DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE) {
    logger->print(0, 2,
                  "Generic Integrator: DaeInialization failed. Initialize Algebraic Variables. \n");
    printFailure(*logger, a);
    return 0;
  }
  if (a.status == DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE) {
    logger->print(0, 2,
                  "Warning: precision of DaeInitialization of algebraic variables too low (" +
                      formatResidual(a.maxResidual) + ")\n");
  }
  const DaeInitializationResult d = dae->initializeDerivatives(model);
  if (d.status == DaeInitializationResult::SOLVER_FAILURE) {
    logger->print(0, 2, "Generic Integrator: DaeInialization failed. Initialize derivatives. \n");
    printFailure(*logger, d);
    return 0;
  }
  if (d.status == DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE) {
    const DaeInitializationResult again = dae->initializeDerivatives(model);
    if (again.status == DaeInitializationResult::SOLVER_FAILURE) {
      logger->print(0, 2, "Generic Integrator: DaeInialization failed. \n");
      printFailure(*logger, again);
      return 0;
    }
    if (again.status == DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE) {
      logger->print(0, 2,
                    "Warning: precision of DaeInitialization of derivative variables too low (" +
                        formatResidual(again.maxResidual) + ")\n");
    }
  }
  return 1;
}

void GenericIntegratorForward::onStageStart() {}

bool GenericIntegratorForward::integratesSensitivities() const {
  return true;
}

bool GenericIntegratorForward::carriesDerivatives() const {
  return integratesSensitivities();
}
