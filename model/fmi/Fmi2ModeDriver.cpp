#include "model/fmi/Fmi2ModeDriver.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/fmi/Fmi2Unit.hpp"

namespace {

// A unit whose event iteration goes on longer than this is taken to loop.
constexpr int kMaxEventIterations = 100;

// The answers with which a unit refuses a call it lets the driver learn
// from; fmi2Fatal and statuses outside FMI 2.0 are failures of their own.
bool isRefusal(fmi2::Status status) {
  return status == fmi2::Error || status == fmi2::Discard;
}

}  // namespace

Fmi2ModeDriver::Fmi2ModeDriver(Fmi2Unit& unit, std::vector<fmi2::ValueReference> statesVr,
                               std::vector<fmi2::ValueReference> inputsVr,
                               std::vector<char> continuousInputs)
    : unit(unit),
      statesVr(std::move(statesVr)),
      inputsVr(std::move(inputsVr)),
      continuousInputs(std::move(continuousInputs)),
      statesInEventMode(!unit.setsContinuousStates()),
      heldStates(this->statesVr.size()),
      heldInputs(this->inputsVr.size()),
      heldInput(this->inputsVr.size(), 0),
      announcedEventTime(std::numeric_limits<double>::infinity()),
      readStates(this->statesVr.size()) {
  const std::size_t inputs = this->inputsVr.size();
  eventInputs.reserve(inputs);
  timeInputs.reserve(inputs);
  refusedInputPositions.reserve(inputs);
  callVr.reserve(inputs);
  callValues.reserve(inputs);
}

bool Fmi2ModeDriver::statesDiffer(const double* x) const {
  if (!holdsStates)
    return true;
  for (std::size_t j = 0; j < statesVr.size(); ++j)
    if (!(x[j] == heldStates[j]))
      return true;
  return false;
}

fmi2::Status Fmi2ModeDriver::setInputs(const std::vector<std::size_t>& positions, const double* p) {
  callVr.clear();
  callValues.clear();
  for (std::size_t u : positions) {
    callVr.push_back(inputsVr[u]);
    callValues.push_back(p[u]);
    heldInput[u] = 0;
  }
  const fmi2::Status status = unit.setReal(callVr.data(), callVr.size(), callValues.data());
  ++changes;
  // An input taken in event mode may change the unit's discrete states: the
  // event iteration is due again before continuous-time mode.
  if (unit.mode() == Fmi2Unit::Mode::EventMode)
    discreteStatesSettled = false;
  if (status == fmi2::OK || status == fmi2::Warning) {
    for (std::size_t u : positions) {
      heldInputs[u] = p[u];
      heldInput[u] = 1;
    }
  }
  return status;
}

