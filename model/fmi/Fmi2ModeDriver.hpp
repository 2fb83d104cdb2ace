#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/fmi/Fmi2Abi.hpp"

class Fmi2Unit;

/// Sends the point of an evaluation, the time, the unit's inputs and its
/// continuous states, to an initialized unit in the modes FMI 2.0 gives each
/// call, and remembers what the unit holds, so that an evaluation sends only
/// what changed, and of the inputs only those that changed.
///
/// - An input whose variability is continuous goes by fmi2SetReal in
///   continuous-time mode (or in event mode, where the unit is in it and
///   nothing else of the point asks for continuous-time mode); any other
///   input (discrete, or one a unit describes as fixed or tunable) in event
///   mode only: where one changes, the unit is brought back into event mode
///   (fmi2EnterEventMode), takes it there, and goes through the event
///   iteration (fmi2NewDiscreteStates until it needs no new discrete states)
///   into continuous-time mode again when the time or the states move.
/// - The time goes by fmi2SetTime and the continuous states by
///   fmi2SetContinuousStates, both in continuous-time mode, the only way FMI
///   2.0 gives after the initialization.
/// - After a step the integrator accepted, completeStep calls
///   fmi2CompletedIntegratorStep in continuous-time mode.
///
/// Where a unit does not take a call it must, `send` tells so:
/// - a unit that refuses a continuous input in continuous-time mode (it takes
///   it as a parameter, whatever its description says) takes its inputs in
///   event mode from then on; `send` returns InputRefused with what the unit
///   said, and the owner tells it, restarts the unit and sends the point
///   again;
/// - a unit that answers fmi2SetContinuousStates with fmi2Error or
///   fmi2Discard leaves no legal way to move its states: `send` raises, and
///   raises again, without calling the unit, whenever the states must move
///   (statesRefusal);
/// - a unit that lacks fmi2EnterContinuousTimeMode or
///   fmi2SetContinuousStates (no Model Exchange unit of FMI 2.0 does) stays
///   in event mode and takes its states by fmi2SetReal, as such units always
///   were driven (setsStatesInEventMode).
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

  /// What `send` did: sent the point, or met a unit that refused continuous
  /// inputs in continuous-time mode (refusedInputs, refusal): the unit is in
  /// its error state, and the point must be sent again once it is restarted.
  enum class Outcome { Sent, InputRefused };

  /// Sends the states x[0..nS-1], the inputs p[0..nU-1] and, when
  /// `withTime` and the unit exports fmi2SetTime, the time, where they differ
  /// from what the unit holds. Every other failure of a call raises
  /// std::runtime_error (Fmi2Unit::check, with the unit's messages), and so
  /// does a state that must move on a unit that refused
  /// fmi2SetContinuousStates.
  Outcome send(const double* x, const double* p, double time, bool withTime);

  /// The unit holds x, p and the time now (it left its initialization with
  /// them).
  void holds(const double* x, const double* p, double time);
  /// What the unit holds is unknown (it was restarted): the next `send`
  /// sends everything.
  void forget();

  /// Brings the unit into continuous-time mode and sets x[0..nS-1] there by
  /// fmi2SetContinuousStates; returns that call's status unchecked (the
  /// caller names the states it gives). A failure on the way raises. Only
  /// for a unit that exports the call (Fmi2Unit::setsContinuousStates).
  int setStates(const double* x);

  /// fmi2CompletedIntegratorStep at the point the unit holds, in
  /// continuous-time mode. Where the unit asks for an event, it is brought
  /// into event mode, and the next `send` that needs continuous-time mode
  /// goes through the event iteration; where it asks to terminate, raises
  /// std::runtime_error. Only for a unit that exports the call and does not
  /// set its states in event mode.
  void completeStep();

  /// Whether states go by fmi2SetReal in event mode (a unit without the
  /// calls of continuous-time mode).
  bool setsStatesInEventMode() const { return statesInEventMode; }
  /// Whether x differs from the states the unit holds (all of them, when it
  /// holds none known).
  bool statesDiffer(const double* x) const;
  /// Empty until the unit refused fmi2SetContinuousStates; then the failure
  /// (status, call and what the unit logged), which `send` raises whenever
  /// the states must move.
  const std::string& statesRefusal() const { return refusedStates; }
  /// After `send` returned InputRefused: the positions of the inputs the
  /// unit refused, and the status and what it logged.
  const std::vector<std::size_t>& refusedInputs() const { return refusedInputPositions; }
  const std::string& refusal() const { return refusalText; }

 private:
  // Event iteration, then fmi2EnterContinuousTimeMode, from event mode.
  void enterContinuousTimeMode();
  void enterEventMode();
  // fmi2SetReal of the inputs at `positions`, values from p; the status
  // unchecked. Marks them held on success.
  fmi2::Status setInputs(const std::vector<std::size_t>& positions, const double* p);

  Fmi2Unit& unit;
  std::vector<fmi2::ValueReference> statesVr;
  std::vector<fmi2::ValueReference> inputsVr;
  std::vector<char> continuousInputs;
  bool statesInEventMode;
  bool inputsInEventMode = false;
  std::vector<double> heldStates;
  std::vector<double> heldInputs;
  std::vector<char> heldInput;  // per input: whether heldInputs holds it
  double heldTime = 0.0;
  bool holdsStates = false;
  bool holdsTime = false;
  std::string refusedStates;
  std::vector<std::size_t> refusedInputPositions;
  std::string refusalText;
  // Workspaces of send, sized once: the inputs to set in event mode and in
  // continuous-time mode, and one fmi2SetReal's references and values.
  std::vector<std::size_t> eventInputs;
  std::vector<std::size_t> timeInputs;
  std::vector<fmi2::ValueReference> callVr;
  std::vector<double> callValues;
};
