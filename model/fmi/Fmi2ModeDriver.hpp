#pragma once

#include <cstddef>
#include <cstdint>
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
/// - Every event iteration (fmi2NewDiscreteStates until the unit needs no
///   new discrete states) keeps the time of the next time event the unit
///   announces (nextEventTime). An event the integrator stops for (a time
///   event, or one the unit asks for at a step's end) runs through runEvent,
///   which hands out the states the unit set there. Any other event
///   iteration (after the initialization, or after a discrete input
///   changed) that moves a continuous state raises: nothing would take the
///   unit's new states there.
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
  /// What the driver knows of the unit beyond its point: the time event it
  /// announced last, whether its event iteration ran since it last entered
  /// event mode or took a discrete input, and the inputs it holds.
  struct Standing {
    double announcedEventTime = 0.0;
    bool discreteStatesSettled = false;
    std::vector<double> heldInputs;
    std::vector<char> heldInput;
  };
  Standing standing() const;
  /// The unit was set back to a state it was in when `standing` was taken
  /// (fmi2SetFMUstate): it stands as it stood then, and holds the inputs it
  /// held then; its states and time are sent anew. Allocates nothing.
  void standAt(const Standing& standing);

  /// Brings the unit into continuous-time mode and sets x[0..nS-1] there by
  /// fmi2SetContinuousStates; returns that call's status unchecked (the
  /// caller names the states it gives). A failure on the way raises. Only
  /// for a unit that exports the call (Fmi2Unit::setsContinuousStates).
  int setStates(const double* x);

  /// fmi2CompletedIntegratorStep at the point the unit holds, in
  /// continuous-time mode. Returns whether the unit asks for an event there
  /// (the caller runs it, runEvent); where it asks to terminate, raises
  /// std::runtime_error. Only for a unit that exports the call and does not
  /// set its states in event mode.
  bool completeStep();

  /// The event of the point the unit holds (sent before): fmi2EnterEventMode
  /// from continuous-time mode, the event iteration, and back into
  /// continuous-time mode. Where the unit set new continuous states there,
  /// they are read (fmi2GetContinuousStates) into x[0..nS-1], held, and the
  /// call returns true. A unit that cannot enter event mode or hand out its
  /// states, and every failure on the way, raises std::runtime_error.
  bool runEvent(double* x);
  /// The event iteration the unit needs after fmi2ExitInitializationMode
  /// (it leaves the unit in event mode), which announces its first time
  /// event. Returns whether the unit reported changed continuous states
  /// there (the caller compares them with the start it knows,
  /// unitStatesDiffer).
  bool settleInitialization();
  /// Whether the unit's continuous states (fmi2GetContinuousStates) differ
  /// from expected[0..nS-1]; raises std::runtime_error where the unit does
  /// not export the call.
  bool unitStatesDiffer(const double* expected);
  /// After settleInitialization reported changed states: where the unit's
  /// states differ from x[0..nS-1], x := the unit's states, which the unit
  /// holds from then on, and true; false where they are the same.
  bool takeChangedStates(double* x);
  /// The physical time of the next time event the unit announced in its
  /// last event iteration; +infinity when it announced none.
  double nextEventTime() const { return announcedEventTime; }
  /// A count that moves whenever the unit may answer differently: something
  /// was set, its mode changed, it ran an event or a step was completed.
  /// An answer read at an unchanged count is the unit's answer still.
  std::uint64_t unitChanges() const { return changes; }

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
  // Event iteration where one is due, then fmi2EnterContinuousTimeMode,
  // from event mode. An iteration here runs after discrete inputs changed:
  // one that moves a continuous state raises.
  void enterContinuousTimeMode();
  void enterEventMode();
  // fmi2NewDiscreteStates until the unit needs no new discrete states;
  // keeps the announced time event and whether the unit reported changed
  // continuous states (reportedChangedStates).
  void iterateEvents();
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
  std::uint64_t changes = 0;
  double announcedEventTime;
  // Whether the event iteration ran since the unit last entered event mode
  // or took a discrete input there.
  bool discreteStatesSettled = false;
  bool reportedChangedStates = false;  // by the last event iteration
  std::vector<double> readStates;      // the unit's states, unitStatesDiffer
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