Fmi2ModeDriver::Outcome Fmi2ModeDriver::send(const double* x, const double* p, double time,
                                             bool withTime) {
  // 1. What differs from what the unit holds: the inputs, sorted by the mode
  // they may be set in, the time and the states. A value that is not a
  // number never equals what the unit holds.
  eventInputs.clear();
  timeInputs.clear();
  for (std::size_t u = 0; u < inputsVr.size(); ++u) {
    if (heldInput[u] && p[u] == heldInputs[u])
      continue;
    (continuousInputs[u] && !inputsInEventMode ? timeInputs : eventInputs).push_back(u);
  }
  const bool moveTime = withTime && unit.setsTime() && !(holdsTime && time == heldTime);
  const bool moveStates = statesDiffer(x);
  if (moveStates && !refusedStates.empty())
    throw std::runtime_error(refusedStates);

  // 2. The inputs FMI 2.0 lets be set in event mode only (and every input of
  // a unit that refused one in continuous-time mode), in event mode.
  if (!eventInputs.empty()) {
    if (unit.mode() == Fmi2Unit::Mode::ContinuousTimeMode && unit.entersEventMode())
      enterEventMode();
    unit.check(setInputs(eventInputs, p), "fmi2_import_set_real");
  }

  // 3. The time and the states in continuous-time mode; the continuous
  // inputs there too, or in event mode where the unit is in it and nothing
  // else asks for continuous-time mode.
  if ((moveTime || moveStates) && !statesInEventMode &&
      unit.mode() != Fmi2Unit::Mode::ContinuousTimeMode)
    enterContinuousTimeMode();
  if (moveTime) {
    holdsTime = false;
    ++changes;
    unit.check(unit.setTime(time), "fmi2_import_set_time");
    heldTime = time;
    holdsTime = true;
  }
  if (!timeInputs.empty()) {
    const bool continuousTime = unit.mode() == Fmi2Unit::Mode::ContinuousTimeMode;
    const fmi2::Status status = setInputs(timeInputs, p);
    if (continuousTime && isRefusal(status) && unit.entersEventMode()) {
      // The unit takes an input that FMI 2.0 lets be set now as a parameter
      // of event mode.
      inputsInEventMode = true;
      refusedInputPositions = timeInputs;
      refusalText = Fmi2Unit::failureText(status, "fmi2_import_set_real") + unit.takeUnitMessages();
      return Outcome::InputRefused;
    }
    unit.check(status, "fmi2_import_set_real");
  }
  if (!moveStates)
    return Outcome::Sent;
  holdsStates = false;
  ++changes;
  if (statesInEventMode) {
    unit.check(unit.setReal(statesVr.data(), statesVr.size(), x), "fmi2_import_set_real");
  } else {
    const fmi2::Status status = unit.setContinuousStates(x, statesVr.size());
    if (isRefusal(status)) {
      // FMI 2.0 moves a continuous state after the initialization by this
      // call alone: fmi2SetReal of a state is not allowed then.
      refusedStates = Fmi2Unit::failureText(status, "fmi2_import_set_continuous_states") +
                      unit.takeUnitMessages() +
                      "\nFMI 2.0 gives no other call that moves a continuous state after the "
                      "unit's initialization, so Tevo cannot evaluate this unit where its "
                      "states move.";
      throw std::runtime_error(refusedStates);
    }
    unit.check(status, "fmi2_import_set_continuous_states");
  }
  std::copy(x, x + statesVr.size(), heldStates.begin());
  holdsStates = true;
  return Outcome::Sent;
}

void Fmi2ModeDriver::holds(const double* x, const double* p, double time) {
  ++changes;
  std::copy(x, x + statesVr.size(), heldStates.begin());
  std::copy(p, p + inputsVr.size(), heldInputs.begin());
  std::fill(heldInput.begin(), heldInput.end(), 1);
  heldTime = time;
  holdsStates = holdsTime = true;
}

void Fmi2ModeDriver::forget() {
  ++changes;
  holdsStates = holdsTime = false;
  discreteStatesSettled = false;
  announcedEventTime = std::numeric_limits<double>::infinity();
  std::fill(heldInput.begin(), heldInput.end(), 0);
}

Fmi2ModeDriver::Standing Fmi2ModeDriver::standing() const {
  return Standing{announcedEventTime, discreteStatesSettled, heldInputs, heldInput};
}

void Fmi2ModeDriver::standAt(const Standing& standing) {
  ++changes;
  holdsStates = holdsTime = false;
  announcedEventTime = standing.announcedEventTime;
  discreteStatesSettled = standing.discreteStatesSettled;
  std::copy(standing.heldInputs.begin(), standing.heldInputs.end(), heldInputs.begin());
  std::copy(standing.heldInput.begin(), standing.heldInput.end(), heldInput.begin());
}

int Fmi2ModeDriver::setStates(const double* x) {
  if (unit.mode() != Fmi2Unit::Mode::ContinuousTimeMode)
    enterContinuousTimeMode();
  holdsStates = false;
  ++changes;
  const fmi2::Status status = unit.setContinuousStates(x, statesVr.size());
  if (status == fmi2::OK || status == fmi2::Warning) {
    std::copy(x, x + statesVr.size(), heldStates.begin());
    holdsStates = true;
  }
  return status;
}

bool Fmi2ModeDriver::completeStep() {
  if (unit.mode() != Fmi2Unit::Mode::ContinuousTimeMode)
    enterContinuousTimeMode();
  bool eventNeeded = false;
  bool terminate = false;
  ++changes;
  unit.check(unit.completedIntegratorStep(eventNeeded, terminate),
             "fmi2_import_completed_integrator_step");
  if (terminate)
    throw std::runtime_error(
        "Tevo FMI Loader: The unit asks to terminate the simulation "
        "(fmi2CompletedIntegratorStep set terminateSimulation)." +
        unit.takeUnitMessages());
  return eventNeeded;
}

