#include "model/fmi/Fmi2ModeDriver.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/fmi/Fmi2Unit.hpp"

namespace {

// A unit whose event iteration goes on longer than this is taken to loop.
constexpr int kMaxEventIterations = 100;

// The answers with which a unit refuses a call it lets the driver learn
// from; fmi2Fatal and statuses outside FMI 2.0 are failures of their own.
bool refusal(fmi2::Status status) {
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
      heldInputs(this->inputsVr.size()) {}

bool Fmi2ModeDriver::inputsDiffer(const double* p, bool& eventModeOnly) const {
  eventModeOnly = false;
  bool differ = false;
  for (std::size_t u = 0; u < inputsVr.size(); ++u) {
    // A value that is not a number never equals what the unit holds.
    if (holdsInputs && p[u] == heldInputs[u])
      continue;
    differ = true;
    if (!continuousInputs[u])
      eventModeOnly = true;
  }
  return differ;
}

bool Fmi2ModeDriver::statesDiffer(const double* x) const {
  if (!holdsStates)
    return true;
  for (std::size_t j = 0; j < statesVr.size(); ++j)
    if (!(x[j] == heldStates[j]))
      return true;
  return false;
}

Fmi2ModeDriver::Outcome Fmi2ModeDriver::send(const double* x, const double* p) {
  // 1. Inputs, all at once where one differs, in the mode they may be set.
  bool eventModeOnly = false;
  if (inputsDiffer(p, eventModeOnly)) {
    if ((eventModeOnly || inputsInEventMode) &&
        unit.mode() == Fmi2Unit::Mode::ContinuousTimeMode && unit.entersEventMode())
      enterEventMode();
    const bool continuousTime = unit.mode() == Fmi2Unit::Mode::ContinuousTimeMode;
    holdsInputs = false;
    const fmi2::Status status = unit.setReal(inputsVr.data(), inputsVr.size(), p);
    if (continuousTime && refusal(status) && !inputsInEventMode && unit.entersEventMode()) {
      // The unit takes an input that FMI 2.0 lets be set now as a parameter
      // of event mode.
      inputsInEventMode = true;
      unit.takeUnitMessages();
      return Outcome::Refused;
    }
    unit.check(status, "fmi2_import_set_real");
    std::copy(p, p + inputsVr.size(), heldInputs.begin());
    holdsInputs = true;
  }

  // 2. States, where they differ.
  if (!statesDiffer(x))
    return Outcome::Sent;
  holdsStates = false;
  if (statesInEventMode) {
    unit.check(unit.setReal(statesVr.data(), statesVr.size(), x), "fmi2_import_set_real");
  } else {
    if (unit.mode() != Fmi2Unit::Mode::ContinuousTimeMode)
      enterContinuousTimeMode();
    const fmi2::Status status = unit.setContinuousStates(x, statesVr.size());
    if (refusal(status)) {
      statesInEventMode = true;
      unit.takeUnitMessages();
      return Outcome::Refused;
    }
    unit.check(status, "fmi2_import_set_continuous_states");
  }
  std::copy(x, x + statesVr.size(), heldStates.begin());
  holdsStates = true;
  return Outcome::Sent;
}

void Fmi2ModeDriver::holds(const double* x, const double* p) {
  std::copy(x, x + statesVr.size(), heldStates.begin());
  std::copy(p, p + inputsVr.size(), heldInputs.begin());
  holdsStates = holdsInputs = true;
}

void Fmi2ModeDriver::forget() {
  holdsStates = holdsInputs = false;
}

int Fmi2ModeDriver::setStates(const double* x) {
  if (unit.mode() != Fmi2Unit::Mode::ContinuousTimeMode)
    enterContinuousTimeMode();
  holdsStates = false;
  const fmi2::Status status = unit.setContinuousStates(x, statesVr.size());
  if (status == fmi2::OK || status == fmi2::Warning) {
    std::copy(x, x + statesVr.size(), heldStates.begin());
    holdsStates = true;
  }
  return status;
}

void Fmi2ModeDriver::enterEventMode() {
  unit.check(unit.enterEventMode(), "fmi2_import_enter_event_mode");
}

void Fmi2ModeDriver::enterContinuousTimeMode() {
  // FMI 2.0 leaves event mode only once the unit needs no new discrete
  // states.
  if (unit.iteratesEvents()) {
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
        holdsStates = false;
      if (!info.newDiscreteStatesNeeded)
        break;
    }
  }
  unit.check(unit.enterContinuousTimeMode(), "fmi2_import_enter_continuous_time_mode");
}
