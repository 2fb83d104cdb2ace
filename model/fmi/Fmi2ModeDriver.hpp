#pragma once

#include <cstddef>
#include <vector>

#include "model/fmi/Fmi2Abi.hpp"

class Fmi2Unit;

/// Sends the point of an evaluation, the unit's inputs and continuous
/// states, to an initialized unit in the modes FMI 2.0 gives each call, and
/// remembers what the unit holds, so that an evaluation sends only what
/// changed.
///
/// - Inputs go by fmi2SetReal: a continuous input in continuous-time mode or
///   event mode, any other input (discrete, or one a unit describes as fixed
///   or tunable) in event mode only. When such an input changes, the unit is
///   brought back into event mode (fmi2EnterEventMode), takes every input
///   there, and goes through the event iteration (fmi2NewDiscreteStates
///   until it needs no new discrete states) into continuous-time mode again.
/// - Continuous states go by fmi2SetContinuousStates, in continuous-time
///   mode, the only way FMI 2.0 gives after the initialization.
///
/// Two kinds of unit are driven otherwise, as they always were: one that
/// lacks fmi2EnterContinuousTimeMode or fmi2SetContinuousStates, or answers
/// fmi2SetContinuousStates with fmi2Error or fmi2Discard, stays in event mode
/// and takes inputs and states by fmi2SetReal; one that refuses a continuous
/// input in continuous-time mode (it takes it as a parameter, whatever its
/// description says) takes its inputs in event mode from then on. The unit's
/// refusal is the only way to learn either; `send` then reports it, and the
/// owner restarts the unit and sends the point again.
///
/// Holds a reference to the unit, which outlives it. Sized once; `send`
/// allocates nothing.
class Fmi2ModeDriver {
 public:
  /// `statesVr`, `inputsVr`: the value references of the unit's nS states
  /// and nU inputs; `continuousInputs`: per input, whether FMI 2.0 lets it be
  /// set in continuous-time mode (its variability is continuous).
  Fmi2ModeDriver(Fmi2Unit& unit, std::vector<fmi2::ValueReference> statesVr,
                 std::vector<fmi2::ValueReference> inputsVr, std::vector<char> continuousInputs);

  /// What `send` did: sent the point, or met a refusal that changed how the
  /// unit is driven (see above): the unit may be in its error state, and
  /// the point must be sent again once it is restarted.
  enum class Outcome { Sent, Refused };

  /// Sends the states x[0..nS-1] and the inputs p[0..nU-1] where they differ
  /// from what the unit holds. Every other failure of a call raises
  /// std::runtime_error (Fmi2Unit::check, with the unit's messages).
  Outcome send(const double* x, const double* p);

  /// The unit holds x and p now (it left its initialization with them).
  void holds(const double* x, const double* p);
  /// What the unit holds is unknown (it was restarted): the next `send`
  /// sends everything.
  void forget();

  /// Brings the unit into continuous-time mode and sets x[0..nS-1] there by
  /// fmi2SetContinuousStates; returns that call's status unchecked (the
  /// caller names the states it gives). A failure on the way raises. Only
  /// for a unit that exports the call (Fmi2Unit::setsContinuousStates).
  int setStates(const double* x);

  /// Whether states go by fmi2SetReal in event mode (a unit without the
  /// calls of continuous-time mode, or one that refused them).
  bool setsStatesInEventMode() const { return statesInEventMode; }

 private:
  // Event iteration, then fmi2EnterContinuousTimeMode, from event mode.
  void enterContinuousTimeMode();
  void enterEventMode();
  // Whether p differs from the held inputs, and whether one of those that
  // differ may be set in event mode only.
  bool inputsDiffer(const double* p, bool& eventModeOnly) const;
  bool statesDiffer(const double* x) const;

  Fmi2Unit& unit;
  std::vector<fmi2::ValueReference> statesVr;
  std::vector<fmi2::ValueReference> inputsVr;
  std::vector<char> continuousInputs;
  bool statesInEventMode;
  bool inputsInEventMode = false;
  std::vector<double> heldStates;
  std::vector<double> heldInputs;
  bool holdsStates = false;
  bool holdsInputs = false;
};