bool Fmi2ModeDriver::runEvent(double* x) {
  if (!unit.entersEventMode() || !unit.iteratesEvents())
    throw std::runtime_error(
        "Tevo FMI Loader: The unit has an event to run but does not export "
        "fmi2EnterEventMode and fmi2NewDiscreteStates, through which FMI 2.0 runs it.");
  if (unit.mode() == Fmi2Unit::Mode::ContinuousTimeMode)
    enterEventMode();
  iterateEvents();
  // Whatever the unit reported, its states are compared with those it was
  // given: some units report changed states at every event.
  const bool changed = reportedChangedStates && unitStatesDiffer(x);
  if (!statesInEventMode) {
    ++changes;
    unit.check(unit.enterContinuousTimeMode(), "fmi2_import_enter_continuous_time_mode");
  }
  if (!changed)
    return false;
  std::copy(readStates.begin(), readStates.end(), x);
  std::copy(readStates.begin(), readStates.end(), heldStates.begin());
  holdsStates = true;
  return true;
}

bool Fmi2ModeDriver::settleInitialization() {
  if (!unit.iteratesEvents() || unit.mode() != Fmi2Unit::Mode::EventMode)
    return false;
  iterateEvents();
  return reportedChangedStates;
}

bool Fmi2ModeDriver::unitStatesDiffer(const double* expected) {
  if (statesVr.empty())
    return false;
  if (!unit.readsContinuousStates())
    throw std::runtime_error(
        "Tevo FMI Loader: The unit reports changed continuous states at an event but does not "
        "export fmi2GetContinuousStates, through which FMI 2.0 hands them out.");
  unit.check(unit.getContinuousStates(readStates.data(), readStates.size()),
             "fmi2_import_get_continuous_states");
  for (std::size_t j = 0; j < readStates.size(); ++j)
    if (!(readStates[j] == expected[j]))
      return true;
  return false;
}

bool Fmi2ModeDriver::takeChangedStates(double* x) {
  if (!unitStatesDiffer(x))
    return false;
  ++changes;
  std::copy(readStates.begin(), readStates.end(), x);
  std::copy(readStates.begin(), readStates.end(), heldStates.begin());
  holdsStates = true;
  return true;
}

void Fmi2ModeDriver::enterEventMode() {
  ++changes;
  discreteStatesSettled = false;
  unit.check(unit.enterEventMode(), "fmi2_import_enter_event_mode");
}

void Fmi2ModeDriver::iterateEvents() {
  ++changes;
  reportedChangedStates = false;
  for (int i = 0;; ++i) {
    if (i == kMaxEventIterations)
      throw std::runtime_error("Tevo FMI Loader: The unit's event iteration does not end: it "
                               "still needs new discrete states after " +
                               std::to_string(kMaxEventIterations) +
                               " calls of fmi2NewDiscreteStates.");
    fmi2::EventInfo info{};
    unit.check(unit.newDiscreteStates(info), "fmi2_import_new_discrete_states");
    if (info.terminateSimulation)
      throw std::runtime_error(
          "Tevo FMI Loader: The unit asks to terminate the simulation (fmi2NewDiscreteStates "
          "set terminateSimulation)." +
          unit.takeUnitMessages());
    if (info.valuesOfContinuousStatesChanged)
      reportedChangedStates = true;
    if (!info.newDiscreteStatesNeeded) {
      // The time event the unit announces when it leaves the iteration.
      announcedEventTime = info.nextEventTimeDefined ? info.nextEventTime
                                                     : std::numeric_limits<double>::infinity();
      break;
    }
  }
  discreteStatesSettled = true;
}

void Fmi2ModeDriver::enterContinuousTimeMode() {
  // FMI 2.0 leaves event mode only once the unit needs no new discrete
  // states. An iteration due here follows a discrete input the unit took
  // in event mode: nothing takes states the unit would set there.
  if (unit.iteratesEvents() && !discreteStatesSettled) {
    iterateEvents();
    if (reportedChangedStates && holdsStates && unitStatesDiffer(heldStates.data()))
      throw std::runtime_error(
          "Tevo FMI Loader: The unit changed its continuous states in the event iteration "
          "after one of its discrete inputs changed; Tevo takes a unit's new states only at "
          "the events it stops the integration for (time events, and the events the unit asks "
          "for at a step's end)." +
          unit.takeUnitMessages());
  }
  ++changes;
  unit.check(unit.enterContinuousTimeMode(), "fmi2_import_enter_continuous_time_mode");
}
